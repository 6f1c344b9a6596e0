// The peer manager's lookup of a send request's target through a slow name server: the simulated
// host's resolver asks a name server on the peer host, which this test answers by hand.
#include "core/ulflib.h"

#include "relay/ucontrol.h"
#include "relay/uforward.h"
#include "relay/uthreadin.h"

#include "tests/relay/manager_fixture.h"

#include <QLabel>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <sys/mount.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

namespace {

using namespace testmanager;

// The simulated host's resolver for one test: TEXT as its resolv.conf, bound over the file in
// this test's own mount namespace (tests/e2e/netns-run makes it private) and unbound at the end.
class ResolverConf {
public:
  explicit ResolverConf(const std::string &text) {
    if (platform::TUDPBlockSocket::LocalName() != "tlhost")
      throw std::runtime_error("not in the simulated host");
    std::ofstream(kFile) << text;
    if (mount(kFile, kTarget, nullptr, MS_BIND, nullptr) != 0)
      throw std::runtime_error("cannot bind a resolv.conf");
  }
  ~ResolverConf() {
    umount2(kTarget, 0);
    std::remove(kFile);
  }
  ResolverConf(const ResolverConf &) = delete;
  ResolverConf &operator=(const ResolverConf &) = delete;

private:
  static constexpr const char *kFile = "/tmp/resolv.conf";
  static constexpr const char *kTarget = "/etc/resolv.conf";
};

// A name server on the peer host, at peer address N port 53, that answers only when the test
// tells it to.
class NameServer {
public:
  explicit NameServer(int n) : peer_(n), socket_(peer_.listenOn(53)) {}
  const std::string &address() const { return peer_.address(); }

  // The next query waiting; empty when none waits.
  std::string query() {
    std::string got = socket_->RecvPacket(0);
    socket_->ResetLastError();
    return got;
  }
  // Answers QUERY to where it came from: a question for an IPv4 address with the one record
  // ADDRESS, any other question with no record.
  void answer(const std::string &query, const std::string &address) {
    constexpr std::size_t kHeader = 12;
    std::size_t end = kHeader; // past the question's name, type and class
    while (end < query.size() && query[end] != 0)
      end += static_cast<unsigned char>(query[end]) + 1u;
    end += 5;
    if (query.size() < end)
      throw std::runtime_error("not a query");
    const bool a = query[end - 4] == 0 && query[end - 3] == 1;
    std::string reply = query.substr(0, 2); // its id
    reply += std::string("\x81\x80\0\x01\0", 5) + (a ? '\x01' : '\0') + std::string(4, '\0');
    reply += query.substr(kHeader, end - kHeader); // its question
    if (a) {
      // The name of the question, type A, class IN, 60 s, 4 bytes.
      reply += std::string("\xc0\x0c\0\x01\0\x01\0\0\0\x3c\0\x04", 12);
      in_addr ip{};
      inet_pton(AF_INET, address.c_str(), &ip);
      reply.append(reinterpret_cast<const char *>(&ip), 4);
    }
    socket_->Connect(socket_->SenderAddress(), std::to_string(socket_->SenderPort()));
    socket_->SendString(reply);
  }

private:
  Peer peer_;
  std::unique_ptr<platform::TUDPBlockSocket> socket_;
};

// The resolver asks the name server of the peer host, once, and gives up after 20 s: far longer
// than the test needs to see the window go on and to answer.
class SlowNameServerTest : public ManagerTest {
protected:
  void SetUp() override {
    ManagerTest::SetUp();
    names = std::make_unique<NameServer>(5);
    resolver = std::make_unique<ResolverConf>("nameserver " + names->address() +
                                              "\noptions timeout:20 attempts:1\n");
  }
  void TearDown() override {
    resolver.reset();
    names.reset();
    ManagerTest::TearDown();
  }

  std::unique_ptr<NameServer> names;
  std::unique_ptr<ResolverConf> resolver;
};

// While the name server keeps the lookup of the target waiting, the window's timer ticks and a
// running input's records reach the bus; the offer leaves once the answer has come.
TEST_F(SlowNameServerTest, TheWindowAndTheInputsRunWhileTheTargetIsLookedUp) {
  fillInputs(1);
  const uthreadin::TUdpInThread *input = uforward::UDPINS[1];
  void *reader = ulflib::DS_OPENREAD(input->SBUF.c_str());
  ASSERT_NE(reader, nullptr);
  LocalStream eeg("/tmp/eeg", kEeg);
  Peer source(2), target(3);

  apply("eeg.#", "eegpeer.test");
  std::string query;
  ASSERT_TRUE(waitUntil([&] { return !(query = names->query()).empty(); })) << "no query came";
  const QString clock = form->Label8->text();
  source.toRelay(image(testtransport::record(5, 1)), static_cast<uint16_t>(input->PORTIN));
  EXPECT_TRUE(waitUntil([&] { return ulflib::DS_NODESTOREAD(reader) > 0; }));
  EXPECT_TRUE(waitUntil([&] { return form->Label8->text() != clock; }));
  EXPECT_EQ(ucontrol::MSGREDO, "");

  names->answer(query, peerAddress(3));
  std::optional<std::string> offer;
  ASSERT_TRUE(waitUntil([&] {
    for (std::string again = names->query(); !again.empty(); again = names->query())
      names->answer(again, peerAddress(3));
    offer = target.awaitControl(1);
    return offer.has_value();
  })) << "no offer came";
  EXPECT_EQ(*offer, kEeg);
  EXPECT_EQ(ucontrol::MSGREDO, "eeg");
  EXPECT_EQ(ucontrol::MSGREDOIP, peerAddress(3));
  ulflib::DS_CLOSEREAD(reader);
}

} // namespace
