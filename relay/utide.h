// The relay's window and the module state around it: the layout (utide.ui) with its controls as
// public members, the log, and window creation and destruction: the start-up sweep of the buffer
// directory, the hub-mode decision, the control sockets and the farewell. Everything here runs on
// the user-interface thread.
#pragma once

#include "dataformat.h"
#include "ucontrol.h"
#include "ui_utide.h"

#include <QIcon>
#include <QWidget>

#include <array>
#include <cstdint>
#include <memory>
#include <string>

class QTimer;

namespace uthreadin {
class TUdpInThread;
}

namespace utide {

class TForm2 : public QWidget, public Ui::TForm2 {
public:
  // Builds the layout, makes this the window FORM2, wires the controls to their handlers and runs
  // FormCreate, as creating the window always does.
  explicit TForm2(QWidget *parent = nullptr);
  // Runs FormDestroy before any control goes.
  ~TForm2() override;

  // Creation: sweep, hub mode, control sockets, Timer1, discovery message, window height.
  void FormCreate();
  // Destruction: farewell, every worker thread stopped, control sockets freed.
  void FormDestroy();
  // Window height by ToggleBox1: the log shown (down) or cut off (up).
  void ToggleBox1Change();

  // Appends TEXT as one line to the log Memo1, which keeps its last 10000 lines. Control
  // characters and line separators in TEXT are shown as visible symbols, so that a text from a
  // peer can never start a line of its own.
  void SHOWMSG(const std::string &text);

  int32_t NMMFS = 0;       // buffer files found by the last listing
  std::string FSTATUSTEXT; // last status line

  // The layout's timers, children of the window; all off until switched on.
  QTimer *Timer1; // 100 ms: status, listing and announcements
  QTimer *Timer2; // 50 ms, one-shot by its handler: own addresses known
  QTimer *TimerLF; // 25 ms: hub merge
};

// The window; set when it is created, null again once it is destroyed.
extern TForm2 *FORM2;
// Control sockets, made by FormCreate and freed by FormDestroy.
extern std::unique_ptr<ucontrol::TUDPControlIn> UDPIN;  // receives on 4799 and 4800
extern std::unique_ptr<ucontrol::TUDPControlOut> UDPOUT; // broadcasts to 4799, offers to 4800
extern std::unique_ptr<ucontrol::TUDPControlOut> UDPL;   // monitor messages to 4796
extern std::array<std::string, 101> DIRMMF; // buffer-file names of the last listing
// Hub stream handles, taken in hub mode and open until the process ends.
extern dataformat::LFHANDLE HRLF;
extern dataformat::LFHANDLE HWLF;
extern uthreadin::TUdpInThread *INUDP; // the manual listener last started
extern std::string SDRAG; // buffer-file name of the stream being dragged into the hub list

// The application icon: the same picture at 16, 24, 32, 48 and 128 pixels.
QIcon mainIcon();

// Start-up: registers the window's resources (icons, the arrow picture) and sets the module
// state to its start values.
void initialization();
// Releases DIRMMF and SDRAG.
void finalization();

} // namespace utide
