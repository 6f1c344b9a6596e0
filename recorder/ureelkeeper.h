// The recorder's window: the stream list of /tmp/, the stream selection by drag and drop or arrow
// button, the hub list that fills the hub stream "/tmp/Lumenflow", and the recording of the
// selected stream into a BDF file or a raw dump file. Everything here runs on the user-interface
// thread; the timers are dispatched one at a time by the event loop, so nothing is locked.
//
// Handlers are public methods named after their control and event, so tests call them directly;
// the constructor wires the Qt signals to them. A handler that refuses an action throws; when Qt
// called it, the error dialog of the platform shows the message. What happens by itself (the
// timers) never raises a dialog: it is shown in the window's status lines.
#pragma once

#include "core/dataformat.h"

#include "ui_ureelkeeper.h"

#include <QWidget>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class QTimer;

namespace pugi {
class xml_document;
}

namespace ureelkeeper {

// The recorder's only buffer directory.
inline constexpr const char *BUFFERDIR = "/tmp/";
inline constexpr const char *HUBSTREAM = "/tmp/Lumenflow";
inline constexpr const char *HUBFILE = "Lumenflow.#"; // the hub's buffer-file name
inline constexpr const char *HUBINSPECTIONFILE = "/tmp/lumenflow.xml";
inline constexpr int32_t MAXLISTED = 101; // names the stream list can hold (DIRMMF)
inline constexpr std::size_t RAWHEADERMAX = 8192; // compact header bytes a raw dump file can start with
// The data format of the window's own drags: the object name of the control the drag started from.
// Drags without it (from other programs) are refused.
inline constexpr const char *DRAGFORMAT = "application/x-reelkeeper-drag";

// The save dialog of the recording: one filter, a default suffix, and the name chosen last. It
// asks nothing about existing files; the window asks that itself, once.
struct TSaveDialog {
  std::string Filter = "BIOSEMI files (*.bdf)";
  std::string DefaultExt = "bdf"; // added by the dialog to a name typed without a suffix
  int32_t FilterIndex = 1;        // 1-based; the dialog offers one filter
  std::string FileName;
  // Shows the dialog through the platform's seam; false when the user cancels.
  bool Execute();
};

// Where one constituent stream's values lie in a record of the selected stream, and how many data
// values it gives a BDF sample: its event code at BUF[OFFSET], its data values after it.
struct TConstituent {
  int32_t OFFSET = 0; // O(i)
  int32_t DATA = 0;   // D(i) = its "items" - 3
};

// The record layout of a stream header, taken once when a BDF file is opened.
struct TRecordLayout {
  std::vector<TConstituent> STREAMS;
  int32_t VALUES = 0;  // NITEMS of every record that fits: the sum of the streams' "items" - 2
  int32_t SIGNALS = 0; // signals of the BDF file: all data values, the timestamp and the event code
  int32_t RATE = 0;    // the root's "sampling_rate"
};

// Reads the layout from the header DOC. Throws std::runtime_error naming what is wrong when the
// header gives no usable layout (no constituent stream, a stream of fewer than 3 items, "items"
// of "sample_data" not the sum of its streams', more than 641 values or signals), and the
// platform's conversion error when a number is missing or not decimal.
TRecordLayout layoutOf(const pugi::xml_document *DOC);

class TForm3 : public QWidget, public Ui::TForm3 {
public:
  // The recording area's drag-over handler: sets ACCEPT to tell whether a drop there is accepted.
  using TDragOverEvent = void (TForm3::*)(bool &Accept);

  // Builds the window from its layout, wires the controls and timers to the handlers and runs
  // FormCreate, as creating the window does.
  explicit TForm3(QWidget *parent = nullptr);
  // Runs FormDestroy first.
  ~TForm3() override;
  TForm3(const TForm3 &) = delete;
  TForm3 &operator=(const TForm3 &) = delete;

