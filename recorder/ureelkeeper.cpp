#include "recorder/ureelkeeper.h"

#include "ui_ureelkeeper.h"

#include "platform/application.h"
#include "recorder/bdf.h"
#include "platform/convert.h"
#include "platform/dialogs.h"
#include "platform/files.h"
#include "lumenflow/lumen_flow.h"
#include "core/ulflib.h"
#include "core/usyncstream.h"
#include "core/uxmlutils.h"

#include <QApplication>
#include <QDrag>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QTimer>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <limits>
#include <stdexcept>
#include <utility>

// Q_INIT_RESOURCE has to stand outside every namespace.
static void registerPictures() { Q_INIT_RESOURCE(reelkeeper); }

namespace ureelkeeper {

TForm3 *FORM3 = nullptr;
std::string SDRAG;
std::array<std::string, MAXLISTED> DIRMMF;
dataformat::LFHANDLE HRLF = nullptr;
dataformat::LFHANDLE HWLF = nullptr;
dataformat::LFHANDLE HRREC = nullptr;
dataformat::LFHANDLE HWREC = nullptr;
dataformat::TDataArray DA{};
bool ISRECORDING = false;
bool ISOPEN = false;
int32_t RECS = 0;
int XMLOUT = -1;
int64_t FSIZE = 0;
int64_t OLDSIZE = 0;
TRecordLayout LAYOUT;
int64_t NOTFITTING = 0;
int64_t NOTWRITTEN = 0;
std::string WRITEERROR;

namespace {

constexpr const char *LISTINGCUT = "/tmp/ holds more than 101 streams; the list shows the first 101.";

int64_t RAWEND = 0;  // size of the open raw dump file up to its last whole entry
bool LISTEDALL = true; // the last listing held every buffer file

QString qt(const std::string &text) { return QString::fromStdString(text); }

// The stream an item of the stream list names: /tmp/ + the item less its ".#".
std::string streamPath(const std::string &item) {
  return BUFFERDIR + item.substr(0, item.size() >= 2 ? item.size() - 2 : 0);
}

// The zero-terminated text of a header area, never read past the area.
std::string headerText(const char *area) {
  return area ? std::string(area, strnlen(area, DS_HEADER_AREA_SIZE)) : std::string();
}

std::string systemText(int error) { return std::strerror(error); }

// A read handle that is closed again unless the caller keeps it.
class ReadHandle {
public:
  explicit ReadHandle(dataformat::LFHANDLE h) : h_(h) {}
  ~ReadHandle() {
    if (h_)
      ulflib::DS_CLOSEREAD(h_);
  }
  ReadHandle(const ReadHandle &) = delete;
  ReadHandle &operator=(const ReadHandle &) = delete;
  dataformat::LFHANDLE get() const { return h_; }
  dataformat::LFHANDLE release() { return std::exchange(h_, nullptr); }

private:
  dataformat::LFHANDLE h_;
};

// Writes all N bytes, retrying short writes; false with errno set when the system refuses.
bool writeAll(int fd, const void *data, std::size_t n) {
  const char *p = static_cast<const char *>(data);
  while (n > 0) {
    const ssize_t w = ::write(fd, p, n);
    if (w < 0 && errno == EINTR)
      continue;
    if (w <= 0) {
      if (w == 0)
        errno = EIO;
      return false;
    }
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

// The constituent streams of a header, one per child of its first "sample_data", in document
// order, and the values a record of that header holds.
std::vector<TConstituent> constituentsOf(const pugi::xml_document *doc, int32_t &values) {
  const pugi::xml_node sampleData = uxmlutils::GETNODE(doc, "sample_data");
  if (!sampleData || !sampleData.first_child())
    throw std::runtime_error("the stream header has no \"sample_data\" with a stream in it");
  std::vector<TConstituent> streams;
  int64_t offset = 0;
  for (const pugi::xml_node child : sampleData.children()) {
    const int64_t items = platform::StrToInt(child.attribute("items").value());
    if (items < 3)
      throw std::runtime_error("a stream of the header has " + std::to_string(items) +
                               " items; every stream has at least 3 (its count, its time and its event code)");
    if (offset + items - 2 > dataformat::MAXITEMS)
      throw std::runtime_error("records of this header would hold more than 641 values");
    streams.push_back({static_cast<int32_t>(offset), static_cast<int32_t>(items - 3)});
    offset += items - 2;
  }
  values = static_cast<int32_t>(offset);
  return streams;
}

// The data channels the module document shows: its "sample_data" "items" less 3 per constituent
// stream; empty when that count is not a number.
QString channelsText() {
  try {
    const int64_t items =
        platform::StrToInt(uxmlutils::GETNODEATTRIBUTE(uxmlutils::DOCNEW.get(), "sample_data", "items"));
    return QString::number(items - 3 * static_cast<int64_t>(uxmlutils::GETSTREAMCOUNT()));
  } catch (const platform::ConvertError &) {
    return {};
  }
}

[[noreturn]] void refuseMember(const std::string &name, const std::string &why) {
  throw std::runtime_error("Cannot add " + name + " to the hub: " + why);
}

} // namespace

TRecordLayout layoutOf(const pugi::xml_document *DOC) {
  TRecordLayout layout;
  layout.RATE = platform::StrToInt(uxmlutils::GETNODEATTRIBUTE(DOC, "", "sampling_rate"));
  const int64_t items = platform::StrToInt(uxmlutils::GETNODEATTRIBUTE(DOC, "sample_data", "items"));
  layout.STREAMS = constituentsOf(DOC, layout.VALUES);
  const auto S = static_cast<int64_t>(layout.STREAMS.size());
  // The children's items add up to the values plus two words per stream.
  if (items != layout.VALUES + 2 * S)
    throw std::runtime_error("the \"items\" of \"sample_data\" (" + std::to_string(items) +
                             ") is not the sum of its streams' items (" + std::to_string(layout.VALUES + 2 * S) + ")");
  const int64_t signalCount = items - 3 * S + 2;
  if (signalCount > dataformat::MAXITEMS)
    throw std::runtime_error("its " + std::to_string(signalCount - 2) +
                             " data values and the timestamp and event code signals pass the 641 of a BDF sample");
  layout.SIGNALS = static_cast<int32_t>(signalCount);
  return layout;
}

bool TSaveDialog::Execute() {
  FileName = platform::dialogs::saveFileName(Filter, DefaultExt);
  return !FileName.empty();
}

struct TForm3::Dragging {
  QWidget *source = nullptr; // the control the left button went down on, while it is down
  QPoint start;
};

TForm3::TForm3(QWidget *parent) : QWidget(parent), ui(std::make_unique<Ui::TForm3>()), dragging(std::make_unique<Dragging>()) {
  ui->setupUi(this);
  gbLumenflow = ui->gbLumenflow;
  btnUpdateXML = ui->btnUpdateXML;
  GroupBox3 = ui->GroupBox3;
  lbLumenflow = ui->lbLumenflow;
  GroupBox1 = ui->GroupBox1;
  lbStreams = ui->lbStreams;
  BitBtn3 = ui->BitBtn3;
  GroupBox4 = ui->GroupBox4;
  gbOpenFile = ui->gbOpenFile;
  Label3 = ui->Label3;
  EditChNmb = ui->EditChNmb;
  Label4 = ui->Label4;
  EditEvNmb = ui->EditEvNmb;
  Label5 = ui->Label5;
  EditSRate = ui->EditSRate;
  cbMonRec = ui->cbMonRec;
  cbLFF = ui->cbLFF;
  ProgressBar1 = ui->ProgressBar1;
  ButtonOpen = ui->ButtonOpen;
  btnCloseStrm = ui->btnCloseStrm;
  GroupBox8 = ui->GroupBox8;
  Panel2 = ui->Panel2;
  EditRecNmb = ui->EditRecNmb;
  pbHead = ui->pbHead;
  pbTail = ui->pbTail;
  btnPau = ui->btnPau;
  btnRec = ui->btnRec;
  Label2 = ui->Label2;
  edPCode = ui->edPCode;
  btnCloseFile = ui->btnCloseFile;
  lbNotWritten = ui->lbNotWritten;
  lblStatus = ui->lblStatus;
  gbLumenflow1 = ui->gbLumenflow1;
  Label1 = ui->Label1;
  UpDown1 = ui->UpDown1;
  ProgressBar3 = ui->ProgressBar3;
  leLF_freqLabel = ui->leLF_freqLabel;
  leLF_freq = ui->leLF_freq;
  BitBtn1 = ui->BitBtn1;
  BitBtn2 = ui->BitBtn2;
  // One-space captions: the layout compiler drops texts that are blanks only.
  for (QPushButton *b : {BitBtn1, BitBtn2})
    b->setText(QStringLiteral(" "));
  GroupBox1->setTitle(QStringLiteral(" "));

  // The record counter: bold lime digits of a fixed pitch on black.
  QFont counter(QStringLiteral("Courier New"));
  counter.setStyleHint(QFont::TypeWriter);
  counter.setFixedPitch(true);
  counter.setPixelSize(15);
  counter.setBold(true);
  EditRecNmb->setFont(counter);

  Timer1 = new QTimer(this);
  Timer1->setInterval(100);
  tmrRecord = new QTimer(this);
  tmrRecord->setInterval(100);
  TimerLF = new QTimer(this);
  TimerLF->setInterval(25);

  wire();
  Timer1->start();
  tmrRecord->start();
  lbStreams->setFocus();
  FormCreate(this);
}

TForm3::~TForm3() { FormDestroy(this); }

void TForm3::wire() {
  using Click = void (TForm3::*)(QObject *);
  const std::pair<QPushButton *, Click> buttons[] = {
      {btnUpdateXML, &TForm3::btnUpdateXMLClick}, {BitBtn1, &TForm3::BitBtn1Click},
      {BitBtn2, &TForm3::BitBtn2Click},           {BitBtn3, &TForm3::BitBtn3Click},
      {ButtonOpen, &TForm3::ButtonOpenClick},     {btnRec, &TForm3::btnRecClick},
      {btnPau, &TForm3::btnRecClick},             {btnCloseFile, &TForm3::btnCloseFileClick},
      {btnCloseStrm, &TForm3::btnCloseStrmClick}};
  // Init-captures: clang 14 cannot capture structured bindings.
  for (const auto &[button, handler] : buttons)
    connect(button, &QPushButton::clicked, this,
            platform::guarded([this, b = button, h = handler] { (this->*h)(b); }));
  const std::pair<QTimer *, Click> timers[] = {
      {Timer1, &TForm3::Timer1Timer}, {tmrRecord, &TForm3::tmrRecordTimer}, {TimerLF, &TForm3::TimerLFTimer}};
  for (const auto &[timer, handler] : timers)
    connect(timer, &QTimer::timeout, this, platform::guarded([this, t = timer, h = handler] { (this->*h)(t); }));

  // Drags start from both lists and from the recording area; drops land on the recording area and
  // on the hub list. The filter sees the lists' viewports, where their mouse and drag events go.
  for (QWidget *w : {lbStreams->viewport(), lbLumenflow->viewport(), static_cast<QWidget *>(GroupBox4)})
    w->installEventFilter(this);
  GroupBox4->setAcceptDrops(true);
  lbLumenflow->setAcceptDrops(true);
  lbLumenflow->viewport()->setAcceptDrops(true);
}

bool TForm3::eventFilter(QObject *watched, QEvent *event) {
  QWidget *control = watched == lbStreams->viewport()     ? static_cast<QWidget *>(lbStreams)
                     : watched == lbLumenflow->viewport() ? static_cast<QWidget *>(lbLumenflow)
                     : watched == GroupBox4               ? static_cast<QWidget *>(GroupBox4)
                                                          : nullptr;
  if (!control)
    return QWidget::eventFilter(watched, event);
  switch (event->type()) {
  case QEvent::MouseButtonPress: {
    const auto *e = static_cast<QMouseEvent *>(event);
    if (e->button() == Qt::LeftButton) {
      dragging->source = control;
      dragging->start = e->position().toPoint();
    }
    break; // the list still selects the item pressed
  }
  case QEvent::MouseMove: {
    const auto *e = static_cast<QMouseEvent *>(event);
    if (dragging->source != control || !(e->buttons() & Qt::LeftButton))
      break;
    if ((e->position().toPoint() - dragging->start).manhattanLength() >= QApplication::startDragDistance()) {
      dragging->source = nullptr;
      startDrag(control);
    }
    return true; // a pressed list would otherwise move its selection along with the mouse
  }
  case QEvent::MouseButtonRelease:
    dragging->source = nullptr;
    break;
  case QEvent::DragEnter:
  case QEvent::DragMove:
    if (control != lbStreams)
      return dragOver(control, event);
    break;
  case QEvent::Drop:
    if (control != lbStreams) {
      drop(control, event);
      return true;
    }
    break;
  default:
    break;
  }
  return QWidget::eventFilter(watched, event);
}

void TForm3::startDrag(QWidget *source) {
  QDrag *drag = new QDrag(source); // deleted by Qt once the drag is over
  auto *data = new QMimeData;
  data->setData(DRAGFORMAT, source->objectName().toUtf8());
  drag->setMimeData(data);
  if (source == lbStreams)
    platform::guarded([this, &drag] { lbStreamsStartDrag(lbStreams, drag); })();
  else if (source == lbLumenflow)
    platform::guarded([this, &drag] { lbLumenflowStartDrag(lbLumenflow, drag); })();
  drag->exec(Qt::MoveAction);
}

namespace {

// The control a drag of ours started from; null for anything else, such as a drag from another
// program.
QObject *dragSource(const TForm3 &form, const QMimeData *data) {
  if (!data || !data->hasFormat(DRAGFORMAT))
    return nullptr;
  return form.findChild<QWidget *>(QString::fromUtf8(data->data(DRAGFORMAT)));
}

} // namespace

bool TForm3::dragOver(QWidget *target, QEvent *event) {
  auto *e = static_cast<QDragMoveEvent *>(event); // a drag-enter event is one too
  bool accept = false;
  if (QObject *source = dragSource(*this, e->mimeData())) {
    const QPoint at = e->position().toPoint();
    const TDragState state = event->type() == QEvent::DragEnter ? TDragState::dsDragEnter : TDragState::dsDragMove;
    if (target == GroupBox4)
      (this->*GroupBox4OnDragOver)(GroupBox4, source, at.x(), at.y(), state, accept);
    else
      lbLumenflowDragOver(lbLumenflow, source, at.x(), at.y(), state, accept);
  }
  if (accept)
    e->acceptProposedAction();
  else
    e->ignore();
  return true;
}

void TForm3::drop(QWidget *target, QEvent *event) {
  auto *e = static_cast<QDropEvent *>(event);
  QObject *source = dragSource(*this, e->mimeData());
  if (!source) {
    e->ignore();
    return;
  }
  e->acceptProposedAction();
  // Handled once the drag is over, so that a message it shows does not run inside the drag.
  const QPoint at = e->position().toPoint();
  QTimer::singleShot(0, this, platform::guarded([this, target, source, at] {
                       if (target == GroupBox4)
                         GroupBox4DragDrop(GroupBox4, source, at.x(), at.y());
                       else
                         lbLumenflowDragDrop(lbLumenflow, source, at.x(), at.y());
                     }));
}

// ---- start-up, shut-down, stream list, stream selection ----

void TForm3::FormCreate(QObject *) {
  struct stat st {};
  if (::lstat((std::string(BUFFERDIR) + HUBFILE).c_str(), &st) != 0) {
    HRLF = ulflib::DS_OPENREAD(HUBSTREAM);
    if (HRLF) {
      HWLF = ulflib::DS_WRHANDLE(HRLF);
      BitBtn2->show();
      BitBtn3->show();
      return;
    }
    lblStatus->setText("The hub stream /tmp/Lumenflow cannot be opened (no read handle): this recorder does not "
                       "host the hub.");
  }
  // Another program hosts the hub: the stream list's frame grows over the hub list, and the hub
  // status box goes below the window's lower edge.
  GroupBox1->resize(GroupBox1->width(), GroupBox3->geometry().bottom() + 1 - GroupBox1->y());
  resize(width(), gbLumenflow1->y());
}

void TForm3::FormDestroy(QObject *) {
  try {
    closeOutputFile();
  } catch (const std::exception &e) {
    std::cerr << "Reelkeeper: " << e.what() << '\n'; // the window is gone; nothing else can show it
  }
  closeSelected();
  for (dataformat::LFHANDLE h : lbLumenflowHandles)
    ulflib::DS_CLOSEREAD(h);
  lbLumenflowHandles.clear();
  if (HRLF)
    ulflib::DS_CLOSEREAD(HRLF);
  HRLF = nullptr;
  HWLF = nullptr;
}

int32_t TForm3::FINDMMFBUFFERS() {
  // A recorder that hosts the hub keeps its own hub out of the list; one that does not lists it,
  // so that it can record a hub that another program hosts.
  const bool hostsHub = HWLF != nullptr;
  const platform::files::Listing listing = platform::files::listBySuffix(
      BUFFERDIR, ".#", MAXLISTED, [hostsHub](const std::string &name) { return !(hostsHub && name == HUBFILE); });
  for (std::size_t i = 0; i < listing.names.size(); ++i)
    DIRMMF[i] = listing.names[i];
  if (LISTEDALL == listing.more) {
    LISTEDALL = !listing.more;
    if (listing.more)
      lblStatus->setText(LISTINGCUT);
    else if (lblStatus->text() == LISTINGCUT)
      lblStatus->clear();
  }
  return static_cast<int32_t>(listing.names.size());
}

void TForm3::Timer1Timer(QObject *) {
  const int32_t count = FINDMMFBUFFERS();
  if (count == lbStreams->count())
    return;
  lbStreams->clear();
  for (int32_t i = 0; i < count; ++i)
    lbStreams->addItem(qt(DIRMMF[static_cast<std::size_t>(i)]));
}

void TForm3::takeSelectedStream() {
  if (QListWidgetItem *item = lbStreams->currentItem(); item && item->isSelected())
    SDRAG = item->text().toStdString();
}

void TForm3::lbStreamsStartDrag(QObject *, QDrag *&) { takeSelectedStream(); }

bool TForm3::reading() const { return HRREC != nullptr; }

void TForm3::BitBtn1Click(QObject *) {
  if (reading())
    return; // like a drop, which the recording area refuses while it reads a stream
  takeSelectedStream();
  GroupBox4DragDrop(nullptr, nullptr, 0, 0);
}

void TForm3::GroupBox4DragOver(QObject *, QObject *, int, int, TDragState, bool &Accept) { Accept = true; }

void TForm3::DragOverAccept(QObject *, QObject *, int, int, TDragState, bool &Accept) { Accept = true; }

void TForm3::DragOverReject(QObject *, QObject *, int, int, TDragState, bool &Accept) { Accept = false; }

void TForm3::GroupBox4DragDrop(QObject *, QObject *, int, int) {
  if (SDRAG.empty() || reading())
    return;
  const std::string P = streamPath(std::exchange(SDRAG, {}));
  ReadHandle h(ulflib::DS_OPENREAD(P.c_str()));
  if (!h.get())
    throw std::runtime_error("Cannot read " + P + ": no read handle is free, or its buffer file is not a stream.");
  dataformat::LFHANDLE wr = ulflib::DS_WRHANDLE(h.get());
  std::string rate;
  int64_t channels = 0;
  try {
    uxmlutils::OPENXMLHEADER(ulflib::DS_GETXMLPTR(wr));
    rate = uxmlutils::GETNODEATTRIBUTE(uxmlutils::DOCNEW.get(), "", "sampling_rate");
    channels =
        int64_t{platform::StrToInt(uxmlutils::GETNODEATTRIBUTE(uxmlutils::DOCNEW.get(), "sample_data", "items"))} - 3;
  } catch (const std::exception &e) {
    throw std::runtime_error("Cannot read the stream header of " + P + ": " + e.what());
  }
  HRREC = h.release();
  HWREC = wr;
  EditSRate->setText(qt(rate));
  EditChNmb->setText(QString::number(channels));
  GroupBox4->setTitle(QString());
  gbOpenFile->setTitle(qt("Reading from " + P));
  gbOpenFile->show();
  GroupBox4OnDragOver = &TForm3::DragOverReject;
}

void TForm3::btnUpdateXMLClick(QObject *) {}

// ---- hub list ----

void TForm3::lbLumenflowDragOver(QObject *, QObject *Source, int, int, TDragState, bool &Accept) {
  Accept = Source != lbLumenflow;
}

void TForm3::lbLumenflowDragDrop(QObject *, QObject *, int, int) {
  if (!HWLF)
    throw std::runtime_error("This recorder does not host the hub: another program does.");
  char *hub = ulflib::DS_GETXMLPTR(HWLF);
  if (!SDRAG.empty()) {
    const std::string name = std::exchange(SDRAG, {});
    const std::size_t k = lbLumenflowHandles.size();
    if (k >= static_cast<std::size_t>(usyncstream::MAXMEMBERS))
      refuseMember(name, "the hub holds at most 10 streams.");
    const std::string path = streamPath(name);
    ReadHandle h(ulflib::DS_OPENREAD(path.c_str()));
    if (!h.get())
      refuseMember(name, "no read handle is free, or its buffer file is not a stream.");
    const char *x = ulflib::DS_GETXMLPTR(ulflib::DS_WRHANDLE(h.get()));
    // The new content of the hub's header area, made whole before anything of the hub changes.
    std::array<char, DS_HEADER_AREA_SIZE> area{};
    try {
      // The member's header goes into a document of its own, so that a refusal leaves the module
      // document as it was.
      const auto member = uxmlutils::STRTOXML(headerText(x));
      int32_t memberValues = 0;
      constituentsOf(member.get(), memberValues);
      const int64_t memberBytes = platform::StrToInt(uxmlutils::GETNODEATTRIBUTE(member.get(), "sample_data", "bytes"));
      if (k == 0) {
        std::memcpy(area.data(), x, area.size());
      } else {
        const pugi::xml_node child = uxmlutils::GETNODE(member.get(), "sample_data").first_child();
        if (child.next_sibling())
          throw std::runtime_error("its header lists several streams; a member of the hub is one stream.");
        const auto M = uxmlutils::STRTOXML(headerText(hub));
        int32_t hubValues = 0;
        constituentsOf(M.get(), hubValues);
        if (hubValues + memberValues > dataformat::MAXITEMS)
          throw std::runtime_error("the hub's records would hold more than 641 values.");
        const int64_t S = platform::StrToInt(uxmlutils::GETNODEATTRIBUTE(M.get(), "sample_data", "bytes")) + memberBytes;
        if (S < 0 || S + 120 > std::numeric_limits<int32_t>::max())
          throw std::runtime_error("the hub's \"bytes\" would be " + std::to_string(S) + ".");
        uxmlutils::GETNODE(M.get(), "sample_data").append_copy(child);
        uxmlutils::SETNODEATTRIBUTE(M.get(), "", "bytes", static_cast<int32_t>(S + 120));
        uxmlutils::SETNODEATTRIBUTE(M.get(), "sample_data", "bytes", static_cast<int32_t>(S));
        uxmlutils::SETNODEATTRIBUTE(M.get(), "sample_data", "items", static_cast<int32_t>(S / 4));
        try {
          const int32_t n = uxmlutils::XMLTOSTR(M.get(), area.data(), area.size());
          area[static_cast<std::size_t>(n)] = '\0';
        } catch (const uxmlutils::XmlError &) {
          throw std::runtime_error("the merged header would not fit the hub's 4096-byte header area.");
        }
      }
    } catch (const std::exception &e) {
      refuseMember(name, e.what());
    }
    lbLumenflow->addItem(qt(name));
    lbLumenflowHandles.push_back(h.release());
    std::memcpy(hub, area.data(), area.size());
    if (k == 0) {
      TimerLF->start();
      ButtonOpen->setEnabled(true);
    }
  }
  uxmlutils::OPENXMLHEADER(hub);
  uxmlutils::WRITEXMLFILE(uxmlutils::DOCNEW.get(), HUBINSPECTIONFILE);
}

void TForm3::BitBtn3Click(QObject *) {
  takeSelectedStream();
  lbLumenflowDragDrop(nullptr, nullptr, 0, 0);
}

void TForm3::BitBtn2Click(QObject *) {
  if (reading())
    return;
  if (lbLumenflow->count() > 0)
    SDRAG = HUBFILE;
  GroupBox4DragDrop(nullptr, nullptr, 0, 0);
}

void TForm3::lbLumenflowStartDrag(QObject *, QDrag *&) { SDRAG = HUBFILE; }

void TForm3::TimerLFTimer(QObject *) {
  ProgressBar3->setValue(static_cast<int>(ulflib::DS_WRITEPOS(HWLF)));
  leLF_freq->setText(qt(uxmlutils::GETNODEATTRIBUTE(uxmlutils::DOCNEW.get(), "", "sampling_rate")));
  EditChNmb->setText(channelsText());
  usyncstream::SYNCSTREAMDATA(lbLumenflowHandles, UpDown1->value(), HWLF);
}

// ---- file recording ----

void TForm3::setRecording(bool on) {
  ISRECORDING = on;
  btnRec->setVisible(!on);
  btnPau->setVisible(on);
}

void TForm3::ButtonOpenClick(QObject *) {
  if (!SaveDialog1.Execute())
    return;
  std::string name = SaveDialog1.FileName;
  // A name whose fourth character from the end is not "." gets the filter's extension.
  const std::size_t L = name.size();
  if (name[L >= 4 ? L - 4 : 0] != '.')
    name += SaveDialog1.FilterIndex == 1 ? ".bdf" : ".lff";
  const bool bdfFile = name.size() >= 3 && name[name.size() - 3] == 'b';
  struct stat st {};
  if (::lstat(name.c_str(), &st) == 0) {
    if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode))
      throw std::runtime_error("Cannot open " + name + ": it is not a regular file.");
    if (!platform::dialogs::askYesNo("File exists, overwrite?"))
      return;
  }

