// A recorder ended while it records lfsource's stream to a BDF file: killed with SIGKILL, the file
// holds whole data records only, its count still "-1", and reads by its size; closed by SIGTERM,
// the count is written and EDFlib reads the file. Either way every sample in the file is the one
// lfsource wrote.
#include "core/ulflib.h"

#include "lumenflow/lfpattern.h"

#include "tests/recorder/edfread.h"
#include "tests/support/bus.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char **environ;

namespace {

namespace fs = std::filesystem;

constexpr int kChannels = 8;
constexpr int kSignals = kChannels + 2; // the data, the timestamp and the event code
constexpr int kRate = 5000;             // about 20 data records a second
constexpr int kSamplesInRecord = 256;
// 256 bytes for the file and 256 for each signal: 256 * 11 = 2816.
constexpr int64_t kHeaderBytes = 256 * (kSignals + 1);
// Three bytes a sample: 3 * 256 * 10 = 7680.
constexpr int64_t kRecordBytes = 3 * kSamplesInRecord * kSignals;
constexpr int kRecordsBeforeTheEnd = 20;
const std::string kFile = "/tmp/rec.bdf";

// Starts args[0], which must be a path because posix_spawn does not search PATH, and returns
// without waiting; the caller has to reap the child.
pid_t spawn(const std::vector<std::string> &args, const std::string &output) {
  std::vector<char *> argv;
  for (const std::string &a : args)
    argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // Comes after the open, so that stderr joins stdout in the output file; the other way round it
  // would go to the test's own stdout.
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  EXPECT_EQ(rc, 0) << args[0];
  return pid;
}

// A file that cannot be opened gives an empty string, so a wait can poll it before it exists.
std::string fileText(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The -1 for a missing file keeps a wait for a minimum size going.
int64_t sizeOf(const std::string &path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

// Waits at most 10 s for COND.
bool waitUntil(const std::function<bool()> &cond) {
  for (int i = 0; i < 1000; ++i) {
    if (cond())
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // One more look, for a condition that came true during the last sleep.
  return cond();
}

// The file alone is not enough: its header must already hold "sample_data", so the stream is
// opened anew at each poll to look.
bool streamReady(const std::string &name) {
  if (!fs::exists(name + ".#"))
    return false;
  void *rh = ulflib::DS_OPENREAD(name.c_str());
  const bool headed =
      rh && std::strstr(ulflib::DS_GETXMLPTR(ulflib::DS_WRHANDLE(rh)), "sample_data");
  ulflib::DS_CLOSEREAD(rh);
  return headed;
}

int32_t sample24(const std::string &bytes, std::size_t at) {
  const auto b = [&](std::size_t i) {
    return static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + i]));
  };
  // Lowest byte first. Shifting up by 8 puts the sign bit of the 24 at bit 31, and shifting back
  // copies it down: FF FF FF becomes FFFFFF00, then -1. The cast through unsigned char above keeps
  // a byte such as FF from spreading its own sign.
  const uint32_t v = b(0) | b(1) << 8 | b(2) << 16;
  return static_cast<int32_t>(v << 8) >> 8;
}

// The samples of signal S in a file of whole records, oldest first.
std::vector<int32_t> signal(const std::string &bytes, int64_t records, int s) {
  std::vector<int32_t> out;
  // A record holds one block of 256 samples for each signal, one after the other. Signal 1 thus
  // starts at 2816 + 768 = 3584 in record 0 and at 11264 in record 1. The bytes must really hold
  // that many records, as nothing is checked here.
  for (int64_t r = 0; r < records; ++r)
    for (int i = 0; i < kSamplesInRecord; ++i)
      out.push_back(sample24(bytes, static_cast<std::size_t>(kHeaderBytes + r * kRecordBytes +
                                                             s * 3 * kSamplesInRecord + 3 * i)));
  return out;
}

// The sample index of lfsource's stream at which DATA (the data signals) begins; -1 when none
// fits within the first ten million samples.
int64_t firstIndex(const std::vector<std::vector<int32_t>> &data) {
  // The recorder joins a stream already running, so the start is not known beforehand. Only the
  // first sample of each channel is compared, and all must fit the same index; each signal
  // therefore needs at least one sample.
  for (uint64_t k = 0; k < 10000000; ++k) {
    bool fits = true;
    for (int c = 0; c < kChannels && fits; ++c)
      fits = data[static_cast<std::size_t>(c)][0] == lfpattern::value(c, k);
    if (fits)
      return static_cast<int64_t>(k);
  }
  return -1;
}

// Every sample of the data signals is lfsource's, in order from one index on; no events; the
// timestamps (24 bits of the bus clock) never go back.
void expectTheWrittenSamples(const std::vector<std::vector<int32_t>> &signals) {
  ASSERT_EQ(signals.size(), static_cast<std::size_t>(kSignals));
  ASSERT_FALSE(signals[0].empty());
  const int64_t k0 = firstIndex(signals);
  ASSERT_GE(k0, 0) << "the first sample is none of lfsource's";
  // Mismatches are counted and reported once, rather than as a failure for each sample.
  int64_t wrong = 0;
  for (int c = 0; c < kChannels; ++c)
    for (std::size_t j = 0; j < signals[static_cast<std::size_t>(c)].size(); ++j)
      wrong += signals[static_cast<std::size_t>(c)][j] !=
               lfpattern::value(c, static_cast<uint64_t>(k0) + j);
  EXPECT_EQ(wrong, 0) << "data samples that lfsource did not write there";
  const std::vector<int32_t> &stamps = signals[kChannels], &events = signals[kChannels + 1];
  // The difference is taken modulo 2^24, so a wrap passes: from 8388607 to -8388608 is a step of
  // 1. A step back by 1 becomes 16777215 and fails; equal neighbours are allowed.
  for (std::size_t j = 1; j < stamps.size(); ++j)
    ASSERT_LT((stamps[j] - stamps[j - 1]) & 0xffffff, 1000)
        << "the timestamps go back at sample " << j;
  EXPECT_EQ(std::count(events.begin(), events.end(), 0), static_cast<long>(events.size()));
}

std::string countField(const std::string &bytes) { return bytes.substr(236, 8); }

// The parameter is the signal that ends the recorder. The source belongs to the fixture and is
// stopped and reaped even when SetUp fails; the recorder is reaped by the test itself.
class RecorderEnded : public testing::TestWithParam<int> {
protected:
  void SetUp() override {
    testsupport::loadBus();
    // Leftovers would end the waits too early: an old stream would look ready, and the BDF file of
    // the previous case already has the size waited for.
    for (const char *f : {"/tmp/eeg.#", "/tmp/Lumenflow.#", "/tmp/rec.bdf"})
      fs::remove(f);
    source = spawn({std::string(TIDELINK_APP_DIR) + "/lfsource", "eeg", "--rate",
                    std::to_string(kRate), "--channels", std::to_string(kChannels)},
                   "/tmp/source.out");
    ASSERT_TRUE(waitUntil([] { return streamReady("/tmp/eeg"); })) << fileText("/tmp/source.out");
  }
  void TearDown() override {
    ::kill(source, SIGTERM);
    ::waitpid(source, nullptr, 0);
  }
  pid_t source = -1;
};

TEST_P(RecorderEnded, LeavesWholeRecordsOfTheWrittenSamples) {
  const int sig = GetParam();
  const pid_t recorder = spawn({RECORD_CHILD, "eeg.#", kFile}, "/tmp/recorder.out");
  ASSERT_TRUE(waitUntil([] {
    return fileText("/tmp/recorder.out").find("recording") != std::string::npos;
  })) << fileText("/tmp/recorder.out");
  // 2816 + 20 * 7680 = 156416 bytes, reached after about a second of recording.
  ASSERT_TRUE(waitUntil([] {
    return sizeOf(kFile) >= kHeaderBytes + kRecordsBeforeTheEnd * kRecordBytes;
  })) << "size "
      << sizeOf(kFile) << "; " << fileText("/tmp/recorder.out");
  ::kill(recorder, sig);
  int status = 0;
  // With WNOHANG the call gives 0 while the recorder runs and its pid just once, when it is
  // reaped; waitUntil stops at that first success.
  if (!waitUntil([&] { return ::waitpid(recorder, &status, WNOHANG) == recorder; })) {
    ::kill(recorder, SIGKILL);
    ::waitpid(recorder, nullptr, 0);
    FAIL() << "the recorder did not end within 10 s of the signal";
  }
  if (sig == SIGKILL) {
    ASSERT_TRUE(WIFSIGNALED(status));
  } else {
    // The signal must not kill the recorder outright: it has to leave its event loop and return
    // from main.
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0) << fileText("/tmp/recorder.out");
  }

