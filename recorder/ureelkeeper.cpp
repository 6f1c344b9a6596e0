#include "recorder/ureelkeeper.h"

#include "core/uhubmember.h"
#include "core/ulflib.h"
#include "core/ustream.h"
#include "core/usyncstream.h"
#include "core/uxmlutils.h"

#include "lumenflow/lumen_flow.h"

#include "platform/application.h"
#include "platform/convert.h"
#include "platform/dialogs.h"
#include "platform/dragdrop.h"
#include "platform/files.h"
#include "platform/qtext.h"

#include "recorder/ureelmerge.h"

#include <QDropEvent>
#include <QMimeData>
#include <QTimer>

#include <sys/stat.h>

#include <cstring>
#include <iostream>
#include <stdexcept>
#include <utility>

// Q_INIT_RESOURCE has to stand outside every namespace.
static void registerPictures() { Q_INIT_RESOURCE(reelkeeper); }

namespace ureelkeeper {

TForm3 *FORM3 = nullptr;
std::string SDRAG;
std::array<std::string, kMaxListed> DIRMMF;
dataformat::LFHANDLE HRLF = nullptr;
dataformat::LFHANDLE HWLF = nullptr;
dataformat::LFHANDLE HRREC = nullptr;
dataformat::LFHANDLE HWREC = nullptr;

namespace {

constexpr const char *kListingCut =
    "/tmp/ holds more than 101 streams; the list shows the first 101.";

bool LISTEDALL = true; // the last listing held every buffer file

using platform::qt;
using ustream::ReadHandle;

// The stream an item of the stream list names: /tmp/ + the item less its ".#".
std::string streamPath(const std::string &item) {
  return kBufferDir + item.substr(0, item.size() >= 2 ? item.size() - 2 : 0);
}

// The data channels the module document shows: its "sample_data" "items" less 3 per constituent
// stream; empty when that count is not a number.
QString channelsText() {
  try {
    const int64_t items = platform::StrToInt(
        uxmlutils::GETNODEATTRIBUTE(uxmlutils::DOCNEW.get(), "sample_data", "items"));
    return QString::number(items - 3 * static_cast<int64_t>(uxmlutils::GETSTREAMCOUNT()));
  } catch (const platform::ConvertError &) {
    return {};
  }
}

// Makes the stream of the buffer file NAME the next member of FORM's hub list, whose header area
// is HUB; nothing of the hub changes when it throws, saying why.
void addMember(TForm3 &form, const std::string &name, char *hub) {
  const std::size_t k = form.lbLumenflowHandles.size();
  uhubmember::Addition added(k, streamPath(name), hub, ureelmerge::recorderRule());
  form.lbLumenflow->addItem(qt(name));
  form.lbLumenflowHandles.push_back(added.handle.release());
  std::memcpy(hub, added.area.data(), added.area.size());
  if (k == 0) {
    form.TimerLF->start();
    form.ButtonOpen->setEnabled(true);
  }
}

} // namespace

bool TSaveDialog::Execute() {
  FileName = platform::dialogs::saveFileName(Filter, DefaultExt);
  return !FileName.empty();
}

TForm3::TForm3(QWidget *parent) : QWidget(parent) {
  setupUi(this);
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
  FormCreate();
}

TForm3::~TForm3() { FormDestroy(); }

void TForm3::wire() {
  using Handler = void (TForm3::*)();
  const std::pair<QPushButton *, Handler> buttons[] = {{btnUpdateXML, &TForm3::btnUpdateXMLClick},
                                                       {BitBtn1, &TForm3::BitBtn1Click},
                                                       {BitBtn2, &TForm3::BitBtn2Click},
                                                       {BitBtn3, &TForm3::BitBtn3Click},
                                                       {ButtonOpen, &TForm3::ButtonOpenClick},
                                                       {btnRec, &TForm3::btnRecClick},
                                                       {btnPau, &TForm3::btnRecClick},
                                                       {btnCloseFile, &TForm3::btnCloseFileClick},
                                                       {btnCloseStrm, &TForm3::btnCloseStrmClick}};
  platform::connectHandlers(this, &QPushButton::clicked, buttons);
  const std::pair<QTimer *, Handler> timers[] = {{Timer1, &TForm3::Timer1Timer},
                                                 {tmrRecord, &TForm3::tmrRecordTimer},
                                                 {TimerLF, &TForm3::TimerLFTimer}};
  platform::connectHandlers(this, &QTimer::timeout, timers);

  // Drags start from both lists and from the recording area; drops land on the recording area and
  // on the hub list. A drag carries the object name of the control it started from.
  auto *drags = new platform::DragDrop(
      this, Qt::MoveAction,
      {[this](QWidget *source) {
         auto *data = new QMimeData;
         data->setData(kDragFormat, source->objectName().toUtf8());
         if (source == lbStreams)
           lbStreamsStartDrag();
         else if (source == lbLumenflow)
           lbLumenflowStartDrag();
         return data;
       },
       [this](const QDropEvent &event, QWidget *target) { return dragOver(event, target); },
       [this](QWidget *target) {
         if (target == GroupBox4)
           GroupBox4DragDrop();
         else
           lbLumenflowDragDrop();
       }});
  for (QWidget *w : {static_cast<QWidget *>(lbStreams), static_cast<QWidget *>(lbLumenflow),
                     static_cast<QWidget *>(GroupBox4)})
    drags->addSource(w);
  drags->addTarget(GroupBox4);
  drags->addTarget(lbLumenflow);
}

namespace {

// The control a drag of ours started from; null for anything else, such as a drag from another
// program.
QObject *dragSource(const TForm3 &form, const QMimeData *data) {
  if (!data || !data->hasFormat(kDragFormat))
    return nullptr;
  return form.findChild<QWidget *>(QString::fromUtf8(data->data(kDragFormat)));
}

} // namespace

bool TForm3::dragOver(const QDropEvent &event, QWidget *target) {
  bool accept = false;
  if (QObject *source = dragSource(*this, event.mimeData())) {
    if (target == GroupBox4)
      (this->*GroupBox4OnDragOver)(accept);
    else
      lbLumenflowDragOver(source, accept);
  }
  return accept;
}

// ---- start-up, shut-down, stream list, stream selection ----

void TForm3::FormCreate() {
  if (!ustream::streamExists(kHubStream)) {
    HRLF = ulflib::DS_OPENREAD(kHubStream);
    if (HRLF) {
      HWLF = ulflib::DS_WRHANDLE(HRLF);
      BitBtn2->show();
      BitBtn3->show();
      return;
    }
    lblStatus->setText(
        "The hub stream /tmp/Lumenflow cannot be opened (no read handle): this recorder does not "
        "host the hub.");
  }
  // Another program hosts the hub: the stream list's frame grows over the hub list, and the hub
  // status box goes below the window's lower edge.
  GroupBox1->resize(GroupBox1->width(), GroupBox3->geometry().bottom() + 1 - GroupBox1->y());
  resize(width(), gbLumenflow1->y());
}

void TForm3::FormDestroy() {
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
      kBufferDir, ".#", kMaxListed,
      [hostsHub](const std::string &name) { return !(hostsHub && name == kHubFile); });
  for (std::size_t i = 0; i < listing.names.size(); ++i)
    DIRMMF[i] = listing.names[i];
  if (LISTEDALL == listing.more) {
    LISTEDALL = !listing.more;
    if (listing.more)
      lblStatus->setText(kListingCut);
    else if (lblStatus->text() == kListingCut)
      lblStatus->clear();
  }
  return static_cast<int32_t>(listing.names.size());
}

