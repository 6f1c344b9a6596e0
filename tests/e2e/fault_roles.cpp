// The roles a fault test gives its simulated hosts; tests/e2e/*.sh start one role per host:
//
//   fault_roles forward PEER RECORDS PORT...   a relay window whose forward threads send the bus
//                                              stream /tmp/eeg to PEER at each PORT; it opens the
//                                              stream before its writer does (so every record is
//                                              sent) and ends once RECORDS went to every port
//   fault_roles receive PEER RECORDS STOPFILE  a relay window with an input for a header offer of
//                                              "eeg" from PEER on 4801 and a manual listener on
//                                              4444; checks every record written against the
//                                              synthetic signal of lfsource, measures the gaps
//                                              between the window's timer ticks, and ends once
//                                              STOPFILE exists
//   fault_roles flood ADDR PORT COUNT SEED RATE [control]
//                                              sends COUNT garbage datagrams (seeded) to
//                                              ADDR:PORT at about RATE per second: garbage for
//                                              a data port, or with "control" for a control port
//
// Every role prints "ready" once it is set up and one line per finding. "receive" exits 1 when a
// record that reached its host was lost, or one was changed or made up, an input was made from
// garbage, or its window stopped answering; "forward" exits 1 when its window stopped answering.
#include "core/ulflib.h"

#include "lumenflow/lfpattern.h"

#include "platform/application.h"

#include "relay/ucontrol.h"
#include "relay/uforward.h"
#include "relay/urelaybase.h"
#include "relay/uthreadin.h"
#include "relay/utide.h"

#include "tests/relay/transport.h"

#include <QElapsedTimer>
#include <QTimer>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using dataformat::TDataArray;

constexpr int kGiveUpMs = 60000;
// The longest a window may leave its 100 ms timer without a tick and still count as answering:
// generous, for a loaded machine; a window that the floods hold up misses seconds of ticks.
constexpr qint64 kAnsweringMs = 2000;
constexpr int32_t kOfferPort = urelaybase::UDPBASE + 1;
constexpr uint16_t kListenPort = 4444;

void ready() {
  std::printf("ready\n");
  std::fflush(stdout);
}

bool exists(const std::string &path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// The header lfsource gives the stream eeg, as a peer would offer it.
std::string eegHeader() {
  return "<lumenflow bytes=\"196\" sampling_rate=\"1000\"><stream name=\"eeg\"/>"
         "<sample_data bytes=\"76\" items=\"19\"><channels items=\"19\"/></sample_data>"
         "<items value=\"19\"/></lumenflow>";
}

// The window's own 100 ms timer, watched from the moment this is made: the longest time between
// two of its ticks (or since the last one).
class Ticks {
public:
  Ticks() {
    clock_.start();
    QObject::connect(utide::FORM2->Timer1, &QTimer::timeout, [this] {
      const qint64 now = clock_.elapsed();
      if (last_ >= 0)
        longest_ = std::max(longest_, now - last_);
      last_ = now;
      ++ticks_;
    });
  }
  // Says how the window did; true when it kept answering.
  bool report() const {
    const qint64 longest =
        last_ < 0 ? clock_.elapsed() : std::max(longest_, clock_.elapsed() - last_);
    std::printf("window: %lld timer ticks, longest gap %lld ms\n", static_cast<long long>(ticks_),
                static_cast<long long>(longest));
    return ticks_ > 0 && longest <= kAnsweringMs;
  }

private:
  QElapsedTimer clock_;
  qint64 last_ = -1, longest_ = 0;
  int64_t ticks_ = 0;
};

int forward(const std::string &peer, int32_t records, const std::vector<uint16_t> &ports) {
  // The stream is made here, empty, for lfsource to write later: a forward opens only a stream
  // that is there. Held until the end.
  void *made = ulflib::DS_OPENREAD((urelaybase::DATAPATH() + "eeg").c_str());
  if (!made)
    return 1;
  std::vector<uforward::TForwThread *> forwards;
  for (uint16_t port : ports) {
    auto *t = new uforward::TForwThread("eeg", peer, port);
    uforward::ADDUDPFORW(t, uforward::FINDUDPFORW());
    forwards.push_back(t);
  }
  const Ticks ticks;
  ready();
  QElapsedTimer clock;
  clock.start();
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    const bool done = std::all_of(forwards.begin(), forwards.end(),
                                  [&](auto *t) { return t->NSAMPLES.load() >= records; });
    if (done || clock.elapsed() > kGiveUpMs)
      QCoreApplication::quit();
  });
  poll.start(10);
  QCoreApplication::exec();
  for (std::size_t k = 0; k < forwards.size(); ++k)
    std::printf("sent to port %u: %d records\n", ports[k], forwards[k]->NSAMPLES.load());
  const bool answering = ticks.report();
  uforward::FREEALLUDPS();
  ulflib::DS_CLOSEREAD(made);
  return answering ? 0 : 1;
}