  // Everything the new file needs is taken before anything changes: the selected stream's header
  // as it stands now, and from it the layout or the compact text.
  if (HWREC) {
    try {
      uxmlutils::OPENXMLHEADER(ulflib::DS_GETXMLPTR(HWREC));
    } catch (const uxmlutils::XmlError &e) {
      throw std::runtime_error("Cannot open " + name + ": the stream header cannot be read: " + e.what());
    }
  }
  TRecordLayout layout;
  std::string header;
  if (bdfFile) {
    try {
      layout = layoutOf(uxmlutils::DOCNEW.get());
    } catch (const std::exception &e) {
      throw std::runtime_error("Cannot open " + name + " as a BDF file: " + e.what());
    }
  } else {
    header.resize(RAWHEADERMAX + 1); // the text may take all 8192 bytes; XMLTOSTR keeps one for a zero
    try {
      header.resize(static_cast<std::size_t>(uxmlutils::XMLTOSTR(uxmlutils::DOCNEW.get(), header.data(), header.size())));
    } catch (const uxmlutils::XmlError &e) {
      throw std::runtime_error("Cannot open " + name + " as a raw dump file, which starts with at most 8192 bytes "
                               "of stream header: " + e.what());
    }
    if (header.empty())
      throw std::runtime_error("Cannot open " + name + ": there is no stream header to write.");
  }

