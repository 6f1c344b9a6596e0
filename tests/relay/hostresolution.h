// The simulated host's name resolution for one test: its hosts file and host name, restored at
// the end. Refuses to touch anything outside the simulated host (tests/e2e/netns-run), whose
// /etc/hosts is a file of its own private /tmp.
#pragma once

#include "platform/udpsocket.h"

#include <unistd.h>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

namespace testhosts {

inline const std::string kHost = "10.77.0.1";
inline const std::string kHostName = "tlhost";
// As Debian's installer maps the host name when it knows no fixed address.
inline const std::string kDebianHosts = "127.0.0.1 localhost\n127.0.1.1 " + kHostName + "\n";

class HostResolution {
public:
  HostResolution(const std::string &hosts, const std::string &name) {
    std::ifstream in("/etc/hosts");
    std::stringstream text;
    text << in.rdbuf();
    original_ = text.str();
    if (platform::TUDPBlockSocket::LocalName() != kHostName ||
        original_.find(kHost + " " + kHostName) == std::string::npos)
      throw std::runtime_error("not in the simulated host");
    std::ofstream("/etc/hosts") << hosts;
    if (sethostname(name.data(), name.size()) != 0)
      throw std::runtime_error("cannot rename the simulated host");
  }
  ~HostResolution() {
    std::ofstream("/etc/hosts") << original_;
    sethostname(kHostName.data(), kHostName.size());
  }
  HostResolution(const HostResolution &) = delete;
  HostResolution &operator=(const HostResolution &) = delete;

private:
  std::string original_;
};

} // namespace testhosts
