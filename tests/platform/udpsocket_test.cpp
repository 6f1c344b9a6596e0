// The UDP socket, run inside a simulated host (10.77.0.1, host name tlhost, default route on its
// veth): round trips, time-outs, broadcasts and their fallback without a route, bind conflicts,
// names, the status hook.
#include "platform/udpsocket.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace {

using platform::HookReason;
using platform::TUDPBlockSocket;

// Tests send to this address from the same host, so it is both the destination and the sender
// address they expect.
constexpr const char *kHost = "10.77.0.1";

// What a socket's status hook was told, in order. Declared before the sockets it listens to, so
// that it outlives them: a socket's destructor still reports its close.
struct HookLog {
  std::vector<std::pair<HookReason, std::string>> calls;
  void attach(TUDPBlockSocket &s) {
    // The hook keeps a pointer to this log, so the log must stay where it is while attached: a
    // copy or a moved log would not receive the calls.
    s.SetStatusHook([this](HookReason r, const std::string &v) { calls.emplace_back(r, v); });
  }
  bool has(HookReason r, const std::string &v) const {
    for (const auto &c : calls)
      if (c.first == r && c.second == v)
        return true;
    return false;
  }
  // Matches on the reason alone, for error reports whose text the tests do not pin down.
  bool has(HookReason r) const {
    for (const auto &c : calls)
      if (c.first == r)
        return true;
    return false;
  }
};

// `tx` is never bound explicitly, so its port is picked by the system. The test therefore compares
// what `rx` saw with what `tx` reports, and uses that same port for the way back.
TEST(UdpSocket, RoundTripWithSenderAddressAndPort) {
  TUDPBlockSocket rx, tx;
  // The receiver is bound before anything is sent, since a datagram to a port nobody holds is
  // lost.
  rx.Bind("0.0.0.0", "5001");
  ASSERT_EQ(rx.LastError(), 0) << rx.LastErrorDesc();
  tx.Connect(kHost, "5001");
  EXPECT_EQ(tx.SendString("hello"), 5);
  EXPECT_EQ(rx.RecvPacket(2000), "hello");
  EXPECT_EQ(rx.LastError(), 0);
  EXPECT_EQ(rx.SenderAddress(), kHost);
  EXPECT_EQ(rx.SenderPort(), tx.LocalPort());
  EXPECT_NE(tx.LocalPort(), 0);

  // And back to where it came from.
  TUDPBlockSocket reply;
  reply.Connect(rx.SenderAddress(), std::to_string(rx.SenderPort()));
  const unsigned char bytes[] = {0, 1, 2, 255};
  EXPECT_EQ(reply.SendBuffer(bytes, sizeof bytes), 4);
  // The length 4 is given because the first byte is zero: built from the literal alone, the string
  // would be empty. \377 is octal for 255.
  EXPECT_EQ(tx.RecvPacket(2000), std::string("\0\1\2\377", 4));
}

TEST(UdpSocket, TimeOutGivesEmptyAndAnError) {
  HookLog log;
  TUDPBlockSocket rx;
  log.attach(rx);
  rx.Bind("0.0.0.0", "5002");
  EXPECT_EQ(rx.RecvPacket(10), "");
  EXPECT_EQ(rx.LastError(), ETIMEDOUT);
  EXPECT_TRUE(log.has(HookReason::HR_Error));
  // Clearing the error first means that the second ETIMEDOUT below can only come from the call
  // with a time-out of 0, which does not wait for data but reports the same error.
  rx.ResetLastError();
  EXPECT_EQ(rx.LastError(), 0);
  EXPECT_EQ(rx.SenderAddress(), "");
  EXPECT_EQ(rx.RecvPacket(0), "");
  EXPECT_EQ(rx.LastError(), ETIMEDOUT);
}

