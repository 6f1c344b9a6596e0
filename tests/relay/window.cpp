#include "tests/relay/window.h"

#include "relay/urelayview.h"

#include "tests/relay/recordingview.h"

#include <QPlainTextEdit>
#include <QStringList>

#include <algorithm>

namespace testtransport {

void WindowTest::SetUpTestSuite() {
  startRelayModules();
  utide::initialization();
}

void WindowTest::SetUp() { form = std::make_unique<utide::TForm2>(); }

void WindowTest::TearDown() { form.reset(); }

std::vector<std::string> logLines() {
  if (!utide::FORM2) {
    const auto *recording = dynamic_cast<const testrelayview::RecordingView *>(urelayview::VIEW());
    return recording ? recording->lines : std::vector<std::string>();
  }
  std::vector<std::string> lines;
  for (const QString &line : utide::FORM2->Memo1->toPlainText().split('\n'))
    lines.push_back(line.toStdString());
  return lines;
}

bool logHas(const std::string &line) {
  const auto lines = logLines();
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

} // namespace testtransport
