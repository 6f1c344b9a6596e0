// Records per second through the record transport between two simulated hosts, and the loss:
// on the sending host bus streams are read by forward threads, on the receiving host input
// threads write what arrives into bus streams of their own. Run by tests/e2e/transport-bench,
// which makes the two hosts and runs one role in each:
//
//   transport_bench receive PEER STREAMS        inputs on 4801.. for datagrams from PEER; ends
//                                               2 s after the last record and prints per stream
//                                               the records received, distinct and in order
//   transport_bench send PEER STREAMS RECORDS ITEMS paced|unpaced
//                                               writes RECORDS records of ITEMS values into each
//                                               of STREAMS streams and forwards them to PEER
//
// The writer keeps each stream at most 2048 records ahead of its forward thread, so that the
// forward thread always has records waiting and is never lapped: it runs at the most its pacing
// allows.
#include "core/ulflib.h"

#include "platform/application.h"

#include "relay/ucontrol.h"
#include "relay/uforward.h"
#include "relay/urelaybase.h"
#include "relay/urelaymodules.h"
#include "relay/uthreadin.h"
#include "relay/utide.h"

#include <QElapsedTimer>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int32_t kAhead = 2048;
constexpr int kIdleEndMs = 2000;
constexpr int kGiveUpMs = 300000;

std::string streamName(int k) { return "bench" + std::to_string(k); }

std::string header(int k) {
  return "<info bytes=\"4\" sampling_rate=\"1000\"><stream name=\"" + streamName(k) + "\"/></info>";
}

// What one receiving stream has seen: records in the bus stream, read back as they come.
struct Seen {
  void *rh = nullptr;
  int64_t records = 0;
  int64_t inOrder = 0;
  int32_t last = -1;
  std::vector<bool> distinct;
};

int receive(const std::string &peer, int streams) {
  std::vector<uthreadin::TUdpInThread *> inputs;
  std::vector<Seen> seen(static_cast<std::size_t>(streams));
  for (int k = 0; k < streams; ++k) {
    const uint16_t port = uforward::NEXTDATAPORT();
    auto *t = new uthreadin::TUdpInThread(header(k + 1), peer, port);
    uforward::ADDUDPIN(t, uforward::FINDUDPIN());
    inputs.push_back(t);
    seen[static_cast<std::size_t>(k)].rh = ulflib::DS_OPENREAD(t->SBUF.c_str());
  }
  std::printf("ready\n");
  std::fflush(stdout);

  QElapsedTimer clock;
  clock.start();
  qint64 first = -1, last = -1;
  int64_t total = 0;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    int64_t now = 0;
    for (std::size_t k = 0; k < seen.size(); ++k) {
      Seen &s = seen[k];
      dataformat::TDataArray rec{};
      while (ulflib::DS_READ(s.rh, &rec) > 0) {
        const int32_t seq = rec.BUF[0];
        ++s.records;
        if (seq > s.last)
          ++s.inOrder;
        s.last = seq;
        if (seq >= 0) {
          if (s.distinct.size() <= static_cast<std::size_t>(seq))
            s.distinct.resize(static_cast<std::size_t>(seq) + 1);
          s.distinct[static_cast<std::size_t>(seq)] = true;
        }
      }
      now += inputs[k]->NRECV;
    }
    if (now != total) {
      if (first < 0)
        first = clock.elapsed();
      last = clock.elapsed();
      total = now;
    }
    const qint64 idle = clock.elapsed() - (last < 0 ? 0 : last);
    if ((first >= 0 && idle > kIdleEndMs) || clock.elapsed() > kGiveUpMs)
      QCoreApplication::quit();
  });
  poll.start(10);
  QCoreApplication::exec();

  const double seconds = last > first ? (last - first) / 1000.0 : 0;
  int64_t distinctAll = 0;
  for (int k = 0; k < streams; ++k) {
    const Seen &s = seen[static_cast<std::size_t>(k)];
    int64_t distinct = 0;
    for (bool b : s.distinct)
      distinct += b;
    distinctAll += distinct;
    std::printf("received stream %d: %d records written, %lld read back, %lld distinct, "
                "%lld in order\n",
                k + 1, inputs[static_cast<std::size_t>(k)]->NRECV,
                static_cast<long long>(s.records), static_cast<long long>(distinct),
                static_cast<long long>(s.inOrder));
    ulflib::DS_CLOSEREAD(s.rh);
  }
  std::printf("received total: %lld records, %lld distinct, over %.2f s: %.0f records/s\n",
              static_cast<long long>(total), static_cast<long long>(distinctAll), seconds,
              seconds > 0 ? total / seconds : 0.0);
  return 0;
}

