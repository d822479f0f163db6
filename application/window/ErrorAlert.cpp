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

QString errorDetails(const JobError& error) {
  if (!error) return {};
  try {
    std::rethrow_exception(error);
  } catch (const ArchiveError& e) {
    return e.details();
  } catch (...) {
    return {};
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

void showError(const JobError& error, const QString& title, QWidget* parent) {
  if (!error || isCancelled(error)) return;
  AlertSpec alertSpec;
  alertSpec.style = AlertSpec::Style::warning;
  // The texts of errors carry names as they are stored.
  alertSpec.message = visibleText(title);
  alertSpec.informative = visibleText(errorDescription(error));
  // Details hook: errorDetails(error) (all the tool printed) belongs in the
  // alert's details area.
  Alert::run(alertSpec, parent);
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