  closeOutputFile();
  cbLFF->setChecked(!bdfFile);
  GroupBox4->setTitle(QString());
  GroupBox8->setTitle(qt("Writing to " + name));
  RECS = 0;
  EditRecNmb->setText(QStringLiteral("0"));
  setRecording(false);
  NOTFITTING = 0;
  NOTWRITTEN = 0;
  WRITEERROR.clear();
  showNotWritten();
  if (bdfFile) {
    if (!bdf::INITBDFFILE(name.c_str(), layout.SIGNALS, layout.RATE))
      throw std::runtime_error("Cannot open " + name + ": " + bdf::lastError());
    LAYOUT = layout;
  } else {
    openRawDump(name, header);
  }
  ISOPEN = true;
  cbLFF->setEnabled(false); // the kind of the open file stays what it was opened as
}

void TForm3::openRawDump(const std::string &name, const std::string &header) {
  ::unlink(name.c_str());
  // A fresh file: whatever takes the name meanwhile is not written through.
  const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0)
    throw std::runtime_error("Cannot create " + name + ": " + systemText(errno));
  if (!writeAll(fd, header.c_str(), header.size() + 1)) { // the text and its zero byte
    const std::string why = systemText(errno);
    ::close(fd);
    ::unlink(name.c_str());
    throw std::runtime_error("Cannot write the header of " + name + ": " + why);
  }
  XMLOUT = fd;
  RAWEND = static_cast<int64_t>(header.size()) + 1;
}

