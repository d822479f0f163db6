/*
 * Runs the helper program on the global thread pool to read, write or remove the menu files, and
 * posts each result back to land(). refresh() and set() draw numbers from one counter, which lets
 * land() tell newer results from older ones. The static functions touch no member and block while
 * the helper runs, so the two members call them from pool tasks.
 */
#include "settings/FinderMenuSwitch.h"

#include <QThreadPool>

#include "model/ArchiveError.h"
#include "model/FileSystemError.h"
#include "model/Run.h"

namespace tarnwell {

FinderMenuSwitch::FinderMenuSwitch(std::optional<QString> program, QObject* parent)
    : QObject(parent), program_(std::move(program)), queued_(this) {}

std::optional<bool> FinderMenuSwitch::parseState(bool started, int status, const QByteArray& output) {
  if (!started || status != 0) return std::nullopt;
  QString text = QString::fromUtf8(output);
  const auto isBreak = [](QChar c) { return c == QLatin1Char('\n') || c == QLatin1Char('\r'); };
  qsizetype begin = 0;
  qsizetype end = text.size();
  while (begin < end && isBreak(text.at(begin))) ++begin;
  while (end > begin && isBreak(text.at(end - 1))) --end;
  // Empty output counts as unknown, not off: "\n\n" trims down to begin == end, while "-\n"
  // reaches the test below and gives false.
  if (begin == end) return std::nullopt;
  return text.at(begin) == QLatin1Char('+');
}

std::optional<bool> FinderMenuSwitch::readState(const std::optional<QString>& program) {
  if (!program) return std::nullopt;
  try {
    const Run::Output output =
        Run::run(*program, {QStringLiteral("--menu-state")}, std::nullopt, Run::Sink::capture());
    return parseState(true, output.status, output.out);
  } catch (const ArchiveError&) {
  } catch (const FileSystemError&) {
  }
  return parseState(false, 0, {});
}

std::optional<QStringList> FinderMenuSwitch::parsePrograms(bool started, int status, const QByteArray& output) {
  const std::optional<bool> state = parseState(started, status, output);
  if (!state) return std::nullopt;
  QStringList programs;
  if (!*state) return programs;
  for (const QString& line : QString::fromUtf8(output).split(QLatin1Char('\n'))) {
    QString text = line;
    if (text.endsWith(QLatin1Char('\r'))) text.chop(1);
    // "+<TAB>/opt/x" yields "/opt/x"; a bare "+<TAB>" and lines without that start are passed
    // over, so the list can be empty although the state is on.
    if (text.startsWith(QLatin1String("+\t")) && text.size() > 2) programs << text.mid(2);
  }
  return programs;
}

std::optional<QStringList> FinderMenuSwitch::readPrograms(const std::optional<QString>& program) {
  if (!program) return std::nullopt;
  try {
    const Run::Output output =
        Run::run(*program, {QStringLiteral("--menu-state")}, std::nullopt, Run::Sink::capture());
    return parsePrograms(true, output.status, output.out);
  } catch (const ArchiveError&) {
  } catch (const FileSystemError&) {
  }
  return std::nullopt;
}

void FinderMenuSwitch::write(const std::optional<QString>& program, bool on) {
  if (!program) return;
  try {
    Run::run(*program, {on ? QStringLiteral("--write-menus") : QStringLiteral("--remove-menus")},
             std::nullopt, Run::Sink::discard());
  } catch (const ArchiveError&) {
  } catch (const FileSystemError&) {
  }
}

void FinderMenuSwitch::refresh() {
  if (busy_) return;
  // Numbered here and not in the task, so numbers follow the order of the calls even when the
  // tasks finish in another order.
  const quint64 number = ++lastStarted_;
  const QueuedTarget::Poster post = queued_.poster();
  const std::optional<QString> program = program_;
  QThreadPool::globalInstance()->start([post, program, number, this] {
    const std::optional<bool> state = readState(program);
    post([this, number, state] { land(number, state, false); });
  });
}

void FinderMenuSwitch::set(bool on) {
  if (busy_) return;
  busy_ = true;
  on_ = on;
  const quint64 number = ++lastStarted_;
  // Reads begun before this switch say nothing about its outcome.
  oldestAccepted_ = number;
  emit changed();
  const QueuedTarget::Poster post = queued_.poster();
  const std::optional<QString> program = program_;
  QThreadPool::globalInstance()->start([post, program, number, on, this] {
    write(program, on);
    const std::optional<bool> state = readState(program);
    post([this, number, state] { land(number, state, true); });
  });
}

void FinderMenuSwitch::land(quint64 number, std::optional<bool> state, bool endsSwitch) {
  // If refresh() takes 1 and set() takes 2, read 1 fails the first test whenever it lands. If
  // later reads 3 and 4 land as 4, 3, the second test drops 3.
  if (number >= oldestAccepted_ && number > lastLanded_) {
    lastLanded_ = number;
    on_ = state;
  }
  if (endsSwitch) busy_ = false;
  emit changed();
}

}  // namespace tarnwell
