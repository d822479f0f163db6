#include "window/ErrorAlert.h"

#include "model/ArchiveError.h"
#include "model/FileSystemError.h"
#include "platform/VisibleNames.h"
#include "window/Alert.h"

namespace tarnwell {

QString errorDescription(const JobError& error) {
  if (!error) return {};
  try {
    std::rethrow_exception(error);
  } catch (const ArchiveError& e) {
    return e.description();
  } catch (const FileSystemError& e) {
    return e.description();
  } catch (const std::exception& e) {
    return QString::fromUtf8(e.what());
  } catch (...) {
    return QStringLiteral("An unknown error happened.");
  }
}

bool isCancelled(const JobError& error) {
  if (!error) return false;
  try {
    std::rethrow_exception(error);
  } catch (const ArchiveError& e) {
    return e.kind() == ArchiveError::Kind::cancelled;
  } catch (...) {
    return false;
  }
}

ErrorTexts errorTexts(const JobError& error) {
  ErrorTexts texts{errorDescription(error), {}};
  bool quotesTool = false;
  QString damage;
  QString whole;
  try {
    if (error) std::rethrow_exception(error);
  } catch (const ArchiveError& e) {
    // These two carry the tool's error lines after the system's own first
    // line ("unzip stopped (code 9)." and what unzip wrote).
    quotesTool = e.kind() == ArchiveError::Kind::failed || e.kind() == ArchiveError::Kind::unsupported;
    if (e.isDamage()) damage = ArchiveError::damageSentence(e.damage(), e.damagedEntry());
    whole = e.details().trimmed();
  } catch (...) {
  }
  if (!quotesTool) return texts;
  const qsizetype lineEnd = texts.informative.indexOf('\n');
  if (lineEnd < 0) return texts;
  // The message keeps the system's sentences; the details get all the tool
  // wrote where it is known, else the lines the message quoted.
  texts.details = whole.isEmpty() ? texts.informative.mid(lineEnd + 1).trimmed() : whole;
  texts.informative.truncate(lineEnd);
  // Told once: an error whose first line is the damage already says it.
  if (!damage.isEmpty() && !texts.informative.contains(damage))
    texts.informative += QLatin1Char('\n') + damage;
  return texts;
}

void showError(const JobError& error, const QString& title, QWidget* parent) {
  if (!error || isCancelled(error)) return;
  AlertSpec alertSpec;
  alertSpec.style = AlertSpec::Style::warning;
  // The texts of errors carry names as they are stored.
  alertSpec.message = visibleText(title);
  const ErrorTexts texts = errorTexts(error);
  alertSpec.informative = visibleText(texts.informative);
  Alert::Options options;
  options.details = visibleText(texts.details);
  Alert::run(alertSpec, options, parent);
}

void showError(const std::exception& error, const QString& title, QWidget* parent) {
  if (const auto* archive = dynamic_cast<const ArchiveError*>(&error)) {
    showError(std::make_exception_ptr(*archive), title, parent);
    return;
  }
  AlertSpec alertSpec;
  alertSpec.style = AlertSpec::Style::warning;
  alertSpec.message = visibleText(title);
  if (const auto* fs = dynamic_cast<const FileSystemError*>(&error))
    alertSpec.informative = visibleText(fs->description());
  else
    alertSpec.informative = visibleText(QString::fromUtf8(error.what()));
  Alert::run(alertSpec, parent);
}

}  // namespace tarnwell
