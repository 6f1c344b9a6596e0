#include "tests/relay/peers.h"

#include "core/ulflib.h"

#include "relay/ucontrol.h"
#include "relay/utide.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace testpeers {

namespace {

// The peer host's network namespace, held open for the life of the process.
int peerNamespace = -1;

constexpr int kSettleAddress = kLastPeer;

// The shell runs the command, so a chain joined by && stops at its first failing step, and its
// nonzero status becomes the exception.
void run(const std::string &command) {
  if (std::system(command.c_str()) != 0)
    throw std::runtime_error("failed: " + command);
}

// Runs FN on a thread of its own that has entered the peer host's namespace; sockets FN makes
// belong to that namespace for good.
template <class Fn> auto inPeerHost(Fn fn) {
  // Both locals are written by the thread and read only after join(), so they need no lock. The
  // result is default-constructed first, so FN cannot return void.
  decltype(fn()) result;
  std::exception_ptr error;
  std::thread([&] {
    try {
      // setns() moves only the calling thread. The caller stays in the relay's namespace, and
      // nothing has to be switched back, as this thread ends here.
      if (setns(peerNamespace, CLONE_NEWNET) != 0)
        throw std::runtime_error("cannot enter the peer host");
      result = fn();
    } catch (...) {
      // An exception leaving a thread's function would end the whole process, so it is carried
      // over and rethrown in the caller.
      error = std::current_exception();
    }
  }).join();
  if (error)
    std::rethrow_exception(error);
  return result;
}

std::unique_ptr<platform::TUDPBlockSocket> boundPeerSocket(const std::string &address,
                                                           uint16_t port) {
  auto socket = peerSocket();
  socket->Bind(address, std::to_string(port));
  if (socket->LastError() != 0)
    throw std::runtime_error("cannot bind " + address + ":" + std::to_string(port) +
                             " in the peer host: " + socket->LastErrorDesc());
  return socket;
}

// Counts for both settle methods together, so that no marker text comes twice in a process. A
// repeated one could be found in the log from an earlier call and end the wait too soon.
int settleCount = 0;

} // namespace

std::string peerAddress(int n) { return "10.77.0." + std::to_string(n); }

void makePeerHost() {
  static std::once_flag once;
  std::call_once(once, [] {
    std::thread([] {
      if (unshare(CLONE_NEWNET) == 0)
        peerNamespace = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    }).join();
    if (peerNamespace < 0)
      throw std::runtime_error("cannot make the peer host (run through tests/e2e/netns-run)");
    const std::string ns =
        "/proc/" + std::to_string(getpid()) + "/fd/" + std::to_string(peerNamespace);
    run("ip link set v1 netns " + ns);
    std::string setup = "ip link set lo up && ip link set v1 up";
    for (int n = kFirstPeer; n <= kLastPeer; ++n)
      setup += " && ip addr add " + peerAddress(n) + "/24 brd + dev v1";
    setup += " && ip route add default dev v1";
    run("nsenter --net=" + ns + " sh -c '" + setup + "'");
  });
}

std::unique_ptr<platform::TUDPBlockSocket> peerSocket() {
  // Ensures that the namespace is open before inPeerHost() enters it, whichever caller comes
  // first.
  makePeerHost();
  return inPeerHost([] { return std::make_unique<platform::TUDPBlockSocket>(); });
}

Peer::Peer(int n)
    : address_(peerAddress(n)), control_(boundPeerSocket(address_, 4800)),
      sender_(boundPeerSocket(address_, 0)) {
  sender_->EnableBroadcast(true);
}

void Peer::broadcast(const std::string &text) {
  // Sets the destination on every call, because toRelay() points the same socket at the relay.
  sender_->Connect("255.255.255.255", "4799");
  sender_->SendString(text);
  EXPECT_EQ(sender_->LastError(), 0) << sender_->LastErrorDesc();
}

void Peer::toRelay(const std::string &text, uint16_t port) {
  sender_->Connect(kHost, std::to_string(port));
  sender_->SendString(text);
  EXPECT_EQ(sender_->LastError(), 0) << sender_->LastErrorDesc();
}