  // Stream list and stream selection.
  void FormCreate();
  void FormDestroy();
  void Timer1Timer();
  int32_t FINDMMFBUFFERS();
  void lbStreamsStartDrag();
  void BitBtn1Click();
  void GroupBox4DragOver(bool &Accept);
  void DragOverAccept(bool &Accept);
  void DragOverReject(bool &Accept);
  void GroupBox4DragDrop();
  void btnUpdateXMLClick();

  // Hub list.
  void lbLumenflowDragOver(QObject *Source, bool &Accept);
  void lbLumenflowDragDrop();
  void BitBtn3Click();
  void BitBtn2Click();
  void lbLumenflowStartDrag();
  void TimerLFTimer();

  // File recording.
  void ButtonOpenClick();
  void btnRecClick();
  void tmrRecordTimer();
  void btnCloseFileClick();
  void btnCloseStrmClick();

  // The controls of the layout are the public members of Ui::TForm3 (owned by the window); the
  // timers are made by the constructor.
  QTimer *Timer1;
  QTimer *tmrRecord;
  QTimer *TimerLF;
  TSaveDialog SaveDialog1;

  // The read handle of each item of lbLumenflow, in item order (the items' objects).
  std::vector<dataformat::LFHANDLE> lbLumenflowHandles;
  // GroupBox4's drag-over handler: GroupBox4DragOver from the layout, then switched by the stream
  // selection and "Close stream".
  TDragOverEvent GroupBox4OnDragOver = &TForm3::GroupBox4DragOver;

protected:
  bool eventFilter(QObject *watched, QEvent *event) override;

private:
  struct Dragging; // the press that may become a drag
  void wire();
  void startDrag(QWidget *source);
  bool dragOver(QWidget *target, QEvent *event);
  void drop(QWidget *target, QEvent *event);
  bool reading() const;
  void takeSelectedStream();
  void closeSelected();
  void setRecording(bool on);
  void closeOutputFile();
  void openRawDump(const std::string &name, const std::string &header);
  bool DOADDSAMPLE();
  int32_t REARRANGESAMPLE(dataformat::TDataArray &DATMP) const;
  int64_t appendRawEntry();
  void addBdfSamples(dataformat::TDataArray &DATMP);
  void countWritten(int64_t size, int32_t records);
  void showNotWritten();

  std::unique_ptr<Dragging> dragging;
};

// Module state, one instance each; touched on the user-interface thread only.
extern TForm3 *FORM3;
extern std::string SDRAG; // buffer-file name (such as eeg1.#) being dragged or chosen by a button
extern std::array<std::string, MAXLISTED> DIRMMF; // names found by the last listing
extern dataformat::LFHANDLE HRLF;  // the hub stream, read handle (hub mode only)
extern dataformat::LFHANDLE HWLF;  // the hub stream, write handle (hub mode only)
extern dataformat::LFHANDLE HRREC; // the selected stream
extern dataformat::LFHANDLE HWREC; // its write handle, taken to reach its header area
extern dataformat::TDataArray DA;  // the record last read from the selected stream
extern bool ISRECORDING;           // records are written to the open file (not paused)
extern bool ISOPEN;                // an output file is open
extern int32_t RECS;               // raw dump entries or BDF data records written to the open file
extern int XMLOUT;                 // the open raw dump file, -1 when none
extern int64_t FSIZE, OLDSIZE;     // the last output size reported, and the one before
extern TRecordLayout LAYOUT;       // the open BDF file's record layout
extern int64_t NOTFITTING;         // records of the open file refused because they did not fit
extern int64_t NOTWRITTEN;         // records of the open file whose write failed
extern int64_t NOTSEEN;            // records of the open file the stream's writer overwrote unread
extern std::string WRITEERROR;     // why the last of those failed

// Start-up: registers the window's pictures and empties the state. Finalisation empties SDRAG and
// the names of DIRMMF.
void initialization();
void finalization();

} // namespace ureelkeeper
