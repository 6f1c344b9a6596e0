#include "relay/uthreadin.h"

#include "core/ulflib.h"
#include "core/ustream.h"
#include "core/uxmlutils.h"

#include "platform/convert.h"
#include "platform/files.h"

#include <array>
#include <chrono>
#include <cstring>
#include <system_error>
#include <thread>

namespace uthreadin {

using urelaybase::CreateError;
using urelaybase::DATAPATH;
using urelaybase::isPlainName;
using urelaybase::showLine;
using urelaybase::UDPBASE;

std::vector<TUdpInThread *> LISTENERS;

namespace {

constexpr int kReceiveTimeoutMs = 10;
constexpr auto kIdlePause = std::chrono::milliseconds(1);
// Room for the datagrams of one stream while the user-interface thread is busy elsewhere for some
// tens of milliseconds (the system may grant less: net.core.rmem_max).
constexpr int kReceiveBufferBytes = 1 << 20;
// Datagrams handed to the user-interface thread at once at the most.
constexpr std::size_t kBatchDatagrams = 64;
// The inspection files of offers are written here whatever the buffer directory is.
const std::string kInspectionDir = "/tmp/";

// The inputs of this relay whose streams are open for writing, manual listeners included.
std::vector<const TUdpInThread *> OPENINPUTS;

// Refuses an input for the stream PATH that another writer writes. Readers (a recorder still
// reading what an ended input wrote) do not count: the input takes such a stream again.
void requireUntaken(const std::string &path) {
  for (const TUdpInThread *t : OPENINPUTS)
    if (t->SBUF == path)
      throw StreamTaken("this relay writes " + path + " already");
  if (ustream::hasWriter(path))
    throw StreamTaken("another program writes " + path);
}

// Writes DOC's indented form to PATH for the user to look at. A file that cannot be written is
// no reason to refuse the offer: the log says so and the offer goes on.
void writeInspection(const pugi::xml_document *doc, const std::string &path) {
  try {
    uxmlutils::WRITEXMLFILE(doc, path);
  } catch (const std::system_error &e) {
    showLine(path + " not written: " + e.code().message());
  }
}

// The low 16 bits of the header's rate, as the bus takes it.
uint16_t rateOf(const pugi::xml_document *doc) {
  const std::string text = uxmlutils::GETNODEATTRIBUTE(doc, "", "sampling_rate");
  try {
    return static_cast<uint16_t>(platform::StrToInt(text));
  } catch (const platform::ConvertError &) {
    throw CreateError("its \"sampling_rate\" is not a number: '" + text + "'");
  }
}

std::string slotSuffix(uint16_t Port) {
  return std::to_string(static_cast<int32_t>(Port) - static_cast<int32_t>(UDPBASE));
}

// Port 0 would bind any free port, one that no peer is told of.
void requirePort(uint16_t Port) {
  if (Port == 0)
    throw CreateError("an input needs a port from 1 to 65535");
}

} // namespace

TUdpInThread::TUdpInThread(const std::string &Name, uint16_t Rate, const std::string &IP,
                           uint16_t Port) {
  requirePort(Port);
  SIP = IP;
  SBUF = DATAPATH() + Name + slotSuffix(Port);
  requireUntaken(SBUF);
  LISTENERS.reserve(LISTENERS.size() + 1); // so that holding it cannot fail once it runs
  open(Rate, Port, {});
  LISTENERS.push_back(this);
}

TUdpInThread::TUdpInThread(const std::string &Header, const std::string &IP, uint16_t Port) {
  requirePort(Port);
  const std::unique_ptr<pugi::xml_document> doc = uxmlutils::STRTOXML(Header);
  writeInspection(doc.get(), kInspectionDir + "in.xml");
  const uint16_t Rate = rateOf(doc.get());
  std::string Name = uxmlutils::GETNODEATTRIBUTE(doc.get(), "stream", "name");
  if (!isPlainName(Name))
    throw CreateError("its stream name is not a plain file name: '" + Name + "'");
  // The compact header must fit the header area with its zero byte; made before anything exists.
  std::array<char, DS_HEADER_AREA_SIZE> compact;
  const int32_t length = uxmlutils::XMLTOSTR(doc.get(), compact.data(), compact.size());
  SIP = IP;
  Name += slotSuffix(Port);
  SBUF = DATAPATH() + Name;
  requireUntaken(SBUF);
  open(Rate, Port, std::string_view(compact.data(), static_cast<std::size_t>(length)));
  writeInspection(doc.get(), kInspectionDir + Name + ".xml");
}

void TUdpInThread::open(uint16_t Rate, uint16_t Port, std::string_view header) {
  SOCK = std::make_unique<platform::TUDPBlockSocket>();
  SOCK->SetRecvBufferSize(kReceiveBufferBytes);
  SOCK->ResetLastError(); // a smaller buffer is no reason to refuse; the bind below decides
  SOCK->SetStatusHook([this](platform::HookReason r, const std::string &v) { ONSTATUS(r, v); });
  SOCK->Bind("0.0.0.0", std::to_string(Port));
  if (SOCK->LastError() != 0) {
    const std::string why = SOCK->LastErrorDesc();
    closeSocket();
    throw CreateError("cannot listen to port " + std::to_string(Port) + ": " + why);
  }
  HW = ulflib::DS_OPENWRITE(SBUF.c_str(), 0, Rate);
  if (!HW) {
    closeSocket();
    throw CreateError("the stream " + SBUF +
                      " cannot be opened for writing: " + ustream::whyNotOpened(SBUF));
  }
  if (!header.empty()) {
    char *area = ulflib::DS_GETXMLPTR(HW);
    std::memcpy(area, header.data(), header.size());
    area[header.size()] = '\0';
  }
  PORTIN = Port;
  batch_.reserve(kBatchDatagrams);
  EXIT.store(0);
  OPENINPUTS.reserve(OPENINPUTS.size() + 1); // so that holding it cannot fail once it runs
  try {
    Start();
  } catch (...) {
    closeSocket();
    ulflib::DS_CLOSEWRITE(HW);
    platform::files::deleteIfLeftOver(SBUF + ".#");
    throw;
  }
  OPENINPUTS.push_back(this);
}

void TUdpInThread::closeSocket() {
  SOCK->SetStatusHook({});
  SOCK.reset();
}

TUdpInThread::~TUdpInThread() {
  closeSocket();
  std::erase(OPENINPUTS, this);
  ulflib::DS_CLOSEWRITE(HW);
  // Unless a reader still holds it, the stream goes with its input: peers that keep coming with
  // new names must not fill the buffer directory.
  platform::files::deleteIfLeftOver(SBUF + ".#");
  showLine(SBUF + "closed.");
}

void TUdpInThread::EXECUTE() {
  while (!Terminated() && EXIT.load() == 0) {
    if (!receive(kReceiveTimeoutMs)) {
      std::this_thread::sleep_for(kIdlePause);
      continue;
    }
    // What has arrived meanwhile goes along with the same hand-off: a hand-off costs two thread
    // wake-ups, which would otherwise bound the records per second of the whole relay.
    while (batch_.size() < kBatchDatagrams && receive(0)) {
    }
    if (!batch_.empty())
      Synchronize(process_);
  }
}

bool TUdpInThread::receive(int timeoutMs) {
  std::string datagram = SOCK->RecvPacket(timeoutMs);
  if (SOCK->LastError() != 0 || datagram.empty()) {
    SOCK->ResetLastError();
    return false;
  }
  if (SIP.empty() || SOCK->SenderAddress() == SIP)
    batch_.push_back(std::move(datagram));
  return true;
}

void TUdpInThread::PROCESSDATA() {
  for (std::string &datagram : batch_) {
    DATA = std::move(datagram);
    TAKE(DATA);
  }
  batch_.clear();
}

void TUdpInThread::ONSTATUS(platform::HookReason Reason, const std::string &Value) {
  switch (Reason) {
  case platform::HookReason::HR_Bind:
    Synchronize([&] { showLine("in:bind " + Value); });
    break;
  case platform::HookReason::HR_SocketClose:
    Synchronize([&] { showLine("in:close " + Value); });
    break;
  case platform::HookReason::HR_Error:
    break;
  }
}

void FREELISTENERS() {
  while (!LISTENERS.empty()) {
    TUdpInThread *t = LISTENERS.back();
    LISTENERS.pop_back();
    t->EXIT.store(1);
    t->WaitFor();
    delete t;
  }
}

} // namespace uthreadin