void TForm3::Timer1Timer() {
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

void TForm3::lbStreamsStartDrag() { takeSelectedStream(); }

bool TForm3::reading() const { return HRREC != nullptr; }

void TForm3::BitBtn1Click() {
  if (reading())
    return; // like a drop, which the recording area refuses while it reads a stream
  takeSelectedStream();
  GroupBox4DragDrop();
}

void TForm3::GroupBox4DragOver(bool &Accept) { Accept = true; }

void TForm3::DragOverAccept(bool &Accept) { Accept = true; }

void TForm3::DragOverReject(bool &Accept) { Accept = false; }

void TForm3::GroupBox4DragDrop() {
  if (SDRAG.empty() || reading())
    return;
  const std::string P = streamPath(std::exchange(SDRAG, {}));
  ReadHandle h = ustream::openStream(P);
  if (!h)
    throw std::runtime_error("Cannot read " + P + ": " + ureelmerge::noReadHandle(P));
  dataformat::LFHANDLE wr = ulflib::DS_WRHANDLE(h.get());
  std::string rate;
  int64_t channels = 0;
  try {
    uxmlutils::OPENXMLHEADER(ulflib::DS_GETXMLPTR(wr));
    rate = uxmlutils::GETNODEATTRIBUTE(uxmlutils::DOCNEW.get(), "", "sampling_rate");
    channels = int64_t{platform::StrToInt(
                   uxmlutils::GETNODEATTRIBUTE(uxmlutils::DOCNEW.get(), "sample_data", "items"))} -
               3;
  } catch (const std::exception &e) {
    throw std::runtime_error("Cannot read the stream header of " + P + ": " + e.what());
  }
  HRREC = h.release();
  HWREC = wr;
  urecording::streamSelected();
  EditSRate->setText(qt(rate));
  EditChNmb->setText(QString::number(channels));
  GroupBox4->setTitle(QString());
  gbOpenFile->setTitle(qt("Reading from " + P));
  gbOpenFile->show();
  GroupBox4OnDragOver = &TForm3::DragOverReject;
}

void TForm3::btnUpdateXMLClick() {}

// ---- hub list ----

void TForm3::lbLumenflowDragOver(QObject *Source, bool &Accept) { Accept = Source != lbLumenflow; }

void TForm3::lbLumenflowDragDrop() {
  if (!HWLF)
    throw std::runtime_error("This recorder does not host the hub: another program does.");
  char *hub = ulflib::DS_GETXMLPTR(HWLF);
  if (!SDRAG.empty()) {
    const std::string name = std::exchange(SDRAG, {});
    try {
      addMember(*this, name, hub);
    } catch (const std::exception &e) {
      throw std::runtime_error("Cannot add " + name + " to the hub: " + e.what());
    }
  }
  uxmlutils::OPENXMLHEADER(hub);
  uxmlutils::WRITEXMLFILE(uxmlutils::DOCNEW.get(), kHubInspectionFile);
}

void TForm3::BitBtn3Click() {
  takeSelectedStream();
  lbLumenflowDragDrop();
}

void TForm3::BitBtn2Click() {
  if (reading())
    return;
  if (lbLumenflow->count() > 0)
    SDRAG = kHubFile;
  GroupBox4DragDrop();
}

void TForm3::lbLumenflowStartDrag() { SDRAG = kHubFile; }

void TForm3::TimerLFTimer() {
  ProgressBar3->setValue(static_cast<int>(ulflib::DS_WRITEPOS(HWLF)));
  leLF_freq->setText(qt(uxmlutils::GETNODEATTRIBUTE(uxmlutils::DOCNEW.get(), "", "sampling_rate")));
  EditChNmb->setText(channelsText());
  usyncstream::SYNCSTREAMDATA(lbLumenflowHandles, UpDown1->value(), HWLF);
}

// ---- file recording ----

void TForm3::ButtonOpenClick() {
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
      throw std::runtime_error("Cannot open " + name +
                               ": the stream header cannot be read: " + e.what());
    }
  }
  const urecording::TOutputFile file =
      urecording::prepareFile(name, bdfFile, uxmlutils::DOCNEW.get());

  closeOutputFile();
  cbLFF->setChecked(!bdfFile);
  GroupBox4->setTitle(QString());
  GroupBox8->setTitle(qt("Writing to " + name));
  urecording::openFile(file, *this);
  cbLFF->setEnabled(false); // the kind of the open file stays what it was opened as
}