std::optional<std::string> Peer::awaitControl(int ms) {
  QElapsedTimer clock;
  clock.start();
  // One long receive would block the event loop and with it the ticks that send the awaited text.
  // The socket is polled at least once, even when MS is 0.
  do {
    std::string got = control_->RecvPacket(1);
    control_->ResetLastError();
    if (!got.empty())
      return got;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  } while (clock.elapsed() < ms);
  return std::nullopt;
}

std::unique_ptr<platform::TUDPBlockSocket> Peer::listenOn(uint16_t port) const {
  return boundPeerSocket(address_, port);
}

BroadcastListener::BroadcastListener(uint16_t port) : socket_(boundPeerSocket("0.0.0.0", port)) {}

// Datagrams that do not match are dropped, so texts have to be awaited in the order in which they
// arrive.
bool BroadcastListener::await(const std::function<bool(const std::string &)> &match, int ms) {
  QElapsedTimer clock;
  clock.start();
  do {
    std::string got = socket_->RecvPacket(1);
    socket_->ResetLastError();
    if (!got.empty() && match(got))
      return true;
    // The event loop gets its turn only when nothing is waiting, so a burst is read without
    // pauses.
    if (got.empty())
      QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  } while (clock.elapsed() < ms);
  return false;
}

std::vector<std::string> BroadcastListener::drain() {
  std::vector<std::string> got;
  // Ends at the first 50 ms without a datagram. The event loop does not run here, unlike in
  // await().
  for (std::string d = socket_->RecvPacket(50); !d.empty(); d = socket_->RecvPacket(50))
    got.push_back(std::move(d));
  socket_->ResetLastError();
  return got;
}

LocalStream::LocalStream(const std::string &path, const std::string &header) : path_(path) {
  wh_ = ulflib::DS_OPENWRITE(path.c_str(), 0, 500);
  // The copy below includes the terminating zero, so a header may have at most DS_HEADER_AREA_SIZE
  // - 1 characters.
  if (!wh_ || header.size() >= DS_HEADER_AREA_SIZE)
    throw std::runtime_error("cannot write the stream " + path);
  std::memcpy(ulflib::DS_GETXMLPTR(wh_), header.c_str(), header.size() + 1);
}

LocalStream::~LocalStream() {
  ulflib::DS_CLOSEWRITE(wh_);
  // The error code form of remove() does not throw on a failed removal, which a destructor must
  // not let out.
  std::error_code ignored;
  std::filesystem::remove(path_ + ".#", ignored);
}

void LocalStream::write(const dataformat::TDataArray &rec) {
  ulflib::DS_WRITE(wh_, &rec, static_cast<int32_t>(dataformat::storedImageBytes(rec.NITEMS)));
}

std::string streamHeader(const std::string &name, int values, int rate) {
  const std::string items = std::to_string(values + 2);
  return "<lumenflow bytes=\"" + std::to_string(128 + 4 * values) + "\" sampling_rate=\"" +
         std::to_string(rate) + "\"><stream name=\"" + name + "\"/><sample_data bytes=\"" +
         std::to_string(4 * (values + 2)) + "\" items=\"" + items + "\"><channels items=\"" +
         items + "\"/></sample_data><items value=\"" + items + "\"/></lumenflow>";
}

void PrintTo(const Sent &d, std::ostream *os) {
  *os << d.to << ":" << d.port << " \"" << d.text << "\"";
}

// Only a tap of every protocol sees what leaves.
WireTap::WireTap() : fd_(socket(AF_PACKET, SOCK_DGRAM | SOCK_CLOEXEC, htons(ETH_P_ALL))) {
  sockaddr_ll link{};
  link.sll_family = AF_PACKET;
  link.sll_protocol = htons(ETH_P_ALL);
  link.sll_ifindex = static_cast<int>(if_nametoindex("v0"));
  if (fd_ < 0 || link.sll_ifindex == 0 ||
      bind(fd_, reinterpret_cast<const sockaddr *>(&link), sizeof link) != 0)
    throw std::runtime_error("cannot tap v0 (run through tests/e2e/netns-run)");
  const int bytes = 8 << 20; // the status ticks' datagrams of several seconds
  setsockopt(fd_, SOL_SOCKET, SO_RCVBUFFORCE, &bytes, sizeof bytes);
}