// What one input's bus stream holds, read back as it is written.
struct Stream {
  std::string what;
  uthreadin::TUdpInThread *input = nullptr;
  uint16_t port = 0;
  void *rh = nullptr;
  uint64_t next = 0;    // the sample index expected next
  int64_t kept = 0;     // records of the signal, in order, unchanged but for their timestamp
  int64_t foreign = 0;  // records that are not a sample of the signal: made up or changed
  int64_t skipped = 0;  // samples missing before a later one arrived
  int64_t repeated = 0; // samples that came again or out of order

  void drain() {
    TDataArray rec{};
    uint32_t length;
    while ((length = ulflib::DS_READ(rh, &rec)) > 0) {
      const uint64_t index = lfpattern::indexOf(rec);
      TDataArray expected{};
      expected.INIT();
      lfpattern::fill(expected, index, rec.NITEMS - 1, 0, rec.TIMESTAMPORIG);
      const std::size_t bytes = dataformat::storedImageBytes(expected.NITEMS);
      // Only TIMESTAMPDEST (corrected) and TIMECORRECTION (the send time) may differ.
      const bool signal =
          rec.NITEMS >= 2 && length == bytes &&
          std::memcmp(reinterpret_cast<const char *>(&rec) + 8,
                      reinterpret_cast<const char *>(&expected) + 8, bytes - 8) == 0;
      if (!signal) {
        ++foreign;
      } else if (index < next) {
        ++repeated;
      } else {
        skipped += static_cast<int64_t>(index - next);
        ++kept;
        next = index + 1;
      }
    }
  }
};

