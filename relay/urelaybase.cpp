#include "relay/urelaybase.h"

#include "relay/urelayview.h"

#include <string_view>

namespace urelaybase {

std::string DATAPATH() {
  const urelayview::TRelayView *view = urelayview::VIEW();
  if (!view)
    throw std::logic_error("the buffer directory needs the relay window");
  return view->bufferDir();
}

bool isPlainName(const std::string &name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string_view("/\0", 2)) == std::string::npos;
}

std::string streamOf(const std::string &bufferFile) {
  return bufferFile.size() >= 2 ? bufferFile.substr(0, bufferFile.size() - 2) : std::string();
}

void showLine(const std::string &text) {
  if (urelayview::TRelayView *view = urelayview::VIEW())
    view->SHOWMSG(text);
}

} // namespace urelaybase
