/*
 * Words the question about what was saved from a damaged archive and wraps it in a callback for
 * the job thread. keepReadablePrompt() passes the alert of keepReadableAlert() through
 * JobQueue::askMain and turns the button pressed into true for keeping.
 */
#include "window/KeepReadable.h"

#include "session/JobQueue.h"
#include "window/Alert.h"

namespace tarnwell {

namespace {

QString quoted(const QString& text) {
  return QStringLiteral("“") + text + QStringLiteral("”");
}

}  // namespace

AlertSpec keepReadableAlert(const QString& archiveName, int unreadable, const QString& first, int whole) {
  AlertSpec alertSpec;
  alertSpec.style = AlertSpec::Style::warning;
  alertSpec.message =
      QStringLiteral("Some files of ") + quoted(archiveName) +
      (unreadable == 0 ? QStringLiteral(" may not have been read.") : QStringLiteral(" could not be read."));
  // With unreadable 3, first a.txt and whole 1 the text says that 3 files could not be read, the
  // first of them “a.txt”, and asks about “the file that could be read”. At 0 `first` goes unused.
  QString text = unreadable == 0
                     ? QStringLiteral("The archive is damaged, so its list of contents is not whole: it may hold "
                                      "files that could not be read.")
                 : unreadable == 1
                     ? quoted(first) + QStringLiteral(" could not be read because the archive is damaged.")
                     : QString::number(unreadable) +
                           QStringLiteral(
                               " files could not be read because the archive is damaged, the first "
                               "of them ") +
                           quoted(first) + QLatin1Char('.');
  text += whole == 1 ? QStringLiteral(" Keep the file that could be read, or discard it?")
                     : QStringLiteral(" Keep the ") + QString::number(whole) +
                           QStringLiteral(" files that could be read, or discard them?");
  alertSpec.informative = text;
  // The order counts: keepReadablePrompt() reads index 0 as Keep.
  alertSpec.buttons = {QStringLiteral("Keep"), QStringLiteral("Discard")};
  return alertSpec;
}

std::function<bool(int, const QString&, int)> keepReadablePrompt(std::function<QString()> name) {
  return [name = std::move(name)](int unreadable, const QString& first, int whole) {
    // name() is called when the question is asked, not when the callback is made.
    const std::optional<bool> keep = JobQueue::askMain<bool>([&]() -> std::optional<bool> {
      return Alert::run(keepReadableAlert(name(), unreadable, first, whole)) == 0;
    });
    // No answer counts as Discard.
    return keep.value_or(false);
  };
}

}  // namespace tarnwell