// The return values alone cannot tell this from failure: SendString also gives 0 when a send is
// refused, and RecvPacket also gives an empty string on a time-out. LastError() makes the
// difference, and the sender address shows that a datagram did arrive.
TEST(UdpSocket, AnEmptyDatagramIsNoError) {
  TUDPBlockSocket rx, tx;
  rx.Bind("0.0.0.0", "5003");
  tx.Connect(kHost, "5003");
  EXPECT_EQ(tx.SendString(""), 0);
  EXPECT_EQ(tx.LastError(), 0);
  EXPECT_EQ(rx.RecvPacket(2000), "");
  EXPECT_EQ(rx.LastError(), 0);
  EXPECT_EQ(rx.SenderAddress(), kHost);
}

TEST(UdpSocket, TheLargestDatagramArrivesWhole) {
  TUDPBlockSocket rx, tx;
  rx.SetRecvBufferSize(262144);
  rx.Bind("0.0.0.0", "5004");
  tx.Connect(kHost, "5004");
  // 65535 bytes for the whole IPv4 packet, less 20 for the IP header and 8 for the UDP header,
  // leaves 65507. The distinct first and last letters make a cut or shifted text show.
  std::string big(65507, 'x'); // the most one IPv4 datagram carries
  big.front() = 'a';
  big.back() = 'z';
  ASSERT_EQ(tx.SendString(big), 65507) << tx.LastErrorDesc();
  EXPECT_EQ(rx.RecvPacket(2000), big);
}

TEST(UdpSocket, ReceiveBufferSize) {
  TUDPBlockSocket s;
  s.SetRecvBufferSize(65536);
  EXPECT_EQ(s.LastError(), 0);
  // Linux keeps twice the size asked.
  EXPECT_GE(s.RecvBufferSize(), 65536);
}

// The system loops a broadcast back to listeners on the sending host. The sender address seen is
// the host's own, not the broadcast address it was sent to.
TEST(UdpSocket, OwnBroadcastComesBackWithOwnAddress) {
  TUDPBlockSocket rx, tx;
  rx.Bind("0.0.0.0", "4799");
  tx.EnableBroadcast(true);
  tx.Connect("255.255.255.255", "4799");
  EXPECT_EQ(tx.SendString("^"), 1) << tx.LastErrorDesc();
  EXPECT_EQ(rx.RecvPacket(2000), "^");
  EXPECT_EQ(rx.SenderAddress(), kHost);
}

// Linux refuses a broadcast with EACCES unless the socket has SO_BROADCAST set; the class passes
// that error on and returns 0 as the number of bytes sent.
TEST(UdpSocket, BroadcastWithoutBroadcastEnabledFails) {
  TUDPBlockSocket tx;
  tx.Connect("255.255.255.255", "4799");
  EXPECT_EQ(tx.SendString("^"), 0);
  EXPECT_EQ(tx.LastError(), EACCES);
}

// Takes the host's default route away for one test and puts it back.
class WithoutDefaultRoute : public testing::Test {
protected:
  // A fatal failure here skips the test body, so the test never runs with the route still in
  // place. TearDown() runs even then.
  void SetUp() override { ASSERT_EQ(std::system("ip route del default"), 0); }
  // The route belongs to the host, not to a socket, so tests that run later depend on its return.
  void TearDown() override { EXPECT_EQ(std::system("ip route add default dev v0"), 0); }
};

