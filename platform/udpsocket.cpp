#include "platform/udpsocket.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace platform {

namespace {

std::string dotted(const in_addr &address) {
  char text[INET_ADDRSTRLEN];
  inet_ntop(AF_INET, &address, text, sizeof text);
  return text;
}

// Decimal text of 0 to 65535, nothing else; -1 otherwise.
int parsePort(const std::string &text) {
  if (text.empty())
    return -1;
  int value = 0;
  for (char c : text) {
    if (c < '0' || c > '9')
      return -1;
    // The test after each digit keeps long texts from overflowing: the value is at most 65535 * 10
    // + 9 = 655359 before it is rejected. "65536" fails at its last digit.
    value = value * 10 + (c - '0');
    if (value > 65535)
      return -1;
  }
  return value;
}

// The IPv4 addresses of NAME from the system's resolver: 0, or the error (an errno value, or a
// resolver error, negative).
int lookupIPv4(const std::string &name, std::vector<in_addr> &out) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo *found = nullptr;
  const int rc = getaddrinfo(name.c_str(), nullptr, &hints, &found);
  if (rc != 0)
    return rc == EAI_SYSTEM ? errno : rc;
  for (const addrinfo *a = found; a; a = a->ai_next)
    out.push_back(reinterpret_cast<const sockaddr_in *>(a->ai_addr)->sin_addr);
  freeaddrinfo(found);
  return 0;
}

// FOUND in dotted decimal, each address once, in their order.
std::vector<std::string> dottedOnce(const std::vector<in_addr> &found) {
  std::vector<std::string> addresses;
  for (const in_addr &a : found) {
    std::string text = dotted(a);
    if (std::find(addresses.begin(), addresses.end(), text) == addresses.end())
      addresses.push_back(text);
  }
  return addresses;
}

} // namespace

TUDPBlockSocket::TUDPBlockSocket() {
  fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  // SetStatusHook() cannot have been called yet, so the error is only stored.
  if (fd_ < 0)
    lastError_ = errno;
}

TUDPBlockSocket::~TUDPBlockSocket() {
  if (fd_ < 0)
    return;
  // Read before close(), because the address can no longer be asked for afterwards. The hook then
  // runs inside the destructor and must not throw.
  std::string local = LocalAddress() + ":" + std::to_string(LocalPort());
  close(fd_);
  report(HookReason::HR_SocketClose, local);
}

void TUDPBlockSocket::SetStatusHook(StatusHook hook) { hook_ = std::move(hook); }

void TUDPBlockSocket::report(HookReason reason, const std::string &value) {
  if (hook_)
    hook_(reason, value);
}

void TUDPBlockSocket::fail(int error) {
  // Stored before the report, so the hook and LastErrorDesc() see the new error.
  lastError_ = error;
  report(HookReason::HR_Error, LastErrorDesc());
}

std::string TUDPBlockSocket::LastErrorDesc() const {
  if (lastError_ == 0)
    return {};
  // The sign picks the message table: errno values are positive, glibc's getaddrinfo codes
  // negative (EAI_NONAME is -2).
  return lastError_ > 0 ? std::strerror(lastError_) : gai_strerror(lastError_);
}

bool TUDPBlockSocket::resolve(const std::string &ip, const std::string &port, sockaddr_in &out) {
  // The port is checked first, so a bad one costs no name lookup.
  int portNumber = parsePort(port);
  if (portNumber < 0) {
    fail(EINVAL);
    return false;
  }
  out = {};
  out.sin_family = AF_INET;
  out.sin_port = htons(static_cast<uint16_t>(portNumber));
  if (inet_pton(AF_INET, ip.c_str(), &out.sin_addr) == 1)
    return true;
  std::vector<in_addr> found;
  if (!lookup(ip, found))
    return false;
  out.sin_addr = found.front();
  return true;
}

bool TUDPBlockSocket::lookup(const std::string &name, std::vector<in_addr> &out) {
  const int rc = lookupIPv4(name, out);
  if (rc != 0) {
    fail(rc);
    return false;
  }
  return !out.empty();
}

void TUDPBlockSocket::Bind(const std::string &ip, const std::string &port) {
  // Port "0" lets the system choose a free port, which LocalPort() then returns.
  sockaddr_in local;
  if (resolve(ip, port, local) &&
      bind(fd_, reinterpret_cast<const sockaddr *>(&local), sizeof local) != 0)
    fail(errno);
  report(HookReason::HR_Bind, ip + ":" + port);
}

void TUDPBlockSocket::Connect(const std::string &ip, const std::string &port) {
  // A failed call also drops the earlier destination, so later sends fail instead of going to the
  // old address.
  hasRemote_ = resolve(ip, port, remote_);
}

void TUDPBlockSocket::EnableBroadcast(bool value) {
  int on = value ? 1 : 0;
  if (setsockopt(fd_, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0)
    fail(errno);
}

void TUDPBlockSocket::SetRecvBufferSize(int bytes) {
  if (setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes) != 0)
    fail(errno);
}

// Linux doubles the requested size for its own bookkeeping and caps it, so this can differ from
// the value set.
int TUDPBlockSocket::RecvBufferSize() {
  int bytes = 0;
  socklen_t length = sizeof bytes;
  if (getsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &bytes, &length) != 0)
    fail(errno);
  return bytes;
}