void TForm3::btnRecClick() { urecording::setRecording(!urecording::ISRECORDING, *this); }

void TForm3::tmrRecordTimer() {
  if (HRREC && urecording::readPending(HRREC, cbMonRec->isChecked(), *this) > 0)
    ProgressBar1->setValue(static_cast<int>(ulflib::DS_HEADPOS(HRREC)));
  GroupBox8->setVisible(urecording::ISOPEN);
}

void TForm3::showRecording(bool on) {
  btnRec->setVisible(!on);
  btnPau->setVisible(on);
}

void TForm3::showRecords(int32_t recs) { EditRecNmb->setText(QString::number(recs)); }

void TForm3::showSizes(int64_t size, int64_t before) {
  // A bar step is 2000 bytes; both wrap every 720000.
  pbHead->setValue(static_cast<int>((size / 2000) % 360));
  pbTail->setValue(static_cast<int>((before / 2000) % 360));
}

void TForm3::showNotWritten(const std::string &text) { lbNotWritten->setText(qt(text)); }

void TForm3::closeOutputFile() {
  cbLFF->setEnabled(true); // the file is released whatever its close says
  urecording::closeFile(*this);
}

void TForm3::btnCloseFileClick() { closeOutputFile(); }

void TForm3::closeSelected() {
  if (HRREC)
    ulflib::DS_CLOSEREAD(HRREC);
  HRREC = nullptr;
  HWREC = nullptr;
}

void TForm3::btnCloseStrmClick() {
  GroupBox4->setTitle(QStringLiteral("Drag stream to save "));
  GroupBox4OnDragOver = &TForm3::DragOverAccept;
  closeSelected();
  gbOpenFile->hide();
  // A raw dump file holds one stream only; an open BDF file stays open.
  if (urecording::rawDumpOpen())
    closeOutputFile();
}

void initialization() {
  registerPictures();
  FORM3 = nullptr;
  SDRAG.clear();
  DIRMMF.fill({});
  HRLF = HWLF = HRREC = HWREC = nullptr;
  LISTEDALL = true;
}

void finalization() {
  SDRAG.clear();
  DIRMMF.fill({});
}

} // namespace ureelkeeper
