#pragma once

#include <QString>
#include <exception>

class QWidget;

namespace tarnwell {

// How a job's failure travels from its thread to the main thread: the
// exception it threw (an ArchiveError, the file system's error, any other),
// or none on success.
using JobError = std::exception_ptr;

// The error's text for the user: an ArchiveError's description, the file
// system's message, another exception's what().
QString errorDescription(const JobError& error);
// The job was stopped (ArchiveError::cancelled).
bool isCancelled(const JobError& error);

// An error's text as the alert shows it: the system's own sentences, short
// enough to read at a glance, and what a tool wrote, shown whole in a box
// of its own (empty when the error quotes no tool).
struct ErrorTexts {
  QString informative;
  QString details;
};
ErrorTexts errorTexts(const JobError& error);

// The one error alert: a warning whose message is the title and whose text
// is the error's description (what a tool wrote in its details box). Shows
// nothing for a stopped job. Main thread; modal (Alert).
void showError(const JobError& error, const QString& title, QWidget* parent = nullptr);
void showError(const std::exception& error, const QString& title, QWidget* parent = nullptr);

}  // namespace tarnwell