void TForm3::btnRecClick(QObject *) { setRecording(!ISRECORDING); }

void TForm3::tmrRecordTimer(QObject *) {
  const int64_t refused = NOTFITTING + NOTWRITTEN;
  if (HRREC) {
    const auto n = static_cast<int32_t>(ulflib::DS_NODESTOREAD(HRREC));
    if (n > 0) {
      for (int32_t i = 0; i < n && DOADDSAMPLE(); ++i) {
      }
      ProgressBar1->setValue(static_cast<int>(ulflib::DS_HEADPOS(HRREC)));
    }
  }
  GroupBox8->setVisible(ISOPEN);
  if (NOTFITTING + NOTWRITTEN != refused)
    showNotWritten();
}

bool TForm3::DOADDSAMPLE() {
  const auto r = static_cast<int32_t>(ulflib::DS_READ(HRREC, &DA));
  if (r <= 0)
    return false;
  if (!ISRECORDING)
    return true; // paused: the record is consumed and dropped
  // A record fits when its values are all there, and for a BDF file when they are the layout's.
  const bool whole = dataformat::validItems(DA.NITEMS) &&
                     static_cast<std::size_t>(r) >= dataformat::storedImageBytes(DA.NITEMS);
  if (cbLFF->isChecked()) {
    if (XMLOUT < 0)
      return true;
    if (!whole) {
      ++NOTFITTING;
      return true;
    }
    if (const int64_t size = appendRawEntry(); size > 0)
      countWritten(size, 1);
  } else if (bdf::ISOPEN) {
    if (!whole || DA.NITEMS != LAYOUT.VALUES) {
      ++NOTFITTING;
      return true;
    }
    dataformat::TDataArray DATMP{};
    REARRANGESAMPLE(DATMP);
    addBdfSamples(DATMP);
  }
  return true;
}