TEST_F(WithoutDefaultRoute, LimitedBroadcastGoesToEachInterfaceBroadcast) {
  // Plain sockets cannot send it here ...
  int raw = socket(AF_INET, SOCK_DGRAM, 0);
  int on = 1;
  setsockopt(raw, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
  sockaddr_in all{};
  all.sin_family = AF_INET;
  all.sin_port = htons(4799);
  all.sin_addr.s_addr = htonl(INADDR_BROADCAST);
  EXPECT_LT(sendto(raw, "x", 1, 0, reinterpret_cast<sockaddr *>(&all), sizeof all), 0);
  // errno is checked before close(), which could overwrite it.
  EXPECT_EQ(errno, ENETUNREACH);
  close(raw);

  // ... the socket class still reaches the LAN, and the host itself.
  TUDPBlockSocket rx, tx;
  rx.Bind("0.0.0.0", "4799");
  tx.EnableBroadcast(true);
  tx.Connect("255.255.255.255", "4799");
  EXPECT_EQ(tx.SendString("!"), 1);
  EXPECT_EQ(tx.LastError(), 0) << tx.LastErrorDesc();
  EXPECT_EQ(rx.RecvPacket(2000), "!");
  EXPECT_EQ(rx.SenderAddress(), kHost);
  EXPECT_EQ(rx.RecvPacket(50), ""); // once: one interface with a broadcast address
}

// The hook is attached to `second` only, so the log holds nothing from the bind that succeeds.
TEST(UdpSocket, SecondBindOfAPortFails) {
  HookLog log;
  TUDPBlockSocket first, second;
  log.attach(second);
  first.Bind("0.0.0.0", "5005");
  ASSERT_EQ(first.LastError(), 0);
  second.Bind("0.0.0.0", "5005");
  EXPECT_EQ(second.LastError(), EADDRINUSE);
  EXPECT_NE(second.LastErrorDesc(), "");
  // Exactly two calls, the error first and the bind after it. The size is asserted because the
  // lines below index into the list; the close is not in it yet, as `second` is still alive.
  ASSERT_EQ(log.calls.size(), 2u);
  EXPECT_EQ(log.calls[0].first, HookReason::HR_Error);
  // The bind is reported all the same, with what was asked for.
  EXPECT_EQ(log.calls[1], std::make_pair(HookReason::HR_Bind, std::string("0.0.0.0:5005")));

  // The first keeps the port and receives.
  TUDPBlockSocket tx;
  tx.Connect(kHost, "5005");
  tx.SendString("still here");
  EXPECT_EQ(first.RecvPacket(2000), "still here");
  EXPECT_EQ(second.RecvPacket(10), "");
}

TEST(UdpSocket, HookReportsBindAndClose) {
  HookLog log;
  {
    TUDPBlockSocket s;
    log.attach(s);
    s.Bind("0.0.0.0", "5006");
    EXPECT_EQ(s.LocalAddress(), "0.0.0.0");
    EXPECT_EQ(s.LocalPort(), 5006);
  }
  ASSERT_EQ(log.calls.size(), 2u);
  EXPECT_EQ(log.calls[0], std::make_pair(HookReason::HR_Bind, std::string("0.0.0.0:5006")));
  EXPECT_EQ(log.calls[1], std::make_pair(HookReason::HR_SocketClose, std::string("0.0.0.0:5006")));
}

TEST(UdpSocket, ADetachedHookHearsNothing) {
  HookLog log;
  {
    TUDPBlockSocket s;
    log.attach(s);
    // An empty function takes the hook off. Neither the bind nor the close at the end of the scope
    // may then reach the log.
    s.SetStatusHook({});
    s.Bind("0.0.0.0", "5007");
  }
  EXPECT_TRUE(log.calls.empty());
}

TEST(UdpSocket, BindToTheBroadcastAddressFailsButIsReported) {
  // As a sender that binds its local side to 255.255.255.255: the bind fails, the socket sends.
  HookLog log;
  TUDPBlockSocket rx, tx;
  log.attach(tx);
  rx.Bind("0.0.0.0", "5008");
  tx.Connect(kHost, "5008");
  // The remote side is set before this bind fails, and the later send relies on it: the failure
  // must leave the destination and the socket usable.
  tx.Bind("255.255.255.255", "5008");
  // No particular error is pinned, only that there is one. Port 5008 is also held by `rx`, so the
  // address is not the only possible cause.
  EXPECT_NE(tx.LastError(), 0);
  EXPECT_TRUE(log.has(HookReason::HR_Bind, "255.255.255.255:5008"));
  tx.ResetLastError();
  EXPECT_EQ(tx.SendString("data"), 4);
  EXPECT_EQ(rx.RecvPacket(2000), "data");
}

TEST(UdpSocket, RemoteAddressFromAddressOrName) {
  TUDPBlockSocket s;
  EXPECT_EQ(s.RemoteAddress(), "");
  EXPECT_EQ(s.RemotePort(), 0);
  s.Connect(kHost, "4805");
  EXPECT_EQ(s.RemoteAddress(), kHost);
  EXPECT_EQ(s.RemotePort(), 4805);
  // A second Connect replaces the first destination. The name is resolved on the way, so
  // RemoteAddress() gives the numeric address and not the text passed in.
  s.Connect("tlhost", "4806");
  EXPECT_EQ(s.LastError(), 0);
  EXPECT_EQ(s.RemoteAddress(), kHost);
  EXPECT_EQ(s.RemotePort(), 4806);
}

TEST(UdpSocket, ANameThatDoesNotResolveLeavesAnError) {
  HookLog log;
  TUDPBlockSocket s;
  log.attach(s);
  s.Connect("no such host", "4800");
  // Resolver codes are negative with glibc while errno values are positive, so the sign tells the
  // two kinds apart in LastError().
  EXPECT_LT(s.LastError(), 0); // a resolver error
  EXPECT_NE(s.LastErrorDesc(), "");
  EXPECT_TRUE(log.has(HookReason::HR_Error));
  EXPECT_EQ(s.RemoteAddress(), "");
  s.ResetLastError();
  EXPECT_EQ(s.SendString("lost"), 0);
  // With the old error cleared, this one comes from the send itself and shows that the failed
  // Connect left no destination behind.
  EXPECT_EQ(s.LastError(), EDESTADDRREQ);
}

struct BadPort {
  // Becomes part of the test's name, so it must be unique and made of letters, digits or
  // underscores.
  const char *name;
  const char *port;
};

class PortText : public testing::TestWithParam<BadPort> {};

// Bind and Connect must both turn down the same text. The reset between them ensures that the
// second EINVAL is Connect's own, and the valid host must not be kept when only the port is bad.
TEST_P(PortText, IsRefused) {
  TUDPBlockSocket s;
  s.Bind("0.0.0.0", GetParam().port);
  EXPECT_EQ(s.LastError(), EINVAL);
  s.ResetLastError();
  s.Connect(kHost, GetParam().port);
  EXPECT_EQ(s.LastError(), EINVAL);
  EXPECT_EQ(s.RemoteAddress(), "");
}

// 65536 is one past the highest port, and 99999999999 does not fit in 32 bits. "48x", "+80" and "
// 80" are texts that strtol would take at least in part, so the port has to be checked more
// strictly than that.
INSTANTIATE_TEST_SUITE_P(UdpSocket, PortText,
                         testing::Values(BadPort{"Empty", ""}, BadPort{"Letters", "48x"},
                                         BadPort{"Negative", "-1"}, BadPort{"Signed", "+80"},
                                         BadPort{"Blank", " 80"}, BadPort{"TooLarge", "65536"},
                                         BadPort{"Huge", "99999999999"}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(UdpSocket, HostNameResolvesToTheHostsAddress) {
  EXPECT_EQ(TUDPBlockSocket::LocalName(), "tlhost");
  TUDPBlockSocket s;
  EXPECT_EQ(s.ResolveName(TUDPBlockSocket::LocalName()), std::vector<std::string>{kHost});
  EXPECT_EQ(s.LastError(), 0);
  // The comparison is with the whole list, so an IPv6 address for localhost, or the same address
  // twice, would fail it.
  EXPECT_EQ(s.ResolveName("localhost"), std::vector<std::string>{"127.0.0.1"});
  EXPECT_TRUE(s.ResolveName("no such host").empty());
  EXPECT_NE(s.LastError(), 0);
  // The same without a socket.
  EXPECT_EQ(TUDPBlockSocket::LookupName(TUDPBlockSocket::LocalName()),
            std::vector<std::string>{kHost});
  EXPECT_EQ(TUDPBlockSocket::LookupName("localhost"), std::vector<std::string>{"127.0.0.1"});
  // The static lookup has no socket to keep an error in; a failure shows only as an empty list.
  EXPECT_TRUE(TUDPBlockSocket::LookupName("no such host").empty());
}

} // namespace
