// The relay window's hub list: drops from the stream list make streams members of the hub, by the
// relay's rule (urelaymerge); the list shows them and keeps their read handles.
#include "core/uhubheader.h"
#include "core/uhubmember.h"
#include "core/ulflib.h"
#include "core/uxmlutils.h"

#include "platform/qtext.h"

#include "relay/urelaybase.h"
#include "relay/urelaymerge.h"
#include "relay/utide.h"

#include <QTimer>

#include <cstring>
#include <string>
#include <utility>

namespace utide {

namespace {

using platform::qt;
using uhubheader::Refusal;

} // namespace

void TForm2::lbLumenflowDragOver(QObject *Source, bool &Accept) {
  Accept = Source == lbLocStrm;
  if (Accept)
    setWindowTitle(QStringLiteral("DragOver"));
}

void TForm2::BitBtn1Click() {
  const QList<QListWidgetItem *> selected = lbLocStrm->selectedItems();
  if (selected.isEmpty())
    return;
  SDRAG = selected.first()->text().toStdString();
  lbLumenflowDragDrop();
}

void TForm2::lbLumenflowDragDrop() {
  const std::string name = std::exchange(SDRAG, {});
  if (!name.empty())
    addMember(name);
  if (!HWLF)
    return;
  try {
    uxmlutils::OPENXMLHEADER(ulflib::DS_GETXMLPTR(HWLF));
    uxmlutils::WRITEXMLFILE(uxmlutils::DOCNEW.get(), kHubInspectionFile);
  } catch (const std::exception &e) {
    SHOWMSG(std::string("The hub header could not be written to ") + kHubInspectionFile + ": " +
            e.what());
  }
}

void TForm2::addMember(const std::string &name) {
  try {
    if (!HWLF)
      throw Refusal("this relay does not host the hub");
    const std::size_t C = lbLumenflowHandles.size();
    char *hub = ulflib::DS_GETXMLPTR(HWLF);
    uhubmember::Addition added(C, urelaybase::DATAPATH() + urelaybase::streamOf(name), hub,
                               urelaymerge::relayRule());
    std::memcpy(hub, added.area.data(), added.area.size());
    lbLumenflow->addItem(qt(name));
    lbLumenflowHandles.push_back(added.handle.release());
    if (C == 0)
      TimerLF->start();
  } catch (const Refusal &why) {
    SHOWMSG(name + " is not merged into the hub: " + why.what());
  }
}

} // namespace utide
