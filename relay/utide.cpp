#include "utide.h"

#include "application.h"
#include "files.h"
#include "uforward.h"
#include "ulflib.h"
#include "uthreadin.h"

#include <QTimer>

#include <filesystem>
#include <limits>

// Outside every namespace, as the resource system wants it.
static void registerResources() { Q_INIT_RESOURCE(tidelink); }

namespace utide {

TForm2 *FORM2 = nullptr;
std::unique_ptr<ucontrol::TUDPControlIn> UDPIN;
std::unique_ptr<ucontrol::TUDPControlOut> UDPOUT;
std::unique_ptr<ucontrol::TUDPControlOut> UDPL;
std::array<std::string, 101> DIRMMF;
dataformat::LFHANDLE HRLF = nullptr;
dataformat::LFHANDLE HWLF = nullptr;
uthreadin::TUdpInThread *INUDP = nullptr;
std::string SDRAG;

namespace {

constexpr int WINDOW_LEFT = 700;
constexpr int WINDOW_TOP = 195;
// The hub stream of the buffer directory, and its buffer file.
constexpr char HUBSTREAM[] = "Lumenflow";
constexpr char BUFFERSUFFIX[] = ".#";
// The monitor sender is made with the base port minus 3, so that it broadcasts to 4796.
constexpr int32_t MONITOR_SENDER_OFFSET = 3;

// Deletes the buffer files of DIR that no running program holds any more; a file in use, a
// directory or anything else is left alone, and a deletion that fails is ignored.
void sweepLeftOvers(const std::string &dir) {
  const auto listing =
      platform::files::listBySuffix(dir, BUFFERSUFFIX, std::numeric_limits<std::size_t>::max());
  for (const std::string &name : listing.names)
    platform::files::deleteIfLeftOver(dir + name);
}

bool entryExists(const std::string &path) {
  std::error_code ignored;
  return std::filesystem::symlink_status(path, ignored).type() !=
         std::filesystem::file_type::not_found;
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

} // namespace

TForm2::TForm2(QWidget *parent)
    : QWidget(parent), Timer1(new QTimer(this)), Timer2(new QTimer(this)),
      TimerLF(new QTimer(this)) {
  setupUi(this);
  move(WINDOW_LEFT, WINDOW_TOP);
  Timer1->setInterval(100);
  Timer2->setInterval(50);
  TimerLF->setInterval(25);
  // As when the program creates its main window: the other modules reach it from FormCreate on.
  FORM2 = this;
  connect(ToggleBox1, &QPushButton::toggled, this,
          platform::guarded([this](bool) { ToggleBox1Change(); }));
  FormCreate();
}

TForm2::~TForm2() {
  FormDestroy();
  if (FORM2 == this)
    FORM2 = nullptr;
}

void TForm2::FormCreate() {
  const std::string dir = uthreadin::DATAPATH();
  sweepLeftOvers(dir);

  // A hub buffer file that survived the sweep belongs to a running program, which hosts the hub.
  bool hub = !entryExists(dir + HUBSTREAM + BUFFERSUFFIX);
  if (hub) {
    const std::string stream = dir + HUBSTREAM;
    HRLF = ulflib::DS_OPENREAD(stream.c_str());
    HWLF = HRLF ? ulflib::DS_WRHANDLE(HRLF) : nullptr;
    hub = HRLF != nullptr;
    if (!hub)
      SHOWMSG("No hub: the stream " + stream + " cannot be opened");
  }
  gbLumenflow->setVisible(hub);
  Memo1->resize(hub ? gbLumenflow->x() - Memo1->x() : rgForw->width(), Memo1->height());

  // The peer manager is made here, suspended, before the control sockets (UDPMANAGER stays null
  // until the manager exists).

  // The receivers first: they learn the own addresses, which decide how the senders are made.
  UDPIN = std::make_unique<ucontrol::TUDPControlIn>(uthreadin::UDPBASE);
  UDPOUT = std::make_unique<ucontrol::TUDPControlOut>(uthreadin::UDPBASE);
  UDPL = std::make_unique<ucontrol::TUDPControlOut>(uthreadin::UDPBASE - MONITOR_SENDER_OFFSET);
  Timer1->start();

  // The peer manager is started here, before the discovery message, whose echo it receives.

  UDPOUT->SENDSTRING(std::string(ucontrol::MSG_DISCOVERY));
  Label1->clear();
  ToggleBox1Change();
}

void TForm2::FormDestroy() {
  if (UDPOUT)
    UDPOUT->SENDSTRING(std::string(ucontrol::MSG_FAREWELL));
  uforward::FREEALLUDPS();
  uthreadin::FREELISTENERS();

  // The peer manager is stopped here (its EXIT set) and waited for while the hand-offs of every
  // worker are carried out, then released; slots its last tick opened are freed after it.

  UDPIN.reset();
  UDPOUT.reset();
  UDPL.reset();
}

void TForm2::ToggleBox1Change() {
  const int height = ToggleBox1->isChecked() ? Memo1->y() + Memo1->height() + 4 : Memo1->y() - 1;
  resize(width(), height);
}

void TForm2::SHOWMSG(const std::string &text) { Memo1->appendPlainText(loggable(text)); }

QIcon mainIcon() {
  QIcon icon;
  for (int size : {16, 24, 32, 48, 128})
    icon.addFile(QStringLiteral(":/tidelink/tidelink-%1.png").arg(size), QSize(size, size));
  return icon;
}

void initialization() {
  registerResources();
  FORM2 = nullptr;
  HRLF = nullptr;
  HWLF = nullptr;
  INUDP = nullptr;
  DIRMMF.fill({});
  SDRAG.clear();
}

void finalization() {
  DIRMMF.fill({});
  SDRAG.clear();
}

} // namespace utide
