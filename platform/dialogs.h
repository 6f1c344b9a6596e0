// The programs' modal dialogs behind one seam: the error dialog, the yes/no question and the
// save dialog. Each goes to a handler that tests replace; the default handlers show real Qt
// dialogs. Used on the user-interface thread only.
#pragma once

#include <exception>
#include <functional>
#include <string>

namespace platform::dialogs {

using ErrorHandler = std::function<void(const std::string &text)>;
using YesNoHandler = std::function<bool(const std::string &text)>;
// Returns the chosen file name, or "" when the user cancels.
using SaveFileNameHandler =
    std::function<std::string(const std::string &filter, const std::string &defaultSuffix)>;

// Each setter returns the handler it replaces; an empty handler restores the real dialog.
ErrorHandler setErrorHandler(ErrorHandler handler);
YesNoHandler setYesNoHandler(YesNoHandler handler);
SaveFileNameHandler setSaveFileNameHandler(SaveFileNameHandler handler);

// The application's error dialog: the text with an error icon, titled with the application's
// name, one OK button.
void showError(const std::string &text);
// A question of the information kind with an empty title and the buttons Yes and No; true only
// for Yes.
bool askYesNo(const std::string &text);
// The save dialog with one filter in Qt's form ("BIOSEMI files (*.bdf)") and the suffix that is
// added to a name typed without one ("bdf"). It asks nothing about existing files: the caller
// decides that.
std::string saveFileName(const std::string &filter, const std::string &defaultSuffix);

// The message of an exception: what() of a std::exception, "Unknown exception" otherwise.
std::string exceptionText(std::exception_ptr error);

// The one place where an exception that leaves a handler ends up: its message goes to the error
// dialog.
void reportException(std::exception_ptr error);

} // namespace platform::dialogs