int32_t TForm3::REARRANGESAMPLE(dataformat::TDataArray &DATMP) const {
  DATMP.INIT();
  int32_t pos = 0;
  for (const TConstituent &s : LAYOUT.STREAMS) {
    std::memcpy(&DATMP.BUF[pos], &DA.BUF[s.OFFSET + 1], sizeof(int32_t) * static_cast<std::size_t>(s.DATA));
    pos += s.DATA;
  }
  DATMP.BUF[pos] = DA.TIMESTAMPDEST;
  ++pos;
  DATMP.NITEMS = pos + 1; // the last position takes the event code
  return static_cast<int32_t>(LAYOUT.STREAMS.size());
}

void TForm3::addBdfSamples(dataformat::TDataArray &DATMP) {
  // One BDF sample per constituent stream with a positive event code, or one with event code 0.
  int32_t &event = DATMP.BUF[DATMP.NITEMS - 1];
  int64_t size = 0;
  int32_t records = 0;
  auto add = [&] {
    const int64_t got = bdf::ADDBDFSAMPLEX(DATMP, cbMonRec->isChecked());
    if (got > 0) {
      size = got;
      ++records;
    } else if (got < 0) {
      ++NOTWRITTEN;
      WRITEERROR = bdf::lastError();
    }
  };
  bool anyEvent = false;
  for (const TConstituent &s : LAYOUT.STREAMS) {
    if (DA.BUF[s.OFFSET] > 0) {
      event = DA.BUF[s.OFFSET];
      add();
      anyEvent = true;
    }
  }
  if (!anyEvent) {
    event = 0;
    add();
  }
  countWritten(size, records);
}