int receive(const std::string &peer, int32_t records, const std::string &stopFile) {
  const uint16_t port = uforward::NEXTDATAPORT();
  if (port != kOfferPort) {
    std::printf("the first data port is %u, not %d\n", port, kOfferPort);
    return 1;
  }
  auto *offer = new uthreadin::TUdpInThread(eegHeader(), peer, port);
  uforward::ADDUDPIN(offer, uforward::FINDUDPIN());
  auto *listener = new uthreadin::TUdpInThread("incoming", 100, "", kListenPort);
  std::vector<Stream> streams(2);
  streams[0].what = "input for the offer of " + peer + " on port " + std::to_string(port);
  streams[0].input = offer;
  streams[0].port = port;
  streams[1].what = "manual listener on port " + std::to_string(kListenPort);
  streams[1].input = listener;
  streams[1].port = kListenPort;
  for (Stream &s : streams)
    s.rh = ulflib::DS_OPENREAD(s.input->SBUF.c_str());

  const Ticks ticks;
  QElapsedTimer clock;
  clock.start();
  ready();

  // Once told to stop, it goes on until every record has come or nothing waits in the inputs'
  // receive queues any more.
  auto settled = [&] {
    return std::all_of(streams.begin(), streams.end(),
                       [&](const Stream &s) { return s.kept == records; }) ||
           std::none_of(streams.begin(), streams.end(), [](const Stream &s) {
             return testtransport::socketQueue(s.port).waiting > 0;
           });
  };
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    for (Stream &s : streams)
      s.drain();
    if ((exists(stopFile) && settled()) || clock.elapsed() > kGiveUpMs)
      QCoreApplication::quit();
  });
  poll.start(10);
  QCoreApplication::exec();

  // A record that the kernel dropped for a full receive buffer (the floods fill it, the more so on
  // a loaded machine) never reached the relay; every other one must have been written.
  bool whole = true;
  for (Stream &s : streams) {
    s.drain();
    const int64_t lost = records - s.kept;
    const int64_t dropped = testtransport::socketQueue(s.port).dropped;
    std::printf("%s: %d records written, %lld of %d kept in order and unchanged, %lld lost, "
                "%lld made up or changed, %lld repeated; the kernel dropped %lld datagrams at this "
                "port for a full receive buffer\n",
                s.what.c_str(), s.input->NRECV, static_cast<long long>(s.kept), records,
                static_cast<long long>(lost), static_cast<long long>(s.foreign),
                static_cast<long long>(s.repeated), static_cast<long long>(dropped));
    whole =
        whole && lost <= dropped && s.foreign == 0 && s.repeated == 0 && s.input->NRECV == s.kept;
    ulflib::DS_CLOSEREAD(s.rh);
  }
  // Garbage at the control ports must not have made an input.
  std::printf("inputs in the slot table: %d\n", uforward::NUDPINS);
  const bool answering = ticks.report();
  return whole && answering && uforward::NUDPINS == 1 ? 0 : 1;
}

// Garbage of the kinds a record test has to tell from records, each as likely, and now and then
// (1 in 100) a datagram longer than any record: those are fragmented into up to 45 IP packets and
// fill a receive buffer with few datagrams.
std::string garbage(std::mt19937_64 &rng) {
  auto uniform = [&](int64_t lo, int64_t hi) {
    return std::uniform_int_distribution<int64_t>(lo, hi)(rng);
  };
  auto bytes = [&](std::size_t n) {
    std::string s(n, '\0');
    for (char &c : s)
      c = static_cast<char>(rng());
    return s;
  };
  auto put = [](std::string &s, std::size_t offset, int64_t value) {
    const auto v = static_cast<int32_t>(value);
    if (s.size() >= offset + sizeof v)
      std::memcpy(s.data() + offset, &v, sizeof v);
  };
  constexpr std::size_t kNItems = 120, kNMaxItems = 112;
  switch (uniform(0, 99) == 0 ? 4 : uniform(0, 3)) {
  case 0: // anything up to a little more than the longest record
    return bytes(static_cast<std::size_t>(uniform(0, 2800)));
  case 1: { // the length of a record, but NMAXITEMS without its low 16 bits
    const int64_t n = uniform(0, dataformat::MAXITEMS);
    std::string s = bytes(dataformat::storedImageBytes(static_cast<int32_t>(n)));
    put(s, kNItems, n);
    put(s, kNMaxItems, uniform(0, 32767) << 16);
    return s;
  }
  case 2: { // NITEMS outside 0 to 641, the length following it where it can
    const int64_t n =
        uniform(0, 1) ? uniform(INT32_MIN, -1) : uniform(dataformat::MAXITEMS + 1, 700);
    std::string s = bytes(n > 0 ? static_cast<std::size_t>(128 + 4 * n) : 128);
    put(s, kNItems, n);
    put(s, kNMaxItems, dataformat::MAXITEMS);
    return s;
  }
  case 3: { // a record's head, a few bytes too short or too long for its NITEMS
    const int64_t n = uniform(0, dataformat::MAXITEMS);
    const int64_t off = uniform(1, 3) * (uniform(0, 1) ? 1 : -1);
    std::string s = bytes(static_cast<std::size_t>(128 + 4 * n + off));
    put(s, kNItems, n);
    put(s, kNMaxItems, dataformat::MAXITEMS);
    return s;
  }
  default: // longer than any record, up to the largest UDP datagram
    return bytes(static_cast<std::size_t>(uniform(2693, 65507)));
  }
}

