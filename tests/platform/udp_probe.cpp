// A small UDP tool for tests with simulated hosts, built on the platform socket.
//   udp_probe recv PORT TIMEOUT_MS           one datagram on PORT: prints "from ADDRESS TEXT"
//   udp_probe echo PORT TIMEOUT_MS           likewise, and sends the text back to its sender
//   udp_probe send ADDRESS PORT TEXT         one datagram (broadcasts allowed)
//   udp_probe ask ADDRESS PORT TEXT TIMEOUT_MS   sends, then prints the answer as recv does
// recv and echo print "ready" once bound. Exit status 0, 1 when nothing came or a send failed,
// 2 for bad arguments.
#include "platform/convert.h"
#include "platform/udpsocket.h"

#include <cstdio>
#include <string>

namespace {

using platform::TUDPBlockSocket;

int usage() {
  std::fputs("usage: udp_probe recv|echo PORT TIMEOUT_MS | send ADDRESS PORT TEXT |"
             " ask ADDRESS PORT TEXT TIMEOUT_MS\n",
             stderr);
  return 2;
}

bool failed(const TUDPBlockSocket &s, const char *what) {
  if (s.LastError() == 0)
    return false;
  std::fprintf(stderr, "udp_probe: %s: %s\n", what, s.LastErrorDesc().c_str());
  return true;
}

// Waits for one datagram into TEXT and prints it; false when none came.
bool receive(TUDPBlockSocket &s, int timeoutMs, std::string &text) {
  text = s.RecvPacket(timeoutMs);
  if (failed(s, "receive"))
    return false;
  std::printf("from %s %s\n", s.SenderAddress().c_str(), text.c_str());
  std::fflush(stdout);
  return true;
}

bool send(TUDPBlockSocket &s, const std::string &address, const std::string &port,
          const std::string &text) {
  s.EnableBroadcast(true);
  s.Connect(address, port);
  s.SendString(text);
  return !failed(s, "send");
}

} // namespace

int main(int argc, char **argv) {
  if (argc < 2)
    return usage();
  const std::string mode = argv[1];
  try {
    TUDPBlockSocket s;
    if ((mode == "recv" || mode == "echo") && argc == 4) {
      s.Bind("0.0.0.0", argv[2]);
      if (failed(s, "bind"))
        return 1;
      std::puts("ready");
      std::fflush(stdout);
      std::string text;
      if (!receive(s, platform::StrToInt(argv[3]), text))
        return 1;
      if (mode == "echo")
        return send(s, s.SenderAddress(), std::to_string(s.SenderPort()), text) ? 0 : 1;
      return 0;
    }
    if (mode == "send" && argc == 5)
      return send(s, argv[2], argv[3], argv[4]) ? 0 : 1;
    if (mode == "ask" && argc == 6) {
      if (!send(s, argv[2], argv[3], argv[4]))
        return 1;
      std::string answer;
      return receive(s, platform::StrToInt(argv[5]), answer) ? 0 : 1;
    }
  } catch (const platform::ConvertError &e) {
    std::fprintf(stderr, "udp_probe: %s\n", e.what());
  }
  return usage();
}