int64_t TForm3::appendRawEntry() {
  // The record from its NITEMS on: NITEMS, TIMESTAMPORIG and the values.
  const std::size_t bytes = 4 * (static_cast<std::size_t>(DA.NITEMS) + 2);
  if (!writeAll(XMLOUT, &DA.NITEMS, bytes)) {
    ++NOTWRITTEN;
    WRITEERROR = systemText(errno);
    // The file keeps whole entries only.
    if (::ftruncate(XMLOUT, RAWEND) != 0 || ::lseek(XMLOUT, RAWEND, SEEK_SET) < 0)
      WRITEERROR += "; cannot cut the file back: " + systemText(errno);
    return 0;
  }
  RAWEND += static_cast<int64_t>(bytes);
  return RAWEND;
}

void TForm3::countWritten(int64_t size, int32_t records) {
  if (records <= 0)
    return;
  FSIZE = size;
  pbHead->setValue(static_cast<int>((FSIZE / 2000) % 360));
  pbTail->setValue(static_cast<int>((OLDSIZE / 2000) % 360));
  OLDSIZE = FSIZE;
  RECS += records;
  EditRecNmb->setText(QString::number(RECS));
}

void TForm3::showNotWritten() {
  QStringList parts;
  if (NOTFITTING > 0)
    parts << QStringLiteral("%1 records did not fit the file's layout.").arg(NOTFITTING);
  if (NOTWRITTEN > 0)
    parts << QStringLiteral("%1 records could not be written: %2").arg(NOTWRITTEN).arg(qt(WRITEERROR));
  lbNotWritten->setText(parts.join(QLatin1Char(' ')));
}

