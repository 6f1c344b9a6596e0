// The relay window's hub list: drops from the stream list make streams members of the hub, whose
// header takes each member's first constituent stream.
#include "relay/utide.h"

#include "platform/convert.h"
#include "platform/qtext.h"
#include "core/uhubheader.h"
#include "core/ulflib.h"
#include "core/ustream.h"
#include "core/usyncstream.h"
#include "relay/urelaybase.h"
#include "core/uxmlutils.h"

#include <QTimer>

#include <cstring>
#include <string>
#include <string_view>
#include <utility>

namespace utide {

namespace {

using platform::qt;
using uhubheader::Refusal;

// "bytes" of the first "sample_data" of DOC, a count of bytes; WHOSE names the header in a
// refusal.
int64_t sampleBytes(const pugi::xml_document *doc, const std::string &whose) {
  if (!uxmlutils::GETNODE(doc, "sample_data"))
    throw Refusal(whose + " header has no \"sample_data\"");
  const std::string text = uxmlutils::GETNODEATTRIBUTE(doc, "sample_data", "bytes");
  if (text.empty())
    throw Refusal(whose + " \"sample_data\" has no \"bytes\"");
  int32_t bytes = 0;
  try {
    bytes = platform::StrToInt(text);
  } catch (const platform::ConvertError &) {
    throw Refusal(whose + " \"sample_data\" \"bytes\" is not a number: '" + text + "'");
  }
  if (bytes < 0)
    throw Refusal(whose + " \"sample_data\" \"bytes\" is not a count of bytes: " + text);
  return bytes;
}

// The values a record of the header DOC holds: BYTES counts 4 per value and two more words
// (NITEMS and TIMESTAMPORIG) per constituent stream.
int64_t valuesOf(const pugi::xml_document *doc, int64_t bytes) {
  int64_t streams = 0;
  for (const pugi::xml_node child : uxmlutils::GETNODE(doc, "sample_data").children())
    streams += child.type() == pugi::node_element ? 1 : 0;
  return bytes / 4 - 2 * streams;
}

// The hub header HUBTEXT with the first constituent stream of MEMBER (whose "bytes" is B and whose
// records hold MEMBERVALUES values) merged in, written compact with its zero byte into AREA;
// returns the bytes written. Only "bytes" and "items" of "sample_data" and "value" of "items"
// follow the new member; the root's "bytes" stays.
std::size_t mergedHub(std::string_view hubText, const pugi::xml_document &member, int64_t b, int64_t memberValues,
                      uhubheader::Area &area) {
  const pugi::xml_node child = uhubheader::firstConstituent(member);
  if (child.type() != pugi::node_element)
    throw Refusal("its \"sample_data\" holds no stream");
  const auto H = uhubheader::parse(hubText, "the hub header cannot be read: ");
  const int64_t a = sampleBytes(H.get(), "the hub's");
  uhubheader::checkValues(valuesOf(H.get(), a) + memberValues, "the hub's records would hold more than 641 values");
  // Both counts are small here: the values check above bounds them.
  const auto sum = static_cast<int32_t>(a + b);
  uhubheader::appendConstituent(*H, child);
  uxmlutils::SETNODEATTRIBUTE(H.get(), "sample_data", "bytes", sum);
  uxmlutils::SETNODEATTRIBUTE(H.get(), "sample_data", "items", sum / 4);
  uxmlutils::SETNODEATTRIBUTE(H.get(), "items", "value", sum / 4);
  return uhubheader::compact(*H, area,
                             "the merged header would not fit the hub's header area of 4096 bytes with its zero byte");
}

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
    uxmlutils::WRITEXMLFILE(uxmlutils::DOCNEW.get(), HUBINSPECTIONFILE);
  } catch (const std::exception &e) {
    SHOWMSG(std::string("The hub header could not be written to ") + HUBINSPECTIONFILE + ": " + e.what());
  }
}

void TForm2::addMember(const std::string &name) {
  try {
    if (!HWLF)
      throw Refusal("this relay does not host the hub");
    const std::size_t C = lbLumenflowHandles.size();
    uhubheader::checkRoom(C, "the hub holds at most " + std::to_string(usyncstream::MAXMEMBERS) + " streams");
    const std::string stream = urelaybase::DATAPATH() + urelaybase::streamOf(name);
    ustream::ReadHandle HR = ustream::openStream(stream);
    if (!HR)
      throw Refusal("the stream " + stream + " gives no read handle");
    const char *memberArea = ulflib::DS_GETXMLPTR(ulflib::DS_WRHANDLE(HR.get()));
    const std::string_view memberText = ustream::headerText(memberArea);
    if (memberText.size() == DS_HEADER_AREA_SIZE)
      throw Refusal("its header does not fit the header area with its zero byte");
    const auto member = uhubheader::parse(memberText, "its header cannot be read: ");
    const int64_t b = sampleBytes(member.get(), "its");
    const int64_t memberValues = valuesOf(member.get(), b);

    // The hub's new header area, made whole before anything of the hub changes.
    uhubheader::Area area{};
    std::size_t length = area.size();
    char *hub = ulflib::DS_GETXMLPTR(HWLF);
    if (C == 0) {
      uhubheader::checkValues(memberValues, "its records would hold more than 641 values");
      std::memcpy(area.data(), memberArea, area.size());
    } else {
      length = mergedHub(ustream::headerText(hub), *member, b, memberValues, area);
    }

    std::memcpy(hub, area.data(), length);
    lbLumenflow->addItem(qt(name));
    lbLumenflowHandles.push_back(HR.release());
    if (C == 0)
      TimerLF->start();
  } catch (const Refusal &why) {
    SHOWMSG(name + " is not merged into the hub: " + why.what());
  }
}

} // namespace utide