int send(const std::string &peer, int streams, int32_t records, int32_t items,
         uforward::Pacing pacing) {
  std::vector<void *> writers;
  std::vector<uforward::TForwThread *> forwards;
  for (int k = 1; k <= streams; ++k) {
    const std::string name = urelaybase::DATAPATH() + streamName(k);
    writers.push_back(ulflib::DS_OPENWRITE(name.c_str(), 0, 1000));
    auto *t = new uforward::TForwThread(streamName(k), peer,
                                        static_cast<uint16_t>(urelaybase::UDPBASE + k), pacing);
    uforward::ADDUDPFORW(t, uforward::FINDUDPFORW());
    forwards.push_back(t);
  }
  dataformat::TDataArray rec{};
  rec.INIT();
  rec.NITEMS = items;
  const auto length = static_cast<int32_t>(dataformat::storedImageBytes(items));
  std::vector<int32_t> written(static_cast<std::size_t>(streams), 0);
  QElapsedTimer clock;
  clock.start();
  for (;;) {
    bool busy = false, done = true;
    for (std::size_t k = 0; k < writers.size(); ++k) {
      const int32_t sent = forwards[k]->NSAMPLES.load();
      done = done && sent == records;
      while (written[k] < records && written[k] - sent < kAhead) {
        rec.BUF[0] = written[k]++;
        rec.TIMESTAMPDEST = static_cast<int32_t>(ulflib::DS_TIMESTAMPMS());
        rec.TIMESTAMPORIG = rec.TIMESTAMPDEST;
        ulflib::DS_WRITE(writers[k], &rec, length);
        busy = true;
      }
    }
    if (done)
      break;
    if (clock.elapsed() > kGiveUpMs) {
      std::printf("sender gave up\n");
      break;
    }
    if (!busy)
      std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  const double seconds = clock.elapsed() / 1000.0;
  int64_t total = 0;
  for (std::size_t k = 0; k < forwards.size(); ++k) {
    total += forwards[k]->NSAMPLES.load();
    std::printf("sent stream %zu: %d records of %d values (%d bytes each)\n", k + 1,
                forwards[k]->NSAMPLES.load(), items, length);
  }
  std::printf("sent total: %lld records in %.2f s: %.0f records/s (%s)\n",
              static_cast<long long>(total), seconds, total / seconds,
              pacing == uforward::Pacing::Paced ? "paced" : "unpaced");
  uforward::FREEALLUDPS();
  for (void *hw : writers)
    ulflib::DS_CLOSEWRITE(hw);
  return 0;
}

int usage() {
  std::fprintf(stderr, "usage: transport_bench receive PEER STREAMS\n"
                       "       transport_bench send PEER STREAMS RECORDS ITEMS paced|unpaced\n");
  return 2;
}

} // namespace

int main(int argc, char **argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  const bool receiving = args.size() == 3 && args[0] == "receive";
  const bool sending =
      args.size() == 6 && args[0] == "send" && (args[5] == "paced" || args[5] == "unpaced");
  if (!receiving && !sending)
    return usage();
  const int streams = std::atoi(args[2].c_str());
  const int32_t records = sending ? std::atoi(args[3].c_str()) : 0;
  const int32_t items = sending ? std::atoi(args[4].c_str()) : 0;
  if (streams < 1 || streams > 15 || (sending && (records < 1 || items < 1 || items > 641)))
    return usage();

  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  if (!urelaymodules::initialization("transport_bench", TIDELINK_BUS_LIBRARY))
    return 1;
  utide::initialization();
  platform::Application app(argc, argv);
  int result;
  {
    utide::TForm2 window;
    if (receiving)
      result = receive(args[1], streams);
    else
      result = send(args[1], streams, records, items,
                    args[5] == "paced" ? uforward::Pacing::Paced : uforward::Pacing::Unpaced);
  }
  // The window has stopped every thread; the process ends with the modules as they stand.
  return result;
}
