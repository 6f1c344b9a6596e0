// A relay view without a window, for the tests of the relay's modules: it keeps what the modules
// show (log lines, status text, slot selections, own echoes, peers) and gives them the buffer
// directory the test chose. It is the current view while it exists.
#pragma once

#include "relay/urelayview.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace testrelayview {

class RecordingView : public urelayview::TRelayView {
public:
  explicit RecordingView(std::string dir = "/tmp/") : dir_(std::move(dir)) {
    urelayview::setView(this);
  }
  ~RecordingView() override { urelayview::setView(nullptr); }
  RecordingView(const RecordingView &) = delete;
  RecordingView &operator=(const RecordingView &) = delete;

  void SHOWMSG(const std::string &text) override { lines.push_back(text); }
  std::string bufferDir() const override { return dir_; }
  void setBufferDir(std::string dir) { dir_ = std::move(dir); }
  void setStatusText(const std::string &text) override { status = text; }
  void selectInputSlot(int32_t slot) override { inputSlot = slot; }
  void selectForwardSlot(int32_t slot) override { forwardSlot = slot; }
  void ownEchoCame() override { ++echoes; }
  void peerAdded(const std::string &address) override { peers.push_back(address); }
  void UPDATEIPLIST() override { ++peerListRefills; }

  // True when LINE is one of the lines logged.
  bool logged(const std::string &line) const {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }

  std::vector<std::string> lines;
  std::string status;
  int32_t inputSlot = -1;
  int32_t forwardSlot = -1;
  int echoes = 0;
  std::vector<std::string> peers;
  int peerListRefills = 0;

private:
  std::string dir_;
};

} // namespace testrelayview
