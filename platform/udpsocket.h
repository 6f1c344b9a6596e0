// A blocking IPv4 UDP socket in place of the socket library the relay was first written with.
// Errors are not raised: each operation leaves its outcome in LastError() (0 for success) and
// reports errors, binds and the close through the status hook. A socket is used by one thread at
// a time; the remote getters only read what Connect() stored and may be called from any thread
// once the socket has been handed over.
#pragma once

#include <netinet/in.h>

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace platform {

// Reasons the status hook is called with, and the value passed along:
//   HR_Bind         after every Bind(), failed or not: the address and port asked for,
//                   "address:port" (e.g. "0.0.0.0:4801")
//   HR_SocketClose  when the socket is closed (destroyed): its local "address:port"
//   HR_Error        after any failed operation, time-outs included: the error's description
enum class HookReason { HR_Bind, HR_SocketClose, HR_Error };

class TUDPBlockSocket {
public:
  using StatusHook = std::function<void(HookReason reason, const std::string &value)>;

  // The largest datagram a receive returns whole; a longer one is dropped and reported.
  static constexpr std::size_t kMaxDatagram = 65535;

  // Creates the system socket; when the system refuses, LastError() says why.
  TUDPBlockSocket();
  // Closes the socket, reporting HR_SocketClose while a hook is attached.
  ~TUDPBlockSocket();
  TUDPBlockSocket(const TUDPBlockSocket &) = delete;
  TUDPBlockSocket &operator=(const TUDPBlockSocket &) = delete;

  // An empty hook detaches it.
  void SetStatusHook(StatusHook hook);

  // Binds the local side to IP (dotted decimal or a host name; "0.0.0.0" for every local address)
  // and PORT (decimal text, "0" for any free port). No address sharing: a port already bound on
  // this host fails with EADDRINUSE.
  void Bind(const std::string &ip, const std::string &port);
  // Sets the remote address that every send goes to: IP is dotted decimal or a host name, which
  // is resolved here (IPv4). No connection is made, so the socket still receives from anyone.
  // A name that does not resolve leaves the error and no remote address.
  void Connect(const std::string &ip, const std::string &port);
  void EnableBroadcast(bool value);
  void SetRecvBufferSize(int bytes);
  // As the system reports it (Linux keeps twice the size asked, for its own bookkeeping).
  int RecvBufferSize();

  // Sends one datagram to the remote address; returns the bytes sent, 0 on failure. A limited
  // broadcast (255.255.255.255) that fails for want of a route (a host without a default route)
  // goes instead to the broadcast address of every IPv4 interface that is up.
  int SendString(const std::string &data);
  int SendBuffer(const void *data, std::size_t length);

  // Waits at most TIMEOUTMS (a negative value waits without limit) for one datagram and returns
  // it whole. "" when none came (LastError() ETIMEDOUT), on an error, for an empty datagram
  // (LastError() 0) and for one longer than kMaxDatagram (LastError() EMSGSIZE).
  std::string RecvPacket(int timeoutMs);

  // 0: no error; positive: an errno value; negative: a resolver (getaddrinfo) error.
  int LastError() const { return lastError_; }
  std::string LastErrorDesc() const;
  void ResetLastError() { lastError_ = 0; }

  // Source of the last datagram received ("" and 0 before the first).
  std::string SenderAddress() const;
  int SenderPort() const;
  // What Connect() set ("" and 0 before).
  std::string RemoteAddress() const;
  int RemotePort() const;
  // The local side as the system has bound it ("0.0.0.0" and 0 while unbound).
  std::string LocalAddress() const;
  int LocalPort() const;

  // The IPv4 addresses of NAME in the resolver's order, each once, in dotted decimal. An empty
  // list and the error when the name does not resolve.
  std::vector<std::string> ResolveName(const std::string &name);
  // The same without a socket and its error: callable on any thread, which it holds while the
  // resolver waits for a name server.
  static std::vector<std::string> LookupName(const std::string &name);
  // This computer's host name.
  static std::string LocalName();

private:
  bool resolve(const std::string &ip, const std::string &port, sockaddr_in &out);
  bool lookup(const std::string &name, std::vector<in_addr> &out);
  sockaddr_in local() const;
  void fail(int error);
  void report(HookReason reason, const std::string &value);
  bool sendToInterfaceBroadcasts(const void *data, std::size_t length);

  int fd_ = -1;
  int lastError_ = 0;
  StatusHook hook_;
  sockaddr_in remote_{};
  bool hasRemote_ = false;
  sockaddr_in sender_{};
  bool hasSender_ = false;
  std::vector<char> buffer_; // made at the first receive: room for kMaxDatagram + 1 bytes
};

} // namespace platform
