/*
 * Shows errors, asks yes/no questions and asks for a file name to save to, each through a
 * replaceable handler or, while none is set, a modal Qt dialog. Exceptions are turned into text
 * and take the same way as errors. The handlers are globals without a lock, so setting one while
 * another thread calls it is a data race.
 */
#include "platform/dialogs.h"

#include "platform/qtext.h"

#include <QApplication>
#include <QFile>
#include <QFileDialog>
#include <QMessageBox>

#include <utility>

namespace platform::dialogs {

namespace {

void realError(const std::string &text) {
  QMessageBox::critical(QApplication::activeWindow(), QCoreApplication::applicationName(),
                        qt(text));
}

bool realYesNo(const std::string &text) {
  // Closing the box without a choice does not give Yes, so it counts as no.
  return QMessageBox::information(QApplication::activeWindow(), QString(), qt(text),
                                  QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
}

std::string realSaveFileName(const std::string &filter, const std::string &defaultSuffix) {
  QFileDialog dialog(QApplication::activeWindow());
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setNameFilter(qt(filter));
  dialog.setDefaultSuffix(qt(defaultSuffix));
  // Qt does not ask when the chosen file exists; that question is left to the caller.
  dialog.setOption(QFileDialog::DontConfirmOverwrite);
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
    return {};
  // Encoded as file system calls expect it; an empty result means the user cancelled.
  return QFile::encodeName(dialog.selectedFiles().first()).toStdString();
}

ErrorHandler errorHandler;
YesNoHandler yesNoHandler;
SaveFileNameHandler saveFileNameHandler;

} // namespace

ErrorHandler setErrorHandler(ErrorHandler handler) {
  // The previous handler goes back to the caller, who can restore it later; an empty one brings
  // back the Qt dialog.
  return std::exchange(errorHandler, std::move(handler));
}

YesNoHandler setYesNoHandler(YesNoHandler handler) {
  return std::exchange(yesNoHandler, std::move(handler));
}

SaveFileNameHandler setSaveFileNameHandler(SaveFileNameHandler handler) {
  return std::exchange(saveFileNameHandler, std::move(handler));
}

void showError(const std::string &text) {
  if (errorHandler)
    errorHandler(text);
  else
    realError(text);
}

bool askYesNo(const std::string &text) {
  return yesNoHandler ? yesNoHandler(text) : realYesNo(text);
}

std::string saveFileName(const std::string &filter, const std::string &defaultSuffix) {
  return saveFileNameHandler ? saveFileNameHandler(filter, defaultSuffix)
                             : realSaveFileName(filter, defaultSuffix);
}

std::string exceptionText(std::exception_ptr error) {
  try {
    // ERROR must not be null, since rethrowing a null pointer is undefined.
    std::rethrow_exception(error);
  } catch (const std::exception &e) {
    return e.what();
  } catch (...) {
    return "Unknown exception";
  }
}

void reportException(std::exception_ptr error) { showError(exceptionText(error)); }

} // namespace platform::dialogs
