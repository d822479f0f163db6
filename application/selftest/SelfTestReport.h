#pragma once

#include <QString>
#include <QStringList>
#include <cstdio>
#include <exception>
#include <functional>

namespace tarnwell {

// The self-test's output: one line per check on standard output, flushed
// line by line, and the two counters. Lives on the run's one thread; nothing
// else touches it, so it needs no lock.
class SelfTestReporter final {
public:
  explicit SelfTestReporter(std::FILE* out = stdout) : out_(out) {}
  SelfTestReporter(const SelfTestReporter&) = delete;
  SelfTestReporter& operator=(const SelfTestReporter&) = delete;

  // "PASS  name" (the detail is not shown), or "FAIL  name  detail" with the
  // detail unchanged; an empty detail leaves the line ending in two blanks.
  void reportCheck(const QString& name, bool ok, const QString& detail = {});
  // A group or row that threw: one failure line whose detail is the error's
  // text on one line.
  void reportError(const QString& name, const std::exception_ptr& error);
  // "SKIP  text": counted neither way.
  void skip(const QString& text);
  // Any other line ("TOOL  …", the empty line before the summary).
  void line(const QString& text);
  // The empty line and "SELFTEST DONE: N passed, M failed".
  void summary();

  int passedCount() const { return passed_; }
  int failedCount() const { return failed_; }

private:
  std::FILE* out_;
  int passed_ = 0;
  int failed_ = 0;
};

// Runs `body`; whatever it throws becomes one failure line named `name`.
void guardedGroup(SelfTestReporter& report, const QString& name, const std::function<void()>& body);

// The user-facing text of an error of archive work, the file system or
// anything else thrown.
QString errorText(const std::exception_ptr& error);
// Every line feed replaced by " | ".
QString oneLine(QString text);

// The list form of strings used in details: ["a", "b \"c\""], each string in
// double quotes with quotes, backslashes and control characters escaped.
QString listForm(const QStringList& strings);
// One string in that quoted form.
QString quoted(const QString& text);
// Ascending by Unicode scalar values, one after the other: case-sensitive,
// no locale.
bool plainLess(const QString& a, const QString& b);
QStringList plainSorted(QStringList strings);

}  // namespace tarnwell