int TUDPBlockSocket::SendString(const std::string &data) {
  return SendBuffer(data.data(), data.size());
}

int TUDPBlockSocket::SendBuffer(const void *data, std::size_t length) {
  if (!hasRemote_) {
    fail(EDESTADDRREQ);
    return 0;
  }
  ssize_t sent =
      sendto(fd_, data, length, 0, reinterpret_cast<const sockaddr *>(&remote_), sizeof remote_);
  if (sent >= 0)
    return static_cast<int>(sent);
  int error = errno;
  if (error == ENETUNREACH && remote_.sin_addr.s_addr == htonl(INADDR_BROADCAST) &&
      sendToInterfaceBroadcasts(data, length))
    return static_cast<int>(length);
  fail(error);
  return 0;
}

// Linux routes a limited broadcast like any other address, so a host without a default route
// cannot send one; the relays on its LAN are still reached through each interface's broadcast.
bool TUDPBlockSocket::sendToInterfaceBroadcasts(const void *data, std::size_t length) {
  ifaddrs *interfaces = nullptr;
  if (getifaddrs(&interfaces) != 0)
    return false;
  // Interfaces on the same subnet share a broadcast address; remembering those already tried sends
  // the datagram there once.
  std::vector<in_addr_t> done;
  bool any = false;
  for (const ifaddrs *i = interfaces; i; i = i->ifa_next) {
    if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET || !(i->ifa_flags & IFF_UP) ||
        !(i->ifa_flags & IFF_BROADCAST) || !i->ifa_broadaddr)
      continue;
    sockaddr_in target = *reinterpret_cast<const sockaddr_in *>(i->ifa_broadaddr);
    if (std::find(done.begin(), done.end(), target.sin_addr.s_addr) != done.end())
      continue;
    done.push_back(target.sin_addr.s_addr);
    target.sin_port = remote_.sin_port;
    // The send stands left of the "||" so that it runs for every target. With the operands
    // swapped, the first success would skip the remaining interfaces.
    any = sendto(fd_, data, length, 0, reinterpret_cast<const sockaddr *>(&target),
                 sizeof target) >= 0 ||
          any;
  }
  freeifaddrs(interfaces);
  return any;
}

std::string TUDPBlockSocket::RecvPacket(int timeoutMs) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
  pollfd p{fd_, POLLIN, 0};
  for (;;) {
    int wait = -1;
    if (timeoutMs >= 0) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      wait = left.count() > 0 ? static_cast<int>(left.count()) : 0;
    }
    int rc = poll(&p, 1, wait);
    if (rc > 0)
      break;
    if (rc == 0) {
      fail(ETIMEDOUT);
      return {};
    }
    if (errno != EINTR) {
      fail(errno);
      return {};
    }
  }
  if (buffer_.empty())
    buffer_.resize(kMaxDatagram + 1);
  sockaddr_in from{};
  iovec part{buffer_.data(), buffer_.size()};
  msghdr message{};
  message.msg_name = &from;
  message.msg_namelen = sizeof from;
  message.msg_iov = &part;
  message.msg_iovlen = 1;
  ssize_t got = recvmsg(fd_, &message, MSG_DONTWAIT);
  if (got < 0) {
    fail(errno);
    return {};
  }
  sender_ = from;
  hasSender_ = true;
  if ((message.msg_flags & MSG_TRUNC) || static_cast<std::size_t>(got) > kMaxDatagram) {
    fail(EMSGSIZE);
    return {};
  }
  return std::string(buffer_.data(), static_cast<std::size_t>(got));
}

std::string TUDPBlockSocket::SenderAddress() const {
  return hasSender_ ? dotted(sender_.sin_addr) : std::string();
}

int TUDPBlockSocket::SenderPort() const { return hasSender_ ? ntohs(sender_.sin_port) : 0; }

std::string TUDPBlockSocket::RemoteAddress() const {
  return hasRemote_ ? dotted(remote_.sin_addr) : std::string();
}

int TUDPBlockSocket::RemotePort() const { return hasRemote_ ? ntohs(remote_.sin_port) : 0; }

sockaddr_in TUDPBlockSocket::local() const {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  if (getsockname(fd_, reinterpret_cast<sockaddr *>(&address), &length) != 0)
    address = {};
  return address;
}

std::string TUDPBlockSocket::LocalAddress() const { return dotted(local().sin_addr); }

int TUDPBlockSocket::LocalPort() const { return ntohs(local().sin_port); }

std::vector<std::string> TUDPBlockSocket::ResolveName(const std::string &name) {
  std::vector<in_addr> found;
  lookup(name, found);
  return dottedOnce(found);
}

std::vector<std::string> TUDPBlockSocket::LookupName(const std::string &name) {
  std::vector<in_addr> found;
  lookupIPv4(name, found);
  return dottedOnce(found);
}

std::string TUDPBlockSocket::LocalName() {
  char name[256] = {};
  // The last byte of the zeroed buffer is never offered, so the name stays terminated.
  if (gethostname(name, sizeof name - 1) != 0)
    return {};
  return name;
}

} // namespace platform
