#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>
#include <optional>

#include "settings/QueuedTarget.h"

namespace tarnwell {

// The switch of the file managers' Tarnwell menu. The menu is a set of files
// that TarnwellFinder writes ("--write-menus"), removes ("--remove-menus")
// and reports ("--menu-state": a line "+", a tab and the program for each
// program our present menu files run, "-" when there are none, exit status 1
// when it cannot tell). Nothing of the state is stored here: each Settings
// window reads it afresh.
//
// Main thread; TarnwellFinder runs on worker threads, one switch at a time
// (set() is ignored while busy). Every read is numbered, and a read that
// started before a newer one (or before a switch) is dropped when it lands
// later, so the toggle always ends on the newest state.
class FinderMenuSwitch : public QObject {
  Q_OBJECT
public:
  // `program`: TarnwellFinder; none reads as unknown and switches nothing.
  explicit FinderMenuSwitch(std::optional<QString> program, QObject* parent = nullptr);

  // None while unknown (also before the first read).
  std::optional<bool> on() const { return on_; }
  bool busy() const { return busy_; }

  // Reads the state again; nothing while a switch is under way (its own
  // read-back follows).
  void refresh();
  // Shows `on` at once and becomes busy; writes or removes the menu files,
  // reads the state back, then shows what was read and is idle again.
  void set(bool on);

  // What a --menu-state run means: unknown when the program did not start,
  // ended with a status other than 0, or printed nothing but line breaks;
  // otherwise on when the output, without line breaks at its ends, begins
  // with "+", and off in every other case.
  static std::optional<bool> parseState(bool started, int status, const QByteArray& output);
  // Runs --menu-state and parses it. Blocking.
  static std::optional<bool> readState(const std::optional<QString>& program);
  // The programs a --menu-state run names (the "+<TAB>PROGRAM" lines, in
  // order; empty for "-"); none when it cannot tell, as parseState.
  static std::optional<QStringList> parsePrograms(bool started, int status, const QByteArray& output);
  // Runs --menu-state and parses the programs. Blocking.
  static std::optional<QStringList> readPrograms(const std::optional<QString>& program);
  // Runs --write-menus or --remove-menus; its result is not used (the state
  // is read back instead). Blocking.
  static void write(const std::optional<QString>& program, bool on);

signals:
  void changed();

private:
  void land(quint64 number, std::optional<bool> state, bool endsSwitch);

  std::optional<QString> program_;
  std::optional<bool> on_;
  bool busy_ = false;
  quint64 lastStarted_ = 0;
  quint64 lastLanded_ = 0;
  quint64 oldestAccepted_ = 0;
  QueuedTarget queued_;
};

}  // namespace tarnwell