WireTap::~WireTap() { close(fd_); }

std::vector<Sent> WireTap::sent() {
  std::vector<Sent> out;
  std::vector<unsigned char> packet(65536);
  for (;;) {
    sockaddr_ll from{};
    socklen_t fromLength = sizeof from;
    const ssize_t n = recvfrom(fd_, packet.data(), packet.size(), MSG_DONTWAIT,
                               reinterpret_cast<sockaddr *>(&from), &fromLength);
    if (n < 0)
      return out;
    const auto got = static_cast<std::size_t>(n);
    // An IPv4 packet leaving, not a later fragment, carrying a whole UDP header.
    if (from.sll_pkttype != PACKET_OUTGOING || from.sll_protocol != htons(ETH_P_IP) || got < 20 ||
        packet[9] != IPPROTO_UDP || ((packet[6] & 0x1f) | packet[7]) != 0)
      continue;
    const std::size_t ip = (packet[0] & 0x0fu) * 4u;
    if (got < ip + 8)
      continue;
    const std::size_t udp = std::min<std::size_t>(packet[ip + 4] << 8 | packet[ip + 5], got - ip);
    if (udp < 8)
      continue;
    char to[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &packet[16], to, sizeof to);
    out.push_back({to, static_cast<uint16_t>(packet[ip + 2] << 8 | packet[ip + 3]),
                   std::string(packet.begin() + static_cast<std::ptrdiff_t>(ip + 8),
                               packet.begin() + static_cast<std::ptrdiff_t>(ip + udp))});
  }
}

void broadcastFromHost(const std::string &text) { ucontrol::UDPOUT->SENDSTRING(text); }

int logCount(const std::string &line) {
  int n = 0;
  for (const std::string &l : testtransport::logLines())
    n += l == line ? 1 : 0;
  return n;
}

std::vector<std::string> logLinesStarting(const std::string &prefix) {
  std::vector<std::string> found;
  for (const std::string &line : testtransport::logLines())
    if (line.rfind(prefix, 0) == 0)
      found.push_back(line);
  return found;
}

void PeerTest::SetUpTestSuite() {
  WindowTest::SetUpTestSuite();
  makePeerHost();
}

void PeerTest::SetUp() {
  ASSERT_EQ(platform::TUDPBlockSocket::LocalName(), "tlhost") << "run through tests/e2e/netns-run";
  // Every window starts as the program's only window would: the own address not yet known.
  ucontrol::initialization();
  WindowTest::SetUp();
  if (learnOwnAddress()) {
    ASSERT_TRUE(testtransport::waitUntil([] { return ucontrol::MYIP != ucontrol::kMyIpUnknown; }));
  }
}

void PeerTest::TearDown() {
  // The window goes first, while the hub handle it may still use is open.
  WindowTest::TearDown();
  // The hub's handles end with the process; the next window needs the hub file gone.
  if (utide::HRLF)
    ulflib::DS_CLOSEREAD(utide::HRLF);
  // Cleared so that the next test does not meet a handle that is already closed.
  utide::HRLF = utide::HWLF = nullptr;
  std::error_code ignored;
  std::filesystem::remove("/tmp/Lumenflow.#", ignored);
}

namespace {

// Sends MARKER from the last peer address to PORT at ADDRESS, then waits until the relay has
// logged it.
void settle(const std::string &marker, const std::string &address, uint16_t port) {
  static platform::TUDPBlockSocket *sender = [] {
    auto socket = boundPeerSocket(peerAddress(kSettleAddress), 0);
    socket->EnableBroadcast(true);
    return socket.release(); // lives as long as the process
  }();
  sender->Connect(address, std::to_string(port));
  sender->SendString(marker);
  // A fatal assertion leaves only this helper; the calling test is marked as failed but runs on.
  ASSERT_TRUE(testtransport::waitUntil([&] { return testtransport::logHas(marker); })) << marker;
}

} // namespace

void PeerTest::settleBroadcasts() {
  settle("*settle" + std::to_string(++settleCount), "255.255.255.255", 4799);
}

void PeerTest::settleControl() { settle(".settle" + std::to_string(++settleCount), kHost, 4800); }

} // namespace testpeers
