// The fixture of the peer manager's tests: a relay window on a simulated host with scripted peers
// beside it, and small helpers to look at what it shows and queues.
#pragma once

#include "core/ulflib.h"

#include "relay/ucontrol.h"
#include "relay/uforward.h"
#include "relay/uthreadin.h"
#include "relay/utide.h"

#include "tests/relay/peers.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace testmanager {

using testpeers::fillInputs;
using testpeers::kHost;
using testpeers::LocalStream;
using testpeers::Peer;
using testpeers::peerAddress;
using testtransport::logHas;
using testtransport::offerHeader;
using testtransport::waitUntil;

// The header of the local stream eeg that the relay offers: 9 values per record.
inline const std::string kEeg = testpeers::streamHeader("eeg", 9);

inline std::vector<std::string> items(const QComboBox *box) {
  std::vector<std::string> out;
  for (int i = 0; i < box->count(); ++i)
    out.push_back(box->itemText(i).toStdString());
  return out;
}

inline std::string image(const dataformat::TDataArray &rec) {
  return std::string(reinterpret_cast<const char *>(&rec),
                     dataformat::storedImageBytes(rec.NITEMS));
}

// The bytes waiting in the receive queue of this host's UDP socket on PORT, as the kernel shows
// them; -1 when no socket is bound there.
inline long queuedAt(uint16_t port) {
  std::ifstream table("/proc/thread-self/net/udp");
  std::string line;
  std::getline(table, line); // the column names
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues;
    fields >> slot >> local >> remote >> state >> queues;
    if (std::stoul(local.substr(local.find(':') + 1), nullptr, 16) == port)
      return std::stol(queues.substr(queues.find(':') + 1), nullptr, 16);
  }
  return -1;
}

// Waits, with the event loop NOT running, until COND holds; false after 3 s.
inline bool waitHeld(const std::function<bool()> &cond) {
  for (int i = 0; i < 300 && !cond(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return cond();
}

class ManagerTest : public testpeers::PeerTest {
protected:
  void TearDown() override {
    PeerTest::TearDown();
    for (const char *f : {"/tmp/in.xml", "/tmp/emg1.xml", "/tmp/emg2.xml"}) {
      std::error_code ignored;
      std::filesystem::remove(f, ignored);
    }
  }

  ucontrol::TUdpManager &manager() { return *ucontrol::UDPMANAGER; }

  // "Apply" as the user gives it: the buffer file in the send box, the target in the address box.
  void apply(const std::string &bufferFile, const std::string &target) {
    form->cbMMFs->setEditText(QString::fromStdString(bufferFile));
    form->cbIps->setEditText(QString::fromStdString(target));
    form->Button5Click();
  }

  // PEER offers the header of NAME and gets the relay's port reply, which it returns.
  std::string acceptedOffer(Peer &peer, const std::string &name) {
    peer.toRelay(offerHeader(name));
    const auto reply = peer.awaitControl();
    EXPECT_TRUE(reply.has_value()) << "no port reply to the offer of " << name;
    return reply.value_or("");
  }
};

} // namespace testmanager
