// The relay's window and the module state around it: the layout (utide.ui) with its controls as
// public members, the log, window creation and destruction (the start-up sweep of the buffer
// directory, the hub-mode decision, the peer manager and the control sockets, the farewell), the
// 100 ms status tick (whose listing, datagrams and figures ustatus makes; the window shows them),
// the buttons, and the hub list that merges local streams into the hub stream (utidehub.cpp). All
// runs on the user-interface thread, but for the status tick's datagrams, which go out after it
// from a sender thread of their own.
//
// Handlers are public methods named after their control and event, so tests call them directly;
// the constructor wires the Qt signals, the timers and the drag and drop of the hub list to them.
#pragma once

#include "core/dataformat.h"

#include "relay/ucontrol.h"
#include "relay/urelayview.h"
#include "relay/ustatus.h"

#include "ui_utide.h"

#include <QIcon>
#include <QWidget>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QComboBox;
class QTimer;

namespace uthreadin {
class TUdpInThread;
}

namespace utide {

// The status work's state and FINDMMFBUFFERS are the window's own through TStatus; what that work
// shows goes through TStatusView, which only the window itself uses.
class TForm2 : public QWidget,
               public Ui::TForm2,
               public urelayview::TRelayView,
               private ustatus::TStatusView,
               public ustatus::TStatus {
public:
  // Builds the layout, makes this the window FORM2 and the current relay view, wires the controls
  // to their handlers and runs FormCreate, as creating the window always does.
  explicit TForm2(QWidget *parent = nullptr);
  // Runs FormDestroy before any control goes.
  ~TForm2() override;

  // Creation: sweep, hub mode, control sockets, Timer1, discovery message, window height.
  void FormCreate();
  // Destruction: the status sender and the peer manager stopped, then the farewell, then the
  // slots and the manual listeners stopped, and the control sockets freed.
  void FormDestroy();
  // Window height by ToggleBox1: the log shown (down) or cut off (up).
  void ToggleBox1Change();

  // Appends TEXT as one line to the log Memo1, which keeps its last 10000 lines. Control
  // characters and line separators in TEXT are shown as visible symbols, so that a text from a
  // peer can never start a line of its own.
  void SHOWMSG(const std::string &text) override;

  // The relay view: edBufferDir's text, FSTATUSTEXT, the items of rgUdpIn and rgForw, Timer2 and
  // cbIps.
  std::string bufferDir() const override;
  void setStatusText(const std::string &text) override;
  void selectInputSlot(int32_t slot) override;
  void selectForwardSlot(int32_t slot) override;
  void ownEchoCame() override;
  void peerAdded(const std::string &address) override;

  // Every 100 ms, the status tick (TStatus::tick): the clock label, the listing (the lists rebuilt
  // only when the count changes), the stream announcements, the slot covers, the position
  // reports, the selected slots' labels and bars, and the peer announcement. The datagrams go out
  // after it, in that order, from the window's announcer thread, which keeps their pauses off
  // this thread.
  void Timer1Timer();
  // Once, 50 ms after the own discovery echo: the own addresses into the peer list and the
  // caption, and MYIP.
  void Timer2Timer();
  // "Listen": a manual listener on the port of edListen. A text that is not a decimal number, or
  // a number outside 1 to 65535, throws platform::ConvertError; a port that cannot be bound
  // throws urelaybase::CreateError (the error dialog shows either). A stream that another writer
  // writes is refused with a log line, "Listen refused: " and who writes it.
  void Button1Click();
  // "Apply": broadcasts the send request for the stream of cbMMFs to the address of cbIps.
  void Button5Click();
  // The captions of the slot groups: what the selected slot carries.
  void rgForwClick();
  void rgUdpInClick();
  // Refills cbIps with the peer list, its text emptied.
  void UPDATEIPLIST() override;

  // The hub list. A drag from lbLocStrm takes the selected item (SDRAG); only such a drag may be
  // dropped on lbLumenflow; the drop (or the arrow button) makes SDRAG's stream a member and
  // dumps the hub header to "/tmp/lumenflow.xml". A member that cannot be taken (no read handle,
  // an eleventh member, more than 641 values, a header without "sample_data" or its "bytes", a
  // number that is not one, a merged header that does not fit the header area) is refused with
  // one log line, and nothing of the hub changes.
  void lbLocStrmStartDrag();
  void lbLumenflowDragOver(QObject *Source, bool &Accept);
  void lbLumenflowDragDrop();
  void BitBtn1Click();
  // Every 25 ms once the hub has a member: the hub's write position, one merge step.
  void TimerLFTimer();

  std::string FSTATUSTEXT; // last status line
  // The read handle of each member of lbLumenflow, in item order (the items' objects); open
  // until the process ends.
  std::vector<dataformat::LFHANDLE> lbLumenflowHandles;

  // The layout's timers, children of the window; all off until switched on.
  QTimer *Timer1;  // 100 ms: status, listing and announcements
  QTimer *Timer2;  // 50 ms, one-shot by its handler: own addresses known
  QTimer *TimerLF; // 25 ms: hub merge

private:
  void wire();
  // The status view: the slot groups' selections, Label8, cbMMFs and lbLocStrm, the covers Memo3
  // and Memo2 with the groups' captions, and the selected slots' labels and bars.
  int32_t selectedInput() const override;
  int32_t selectedForward() const override;
  void showClock(uint32_t ms) override;
  void showStreams(const std::vector<std::string> &names) override;
  void showInputsTaken(int32_t count) override;
  void showForwardsTaken(int32_t count) override;
  void showInput(const std::optional<ustatus::TInputFigures> &figures) override;
  void showForward(const std::optional<ustatus::TForwardFigures> &figures) override;
  // A slot cover: over the radio items of the free slots of GROUP, OCCUPIED being taken.
  void placeCover(QWidget *cover, const RadioGroup *group, int32_t occupied);
  // Makes SDRAG's stream a member, or says in the log why not; nothing of the hub changes then.
  void addMember(const std::string &name);
};

// The window; set when it is created, null again once it is destroyed.
extern TForm2 *FORM2;
using ustatus::DIRMMF; // buffer-file names of the last listing
// Hub stream handles, taken in hub mode and open until the process ends.
extern dataformat::LFHANDLE HRLF;
extern dataformat::LFHANDLE HWLF;
extern uthreadin::TUdpInThread *INUDP; // the manual listener last started
extern std::string SDRAG; // buffer-file name of the stream being dragged into the hub list

// The hub's header in indented form, rewritten after every drop.
inline constexpr const char *kHubInspectionFile = "/tmp/lumenflow.xml";

// Adds TEXT to the items of BOX and leaves its text as it was (Qt would show the first item of an
// empty box at once).
void appendItem(QComboBox *box, const std::string &text);

// The application icon: the same picture at 16, 24, 32, 48 and 128 pixels.
QIcon mainIcon();

// Start-up: registers the window's resources (icons, the arrow picture) and sets the module
// state to its start values.
void initialization();
// Releases SDRAG.
void finalization();

} // namespace utide
