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
// The whole text behind the error (all a tool printed), for the alert's
// details; empty when there is none.
QString errorDetails(const JobError& error);
// The job was stopped (ArchiveError::cancelled).
bool isCancelled(const JobError& error);

// The one error alert: a warning whose message is the title and whose text
// is the error's description. Shows nothing for a stopped job. Main thread;
// modal (Alert).
void showError(const JobError& error, const QString& title, QWidget* parent = nullptr);
void showError(const std::exception& error, const QString& title, QWidget* parent = nullptr);

}  // namespace tarnwell