  // Read only after the recorder is reaped, so the file can no longer grow between the checks.
  const std::string bytes = fileText(kFile);
  const auto size = static_cast<int64_t>(bytes.size());
  // The fixed offsets read below lie within the header, so it must be there in full.
  ASSERT_GE(size, kHeaderBytes);
  EXPECT_EQ(std::stoi(bytes.substr(252, 4)), kSignals);
  EXPECT_EQ((size - kHeaderBytes) % kRecordBytes, 0) << "a data record cut short";
  const int64_t records = (size - kHeaderBytes) / kRecordBytes;
  EXPECT_GE(records, kRecordsBeforeTheEnd);
  // Decoded from the file size alone, without the count field, so the same check serves both
  // endings.
  std::vector<std::vector<int32_t>> bySize;
  for (int s = 0; s < kSignals; ++s)
    bySize.push_back(signal(bytes, records, s));
  expectTheWrittenSamples(bySize);

  // After SIGKILL the result only picks the wording of the printed line; after SIGTERM it must
  // succeed.
  const edfread::File edf = edfread::read(kFile);
  if (sig == SIGKILL) {
    EXPECT_EQ(countField(bytes), "-1      ");
    std::printf(
        "recorder killed with SIGKILL: kept %lld whole data records (%lld samples of each of "
        "%d signals), all as lfsource wrote them, read by the file's size; lost: the samples "
        "of the record being filled, and the count (still \"-1\", %s).\n",
        static_cast<long long>(records), static_cast<long long>(records * kSamplesInRecord),
        kSignals,
        edf.result < 0 ? "so EDFlib refuses the file" : "which EDFlib reads all the same");
  } else {
    // The field is padded with spaces to eight characters: 23 records give "23" and six spaces.
    EXPECT_EQ(countField(bytes), (std::to_string(records) + "        ").substr(0, 8));
    ASSERT_GE(edf.result, 0) << "EDFlib refuses the closed file";
    EXPECT_EQ(edf.records, records);
    ASSERT_EQ(edf.signals.size(), static_cast<std::size_t>(kSignals));
    std::vector<std::vector<int32_t>> read;
    for (const edfread::Signal &s : edf.signals)
      read.emplace_back(s.samples.begin(), s.samples.end());
    // EDFlib's samples must equal the ones decoded by hand, signal by signal.
    EXPECT_EQ(read, bySize);
    std::printf(
        "recorder closed by SIGTERM: kept %lld whole data records with their count, read by "
        "EDFlib, all as lfsource wrote them; lost: the samples of the last record, which was "
        "not full.\n",
        static_cast<long long>(records));
  }
}

INSTANTIATE_TEST_SUITE_P(Signals, RecorderEnded, testing::Values(SIGKILL, SIGTERM),
                         [](const testing::TestParamInfo<int> &info) {
                           return std::string(info.param == SIGKILL ? "Killed" : "Terminated");
                         });

} // namespace