// Garbage for a control port: half of it begins with the first character of a control message
// (discovery, announcement, farewell, send request, header offer, port reply), so that it reaches
// the handling of that message; the rest is anything. Up to 1500 bytes.
std::string controlGarbage(std::mt19937_64 &rng) {
  std::string s(std::uniform_int_distribution<std::size_t>(0, 1500)(rng), '\0');
  for (char &c : s)
    c = static_cast<char>(rng());
  static constexpr char kFirst[] = "^!x*<.";
  if (!s.empty() && rng() % 2 == 0)
    s[0] = kFirst[rng() % (sizeof kFirst - 1)];
  return s;
}

int flood(const std::string &addr, uint16_t port, int64_t count, uint64_t seed, int64_t rate,
          bool control) {
  platform::TUDPBlockSocket sock;
  sock.Connect(addr, std::to_string(port));
  std::mt19937_64 rng(seed);
  ready();
  const auto start = std::chrono::steady_clock::now();
  int64_t sent = 0, bytes = 0;
  for (int64_t i = 0; i < count; ++i) {
    // At RATE per second on average, in steps of a millisecond.
    const auto due = start + std::chrono::microseconds(i * 1000000 / rate);
    if (due > std::chrono::steady_clock::now() + std::chrono::milliseconds(1))
      std::this_thread::sleep_until(due);
    const std::string datagram = control ? controlGarbage(rng) : garbage(rng);
    if (sock.SendBuffer(datagram.data(), datagram.size()) > 0 || datagram.empty()) {
      ++sent;
      bytes += static_cast<int64_t>(datagram.size());
    }
    sock.ResetLastError();
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("flood to %s:%u: %lld garbage datagrams (%lld bytes) sent in %.1f s\n", addr.c_str(),
              port, static_cast<long long>(sent), static_cast<long long>(bytes), seconds);
  return 0;
}

int usage() {
  std::fprintf(stderr, "usage: fault_roles forward PEER RECORDS PORT...\n"
                       "       fault_roles receive PEER RECORDS STOPFILE\n"
                       "       fault_roles flood ADDR PORT COUNT SEED RATE [control]\n");
  return 2;
}

// The relay's modules as the program starts them, the application object and one window.
template <class Role> int asRelay(int argc, char **argv, Role role) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  testtransport::startRelayModules();
  utide::initialization();
  platform::Application app(argc, argv);
  utide::TForm2 window;
  return role();
}

} // namespace

int main(int argc, char **argv) {
  const std::vector<std::string> a(argv + 1, argv + argc);
  auto number = [](const std::string &s) { return std::strtoll(s.c_str(), nullptr, 10); };
  if (a.size() >= 4 && a[0] == "forward") {
    std::vector<uint16_t> ports;
    for (std::size_t i = 3; i < a.size(); ++i)
      ports.push_back(static_cast<uint16_t>(number(a[i])));
    return asRelay(argc, argv,
                   [&] { return forward(a[1], static_cast<int32_t>(number(a[2])), ports); });
  }
  if (a.size() == 4 && a[0] == "receive")
    return asRelay(argc, argv,
                   [&] { return receive(a[1], static_cast<int32_t>(number(a[2])), a[3]); });
  if ((a.size() == 6 || (a.size() == 7 && a[6] == "control")) && a[0] == "flood" &&
      number(a[5]) > 0)
    return flood(a[1], static_cast<uint16_t>(number(a[2])), number(a[3]),
                 static_cast<uint64_t>(number(a[4])), number(a[5]), a.size() == 7);
  return usage();
}