void TForm3::closeOutputFile() {
  ISOPEN = false;
  setRecording(false);
  std::string error;
  if (XMLOUT >= 0) {
    if (::close(XMLOUT) != 0)
      error = "Cannot close the raw dump file: " + systemText(errno);
    XMLOUT = -1;
  } else if (!bdf::CLOSEBDFFILE()) {
    error = "Cannot close the BDF file: " + bdf::lastError();
  }
  RECS = 0;
  LAYOUT = {};
  cbLFF->setEnabled(true);
  if (!error.empty())
    throw std::runtime_error(error);
}

void TForm3::btnCloseFileClick(QObject *) { closeOutputFile(); }

void TForm3::closeSelected() {
  if (HRREC)
    ulflib::DS_CLOSEREAD(HRREC);
  HRREC = nullptr;
  HWREC = nullptr;
}

void TForm3::btnCloseStrmClick(QObject *) {
  GroupBox4->setTitle(QStringLiteral("Drag stream to save "));
  GroupBox4OnDragOver = &TForm3::DragOverAccept;
  closeSelected();
  gbOpenFile->hide();
  // A raw dump file holds one stream only; an open BDF file stays open.
  if (XMLOUT >= 0)
    closeOutputFile();
}

void initialization() {
  registerPictures();
  FORM3 = nullptr;
  SDRAG.clear();
  DIRMMF.fill({});
  HRLF = HWLF = HRREC = HWREC = nullptr;
  DA = {};
  ISRECORDING = false;
  ISOPEN = false;
  RECS = 0;
  XMLOUT = -1;
  FSIZE = OLDSIZE = 0;
  LAYOUT = {};
  NOTFITTING = NOTWRITTEN = 0;
  WRITEERROR.clear();
  RAWEND = 0;
  LISTEDALL = true;
}

void finalization() {
  SDRAG.clear();
  DIRMMF.fill({});
}

} // namespace ureelkeeper
