// The recorder's window: the stream list of /tmp/, the stream selection by drag and drop or arrow
// button, the hub list that fills the hub stream "/tmp/Lumenflow", and the controls of the
// recording of the selected stream into a BDF file or a raw dump file (urecording does the work).
// Everything here runs on the user-interface thread; the timers are dispatched one at a time by the
// event loop, so nothing is locked.
//
// Handlers are public methods named after their control and event, so tests call them directly;
// the constructor wires the Qt signals to them. A handler that refuses an action throws; when Qt
// called it, the error dialog of the platform shows the message. What happens by itself (the
// timers) never raises a dialog: it is shown in the window's status lines.
#pragma once

#include "core/dataformat.h"

#include "recorder/urecording.h"

#include "ui_ureelkeeper.h"

#include <QWidget>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

class QDropEvent;
class QTimer;

namespace ureelkeeper {

// The recorder's only buffer directory.
inline constexpr const char *kBufferDir = "/tmp/";
inline constexpr const char *kHubStream = "/tmp/Lumenflow";
inline constexpr const char *kHubFile = "Lumenflow.#"; // the hub's buffer-file name
inline constexpr const char *kHubInspectionFile = "/tmp/lumenflow.xml";
inline constexpr int32_t kMaxListed = 101; // names the stream list can hold (DIRMMF)
// The data format of the window's own drags: the object name of the control the drag started from.
// Drags without it (from other programs) are refused.
inline constexpr const char *kDragFormat = "application/x-reelkeeper-drag";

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

class TForm3 : public QWidget, public Ui::TForm3, private urecording::TRecordingView {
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

private:
  void wire();
  // Whether the drag of EVENT may land on TARGET: only a drag of ours, by the target's handler.
  bool dragOver(const QDropEvent &event, QWidget *target);
  bool reading() const;
  void takeSelectedStream();
  void closeSelected();
  void closeOutputFile();
  // What the recording shows.
  void showRecording(bool on) override;
  void showRecords(int32_t recs) override;
  void showSizes(int64_t size, int64_t before) override;
  void showNotWritten(const std::string &text) override;
};

// Module state, one instance each; touched on the user-interface thread only.
extern TForm3 *FORM3;
extern std::string SDRAG; // buffer-file name (such as eeg1.#) being dragged or chosen by a button
extern std::array<std::string, kMaxListed> DIRMMF; // names found by the last listing
extern dataformat::LFHANDLE HRLF;                  // the hub stream, read handle (hub mode only)
extern dataformat::LFHANDLE HWLF;                  // the hub stream, write handle (hub mode only)
extern dataformat::LFHANDLE HRREC;                 // the selected stream
extern dataformat::LFHANDLE HWREC; // its write handle, taken to reach its header area

// Start-up: registers the window's pictures and empties the state. Finalisation empties SDRAG and
// the names of DIRMMF.
void initialization();
void finalization();

} // namespace ureelkeeper
