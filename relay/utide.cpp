#include "relay/utide.h"

#include "core/ulflib.h"
#include "core/ustream.h"
#include "core/usyncstream.h"
#include "core/uxmlutils.h"

#include "platform/application.h"
#include "platform/convert.h"
#include "platform/dragdrop.h"
#include "platform/files.h"
#include "platform/placement.h"
#include "platform/qtext.h"

#include "relay/uannounce.h"
#include "relay/uforward.h"
#include "relay/urelaybase.h"
#include "relay/uthreadin.h"

#include <QDropEvent>
#include <QMimeData>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <limits>
#include <stdexcept>
#include <thread>
#include <utility>

// Outside every namespace, as the resource system wants it.
static void registerResources() { Q_INIT_RESOURCE(tidelink); }

namespace utide {

TForm2 *FORM2 = nullptr;
dataformat::LFHANDLE HRLF = nullptr;
dataformat::LFHANDLE HWLF = nullptr;
uthreadin::TUdpInThread *INUDP = nullptr;
std::string SDRAG;

namespace {

constexpr int kWindowLeft = 700;
constexpr int kWindowTop = 195;
// The hub stream of the buffer directory.
constexpr char kHubStream[] = "Lumenflow";
constexpr auto kRequestPause = std::chrono::milliseconds(1); // after a send request
// The manual listener's stream name and rate.
constexpr char kListenerName[] = "incoming";
constexpr uint16_t kListenerRate = 100;
constexpr int32_t kPortMax = 65535;

// Sends what the status ticks give it through UDPL, and their peer announcements through UDPOUT;
// lives from FormCreate, after the senders, to FormDestroy, before the farewell.
std::unique_ptr<uannounce::TAnnounceThread> announcer;

// Deletes the buffer files of DIR that no running program holds any more; a file in use, a
// directory or anything else is left alone, and a deletion that fails is ignored.
void sweepLeftOvers(const std::string &dir) {
  const auto listing = platform::files::listBySuffix(dir, ustatus::kBufferSuffix,
                                                     std::numeric_limits<std::size_t>::max());
  for (const std::string &name : listing.names)
    platform::files::deleteIfLeftOver(dir + name);
}

// A log line as it is shown: control characters become their visible symbols (U+2400 on), other
// line breaks the replacement character, so that one call is always one line.
QString loggable(const std::string &text) {
  QString line = QString::fromUtf8(text);
  for (QChar &c : line) {
    const char16_t u = c.unicode();
    if (u < 0x20)
      c = QChar(char16_t(0x2400 + u));
    else if (u == 0x7f)
      c = QChar(char16_t(0x2421));
    else if (c.category() == QChar::Other_Control || c.category() == QChar::Separator_Line ||
             c.category() == QChar::Separator_Paragraph)
      c = QChar(QChar::ReplacementCharacter);
  }
  return line;
}

using platform::qt;

// Selects the item of SLOT (1 to 15) in GROUP, or no item for slot 0; the groups show slots 1 to
// 10 only, so a later slot leaves the selection as it is.
void selectSlot(RadioGroup *group, int32_t slot) {
  const int32_t index = slot - 1;
  if (index >= -1 && index < RadioGroup::kItems)
    group->setItemIndex(index);
}

// A bar of maximum 4096 at VALUE, held to its range as the layout's bars were.
void setBar(QProgressBar *bar, int32_t value) {
  bar->setValue(std::clamp(value, bar->minimum(), bar->maximum()));
}

} // namespace

void appendItem(QComboBox *box, const std::string &text) {
  const int index = box->currentIndex();
  const QString shown = box->currentText();
  box->addItem(qt(text));
  if (index == -1) {
    box->setCurrentIndex(-1);
    box->setEditText(shown);
  }
}

TForm2::TForm2(QWidget *parent)
    : QWidget(parent), Timer1(new QTimer(this)), Timer2(new QTimer(this)),
      TimerLF(new QTimer(this)) {
  setupUi(this);
  Timer1->setInterval(100);
  Timer2->setInterval(50);
  TimerLF->setInterval(25);
  // As when the program creates its main window: the other modules reach it from FormCreate on.
  FORM2 = this;
  urelayview::setView(this);
  wire();
  FormCreate();
  // Once FormCreate has given it the height it opens with.
  platform::placeOnScreen(*this, {kWindowLeft, kWindowTop});
}

void TForm2::wire() {
  connect(ToggleBox1, &QPushButton::toggled, this,
          platform::guarded([this](bool) { ToggleBox1Change(); }));
  using Handler = void (TForm2::*)();
  const std::pair<QTimer *, Handler> timers[] = {{Timer1, &TForm2::Timer1Timer},
                                                 {Timer2, &TForm2::Timer2Timer},
                                                 {TimerLF, &TForm2::TimerLFTimer}};
  platform::connectHandlers(this, &QTimer::timeout, timers);
  const std::pair<QPushButton *, Handler> buttons[] = {{Button1, &TForm2::Button1Click},
                                                       {Button5, &TForm2::Button5Click},
                                                       {BitBtn1, &TForm2::BitBtn1Click}};
  platform::connectHandlers(this, &QPushButton::clicked, buttons);
  connect(rgForw, &RadioGroup::itemClicked, this,
          platform::guarded([this](int) { rgForwClick(); }));
  connect(rgUdpIn, &RadioGroup::itemClicked, this,
          platform::guarded([this](int) { rgUdpInClick(); }));

  // Drags start from the local stream list and end on the hub list. The list's own drag never
  // starts: a move far enough with the button down drags the selection, as a list that drags
  // automatically does, carrying the item's text.
  auto *drags = new platform::DragDrop(
      this, Qt::CopyAction,
      {[this](QWidget *) {
         lbLocStrmStartDrag();
         auto *data = new QMimeData;
         const QList<QListWidgetItem *> selected = lbLocStrm->selectedItems();
         data->setText(selected.isEmpty() ? QString() : selected.first()->text());
         return data;
       },
       [this](const QDropEvent &event, QWidget *) {
         bool accept = false;
         lbLumenflowDragOver(event.source(), accept);
         return accept;
       },
       [this](QWidget *) { lbLumenflowDragDrop(); }});
  drags->addSource(lbLocStrm);
  drags->addTarget(lbLumenflow);
}

TForm2::~TForm2() {
  FormDestroy();
  if (FORM2 == this)
    FORM2 = nullptr;
  if (urelayview::VIEW() == this)
    urelayview::setView(nullptr);
}

void TForm2::FormCreate() {
  const std::string dir = urelaybase::DATAPATH();
  sweepLeftOvers(dir);

  // A hub buffer file that survived the sweep belongs to a running program, which hosts the hub.
  bool hub = !ustream::streamExists(dir + kHubStream);
  if (hub) {
    const std::string stream = dir + kHubStream;
    HRLF = ulflib::DS_OPENREAD(stream.c_str());
    HWLF = HRLF ? ulflib::DS_WRHANDLE(HRLF) : nullptr;
    hub = HRLF != nullptr;
    if (!hub)
      SHOWMSG("No hub: the stream " + stream + " cannot be opened");
  }
  gbLumenflow->setVisible(hub);
  Memo1->resize(hub ? gbLumenflow->x() - Memo1->x() : rgForw->width(), Memo1->height());

  // The peer manager, suspended, before the control sockets.
  ucontrol::UDPMANAGER = new ucontrol::TUdpManager;

  ucontrol::makeControlSockets();
  announcer = std::make_unique<uannounce::TAnnounceThread>(*ucontrol::UDPL, *ucontrol::UDPOUT);
  announcer->Start();
  Timer1->start();
  // Before the discovery message, whose echo it receives.
  ucontrol::UDPMANAGER->Start();

  ucontrol::UDPOUT->SENDSTRING(std::string(ucontrol::kMsgDiscovery));
  Label1->clear();
  ToggleBox1Change();
}

void TForm2::FormDestroy() {
  // The last tick's announcements go out before the farewell, never after it.
  if (announcer) {
    announcer->STOP();
    announcer.reset();
  }
  // The manager ends before the farewell, so that nothing of it leaves after "x": the message
  // it holds is carried out during the wait, like the hand-offs of every other worker, and a
  // slot that message opens is stopped below with the others.
  if (ucontrol::TUdpManager *manager = ucontrol::UDPMANAGER) {
    manager->EXIT.store(true);
    manager->WaitForServingAll();
    ucontrol::UDPMANAGER = nullptr;
    delete manager;
  }
  if (ucontrol::UDPOUT)
    ucontrol::UDPOUT->SENDSTRING(std::string(ucontrol::kMsgFarewell));
  uforward::FREEALLUDPS();
  uthreadin::FREELISTENERS();

  ucontrol::freeControlSockets();
}

void TForm2::ToggleBox1Change() {
  const int height = ToggleBox1->isChecked() ? Memo1->y() + Memo1->height() + 4 : Memo1->y() - 1;
  resize(width(), height);
}

void TForm2::SHOWMSG(const std::string &text) { Memo1->appendPlainText(loggable(text)); }

std::string TForm2::bufferDir() const { return edBufferDir->text().toStdString(); }

void TForm2::setStatusText(const std::string &text) { FSTATUSTEXT = text; }

void TForm2::selectInputSlot(int32_t slot) { selectSlot(rgUdpIn, slot); }

void TForm2::selectForwardSlot(int32_t slot) { selectSlot(rgForw, slot); }

void TForm2::ownEchoCame() { Timer2->start(); }

void TForm2::peerAdded(const std::string &address) { appendItem(cbIps, address); }

int32_t TForm2::selectedInput() const { return rgUdpIn->itemIndex() + 1; }

int32_t TForm2::selectedForward() const { return rgForw->itemIndex() + 1; }

void TForm2::showClock(uint32_t ms) { Label8->setText(QString::number(ms)); }

void TForm2::showStreams(const std::vector<std::string> &names) {
  cbMMFs->clear();
  cbMMFs->clearEditText();
  lbLocStrm->clear();
  for (const std::string &name : names) {
    appendItem(cbMMFs, name);
    lbLocStrm->addItem(qt(name));
  }
}

void TForm2::showInputsTaken(int32_t count) {
  placeCover(Memo3, rgUdpIn, count);
  rgUdpInClick();
}

void TForm2::showForwardsTaken(int32_t count) {
  placeCover(Memo2, rgForw, count);
  rgForwClick();
}

void TForm2::showInput(const std::optional<ustatus::TInputFigures> &figures) {
  if (!figures) {
    lbRecvBuf->clear();
    setBar(ProgressBar2, 0);
    return;
  }
  lbRecvBuf->setText(QString::number(figures->NRECV));
  setBar(ProgressBar2, figures->POSWR);
  Label1->setText(QString::number(figures->D0));
}

void TForm2::showForward(const std::optional<ustatus::TForwardFigures> &figures) {
  if (!figures) {
    lbIpPort->clear();
    setBar(ProgressBar1, 0);
    return;
  }
  lbIpPort->setText(QString::number(figures->NSAMPLES));
  setBar(ProgressBar1, figures->POS);
}

void TForm2::placeCover(QWidget *cover, const RadioGroup *group, int32_t occupied) {
  const ustatus::TCover place = ustatus::coverOf(group->width(), RadioGroup::kItems, occupied);
  cover->setGeometry(place.left, cover->y(), place.width, cover->height());
}

// The tick's datagrams go out after it, in their order, spaced by their pauses.
void TForm2::Timer1Timer() { announcer->SEND(tick(*this)); }

void TForm2::Timer2Timer() {
  Timer2->stop();
  if (ucontrol::IPLIST.empty() || !ucontrol::UDPMANAGER)
    return;
  // A host name that maps to a loopback address: the echo's sender is the address peers see.
  if (ucontrol::isLoopback(ucontrol::IPLIST[0]))
    ucontrol::IPLIST[0] = ucontrol::SETIP;
  std::string s;
  for (const std::string &address : ucontrol::IPLIST) {
    s += "  ";
    s += address;
    ucontrol::UDPMANAGER->ADDIP(address);
  }
  setWindowTitle(windowTitle() + QStringLiteral(": ") + qt(s));
  ucontrol::MYIP = ucontrol::IPLIST[0];
}

void TForm2::Button1Click() {
  const std::string text = edListen->text().toStdString();
  const int32_t port = platform::StrToInt(text);
  if (port < 1 || port > kPortMax)
    throw platform::ConvertError("'" + text + "' is not a port from 1 to 65535");
  try {
    INUDP =
        new uthreadin::TUdpInThread(kListenerName, kListenerRate, "", static_cast<uint16_t>(port));
  } catch (const uthreadin::StreamTaken &refused) {
    SHOWMSG(std::string("Listen refused: ") + refused.what());
    return;
  }
  FSTATUSTEXT = "listening to port " + std::to_string(port);
  SHOWMSG(FSTATUSTEXT);
}

void TForm2::Button5Click() {
  uforward::SMMF = urelaybase::streamOf(cbMMFs->currentText().toStdString());
  ucontrol::UDPOUT->SENDSTRING(ucontrol::sendRequestText(
      ucontrol::MYIP, cbIps->currentText().toStdString(), uforward::SMMF));
  std::this_thread::sleep_for(kRequestPause);
}

void TForm2::rgForwClick() {
  const auto *forward = uforward::occupiedForward(selectedForward());
  if (!forward) {
    rgForw->setTitle(QStringLiteral("Data out:"));
    return;
  }
  const platform::TUDPBlockSocket &sender = *forward->UDPOUT->SOCK;
  // In one pass: a stream name from a peer may hold a "%".
  rgForw->setTitle(QStringLiteral("Data out: %1 -> %2:%3")
                       .arg(qt(forward->SSTREAM), qt(sender.RemoteAddress()),
                            QString::number(sender.RemotePort())));
}

void TForm2::rgUdpInClick() {
  if (const auto *input = uforward::occupiedInput(selectedInput()))
    rgUdpIn->setTitle(QStringLiteral("Data in: port %1 -> %2")
                          .arg(QString::number(input->PORTIN), qt(input->SBUF)));
  else
    rgUdpIn->setTitle(QStringLiteral("Data in: "));
}

void TForm2::UPDATEIPLIST() {
  cbIps->clear();
  cbIps->clearEditText();
  if (!ucontrol::UDPMANAGER)
    return;
  for (int32_t i = 0; i < ucontrol::NCONN && i < ucontrol::TUdpManager::kMaxPeers; ++i)
    appendItem(cbIps, ucontrol::UDPMANAGER->SIPS[static_cast<std::size_t>(i)]);
}

void TForm2::lbLocStrmStartDrag() {
  const QList<QListWidgetItem *> selected = lbLocStrm->selectedItems();
  if (!selected.isEmpty())
    SDRAG = selected.first()->text().toStdString();
  setWindowTitle(QStringLiteral("StartDrag"));
}

void TForm2::TimerLFTimer() {
  setBar(ProgressBar3, static_cast<int32_t>(ulflib::DS_WRITEPOS(HWLF)));
  usyncstream::SYNCSTREAMDATA(lbLumenflowHandles, UpDown1->value(), HWLF);
}

QIcon mainIcon() { return platform::applicationIcon(QStringLiteral(":/tidelink/tidelink-%1.png")); }

void initialization() {
  registerResources();
  FORM2 = nullptr;
  HRLF = nullptr;
  HWLF = nullptr;
  INUDP = nullptr;
  SDRAG.clear();
}

void finalization() { SDRAG.clear(); }

} // namespace utide
