// Arbitrary datagrams into the receiving step of an input, writing into a real bus stream in a
// scratch directory. Checks what must hold for every input: a datagram that is not a record
// writes nothing and changes no counter; a record reaches the stream with exactly its length and
// bytes, only TIMESTAMPDEST moved by the filtered delay.
#include "core/ulflib.h"

#include "relay/udatagram.h"

#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>

namespace {

struct Bench {
  std::string dir;
  void *rh = nullptr;
  udatagram::TRecordIn in;
  dataformat::TDataArray back{};

  Bench() {
    // The bus is compiled into this program: bind its functions directly.
    ulflib::DS_OPENWRITE = &ds_OpenWrite;
    ulflib::DS_CLOSEWRITE = &ds_CloseWrite;
    ulflib::DS_WRITE = &ds_Write;
    ulflib::DS_TIMESTAMPMS = &ds_TimestampMs;
    ulflib::DS_OPENREAD = &ds_OpenRead;
    ulflib::DS_CLOSEREAD = &ds_CloseRead;
    ulflib::DS_READ = &ds_Read;
    ulflib::DS_NODESTOREAD = &ds_NodesToRead;
    const char *base = getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/datagram-fuzz-XXXXXX";
    if (!mkdtemp(pattern.data()))
      abort();
    dir = pattern + "/";
    const std::string name = dir + "in";
    in.HW = ulflib::DS_OPENWRITE(name.c_str(), 0, 100);
    rh = ulflib::DS_OPENREAD(name.c_str());
    if (!in.HW || !rh)
      abort();
  }
  ~Bench() {
    ulflib::DS_CLOSEREAD(rh);
    ulflib::DS_CLOSEWRITE(in.HW);
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }
};

Bench &bench() {
  static Bench b;
  return b;
}

void check(bool ok, const char *what) {
  if (!ok) {
    std::fprintf(stderr, "datagram fuzz: %s\n", what);
    abort();
  }
}

// Records of a few sizes, so that the run starts from datagrams that are taken.
void writeSeeds(const std::filesystem::path &corpus) {
  std::filesystem::create_directories(corpus);
  for (int32_t n : {0, 1, 2, 9, 65, 641}) {
    dataformat::TDataArray rec{};
    rec.INIT();
    rec.NITEMS = n;
    rec.TIMESTAMPDEST = 1000 * n;
    rec.TIMECORRECTION = -5;
    for (int32_t i = 0; i < n; ++i)
      rec.BUF[i] = i * 7919;
    const std::filesystem::path seed = corpus / ("record-" + std::to_string(n));
    if (std::FILE *f = std::fopen(seed.c_str(), "wb")) {
      std::fwrite(&rec, 1, dataformat::storedImageBytes(n), f);
      std::fclose(f);
    }
  }
}

} // namespace

// The first argument that is not a flag is the corpus directory: the seeds go there.
extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
  for (int i = 1; i < *argc; ++i)
    if ((*argv)[i][0] != '-') {
      writeSeeds((*argv)[i]);
      break;
    }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  Bench &b = bench();
  const std::string_view datagram(reinterpret_cast<const char *>(data), size);
  const int32_t nrecv = b.in.NRECV, poswr = b.in.POSWR, d0 = b.in.D0, dlt = b.in.DLT;
  const bool taken = b.in.TAKE(datagram);
  check(taken == (udatagram::recordItems(datagram) >= 0), "taken and the record test disagree");
  if (!taken) {
    check(ulflib::DS_NODESTOREAD(b.rh) == 0, "a dropped datagram was written");
    check(b.in.NRECV == nrecv && b.in.POSWR == poswr && b.in.D0 == d0 && b.in.DLT == dlt,
          "a dropped datagram changed a counter");
    return 0;
  }
  check(b.in.NRECV == udatagram::wrapAdd(nrecv, 1), "NRECV not counted");
  const uint32_t len = ulflib::DS_READ(b.rh, &b.back);
  check(len == size, "written length differs from the datagram");
  check(std::memcmp(reinterpret_cast<const char *>(&b.back) + 4, data + 4, size - 4) == 0,
        "a field other than TIMESTAMPDEST changed");
  int32_t sent = 0;
  std::memcpy(&sent, data, sizeof sent);
  check(b.back.TIMESTAMPDEST == udatagram::wrapAdd(sent, b.in.DLT), "timestamp not corrected");
  check(b.in.D0 == udatagram::wrapSub(b.back.TIMESTAMPORIG, b.back.TIMESTAMPDEST), "D0 wrong");
  return 0;
}
