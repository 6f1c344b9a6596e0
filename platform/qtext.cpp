#include "platform/qtext.h"

namespace platform {

QString qt(const std::string &text) { return QString::fromStdString(text); }

} // namespace platform
