/*
 * Changes which application opens the archive types, and keeps records in the user defaults so
 * that a change can be taken back. A call to set() plans steps from the current rows; apply() runs
 * one step, and finishStep() notes its outcome, reads the rows anew and hands the rest back to
 * apply() until none is left. Throughout that cycle busy_ stays true and turns further calls away.
 * Taking over stores the replaced line and the former application, which giving back and
 * otherApp() read later.
 */
#include "settings/FileTypes.h"

#include <QCoreApplication>
#include <QJsonObject>
#include <QThreadPool>

#include "model/Prefs.h"
#include "platform/DefaultApps.h"
#include "platform/DesktopEntrySetup.h"
#include "platform/MimeappsEdits.h"
#include "platform/PlatformText.h"
#include "platform/ProgramPath.h"
#include "platform/UserDefaults.h"

namespace tarnwell {

namespace {

const QString kPreviousApps = QStringLiteral("TWPreviousApps");
const QString kTakenOver = QStringLiteral("TWTakenOverChoices");

}  // namespace

QStringList FileTypes::archiveMimeTypes() {
  QStringList types;
  for (ArchiveFormat f : ArchiveFormat::all()) types << f.mimeType();
  return types;
}

// What was written is recorded even when problems are returned, since some lines may have been
// changed before a problem arose.
QStringList FileTypes::ensureDesktopEntry() {
  const DesktopEntrySetup::Result result =
      DesktopEntrySetup::ensure(ProgramPath::userProgram(), archiveMimeTypes(), DefaultApps::shared());
  // What the uninstaller takes out again.
  recordWritten(result.record);
  return result.problems;
}

QString FileTypes::writtenChoicesKey() {
  return QStringLiteral("TWWrittenChoices");
}

QString FileTypes::takenOverKey() {
  return kTakenOver;
}

// An entry counts only if it parses and names the same type as its key; others are skipped. The
// result is a copy, so records can be forgotten while a caller walks through it.
QList<MimeappsEdits::Swap> FileTypes::takeovers() {
  QList<MimeappsEdits::Swap> swaps;
  const QJsonObject object = Prefs::shared().defaults()->object(kTakenOver).toObject();
  for (auto it = object.begin(); it != object.end(); ++it)
    if (const std::optional<MimeappsEdits::Swap> swap = MimeappsEdits::Swap::fromJson(it.value());
        swap && swap->type == it.key())
      swaps << *swap;
  return swaps;
}

// Keyed by type, so there is one record for each type and a later takeover replaces the earlier
// one.
void FileTypes::recordTakeover(const MimeappsEdits::Swap& swap) {
  UserDefaults& settings = *Prefs::shared().defaults();
  QJsonObject object = settings.object(kTakenOver).toObject();
  object.insert(swap.type, swap.toJson());
  settings.set(kTakenOver, object);
}

// Removes the whole setting with its last entry, so no empty object stays behind.
void FileTypes::forgetTakeover(const QString& type) {
  UserDefaults& settings = *Prefs::shared().defaults();
  QJsonObject object = settings.object(kTakenOver).toObject();
  if (!object.contains(type)) return;
  object.remove(type);
  if (object.isEmpty())
    settings.remove(kTakenOver);
  else
    settings.set(kTakenOver, object);
}

// Merged into the stored record, not written over it, because lines from several separate calls
// gather under this one key.
void FileTypes::recordWritten(const MimeappsEdits::Record& written) {
  if (written.isEmpty()) return;
  UserDefaults& settings = *Prefs::shared().defaults();
  MimeappsEdits::Record record = MimeappsEdits::Record::fromJson(settings.object(writtenChoicesKey()));
  record.merge(written);
  settings.set(writtenChoicesKey(), record.toJson());
}

std::optional<QString> FileTypes::takeOver(const Step& step) {
  MimeappsEdits::Swap swap;
  const std::optional<QString> failure = apps_.setDefault(step.target, step.row.type, &swap);
  // What the type's line was, to be put back exactly.
  if (!failure && !swap.isEmpty()) recordTakeover(swap);
  return failure;
}

// First undoes the recorded takeover, then names an application only if that did not already make
// the target the default. If the restored line leads to application A but the step's target is B,
// setDefault() still runs for B. With no record for the type, it goes straight to setDefault().
std::optional<QString> FileTypes::giveBack(const Step& step) {
  const QString& type = step.row.type;
  for (const MimeappsEdits::Swap& swap : takeovers()) {
    if (swap.type != type) continue;
    bool undone = false;
    // A failed undo returns before the record is forgotten, so it is still there for another
    // attempt.
    if (const std::optional<QString> failure = apps_.undo(swap, &undone)) return failure;
    // Put back, or the line is not ours any more: either way the record is done.
    forgetTakeover(type);
    if (undone && apps_.defaultFor(type) == step.target) return std::nullopt;
  }
  MimeappsEdits::Swap swap;
  const std::optional<QString> failure = apps_.setDefault(step.target, type, &swap);
  // A line of ours where there was none: it goes when Tarnwell does.
  if (!failure) recordWritten(swap.asRecord());
  return failure;
}

FileTypes::FileTypes(DefaultApps& apps, QString ourId, EntryInstaller installEntry, QObject* parent)
    : QObject(parent),
      apps_(apps),
      ourId_(std::move(ourId)),
      installEntry_(std::move(installEntry)),
      queued_(this) {
  // Needs ourId_ and apps_ already set, as the rows are judged by them. Nobody can be connected to
  // changed() yet, so a creator reads rows() directly.
  refresh();
}

FileTypes::FileTypes(QObject* parent)
    : FileTypes(DefaultApps::shared(), DesktopEntrySetup::entryId(), &FileTypes::ensureDesktopEntry, parent) {
}

// A single value that is not text voids the whole map, including the pairs read before it.
QMap<QString, QString> FileTypes::previousApps() {
  const QJsonValue stored = Prefs::shared().defaults()->object(kPreviousApps);
  QMap<QString, QString> map;
  if (!stored.isObject()) return map;
  const QJsonObject object = stored.toObject();
  for (auto it = object.begin(); it != object.end(); ++it) {
    if (!it.value().isString()) return {};
    map.insert(it.key(), it.value().toString());
  }
  return map;
}

// Rebuilds the object from what previousApps() accepts, then adds or replaces this type's entry.
void FileTypes::recordPrevious(const QString& type, const QString& appId) {
  QJsonObject object;
  const QMap<QString, QString> previous = previousApps();
  for (auto it = previous.cbegin(); it != previous.cend(); ++it) object.insert(it.key(), it.value());
  object.insert(type, appId);
  Prefs::shared().defaults()->set(kPreviousApps, object);
}

// An empty id is refused before the comparison, so it would not match even an empty ourId_.
bool FileTypes::isOurApp(const std::optional<QString>& appId) const {
  return appId && !appId->isEmpty() && *appId == ourId_;
}

QString FileTypes::appName(const QString& appId) const {
  return apps_.displayName(appId);
}

// The recorded application is used only while it is still among the type's candidates. If A was
// recorded but only B and C are offered now, B is returned.
std::optional<QString> FileTypes::otherApp(const QString& type) const {
  QStringList candidates = apps_.appsFor(type);
  candidates.removeAll(ourId_);
  const QMap<QString, QString> previous = previousApps();
  if (previous.contains(type) && candidates.contains(previous.value(type))) return previous.value(type);
  if (!candidates.isEmpty()) return candidates.constFirst();
  return std::nullopt;
}

void FileTypes::refresh() {
  QList<Row> rows;
  for (ArchiveFormat f : ArchiveFormat::all()) {
    const QString type = f.mimeType();
    if (!DefaultApps::knowsType(type)) continue;
    Row row;
    row.format = f;
    row.type = type;
    row.app = apps_.defaultFor(type);
    row.isOurs = isOurApp(row.app);
    row.other = otherApp(type);
    rows << row;
  }
  rows_ = rows;
  emit changed();
}

// Planned steps hold copies of their rows, so refreshes during the sequence do not alter the plan.
// Ids that match no row are ignored.
void FileTypes::set(bool ours, const QStringList& formatIds) {
  if (busy_) return;
  problem_.reset();
  entryTried_ = false;
  QList<Step> work;
  for (const Row& row : rows_) {
    if (!formatIds.contains(row.id()) || row.isOurs == ours) continue;
    if (ours) {
      work << Step{row, ourId_};
    } else if (row.other) {
      work << Step{row, *row.other};
    } else {
      // Each such format overwrites the message, so the last one is shown; the other formats are
      // still given back.
      problem_ = platformText::noOtherApp(row.format.displayName());
    }
  }
  if (work.isEmpty()) {
    // Announced even with nothing to do, so that the view shows the new or cleared problem and the
    // unchanged rows.
    emit changed();
    return;
  }
  busy_ = true;
  emit changed();
  apply(work, ours);
}

void FileTypes::apply(QList<Step> work, bool ours) {
  if (work.isEmpty()) {
    // Cleared before refresh(), so that listeners to its changed() already see the object idle.
    busy_ = false;
    refresh();
    return;
  }
  if (ours && !entryTried_ && installEntry_ && !apps_.isInstalled(ourId_)) {
    // Nothing can name Tarnwell before its entry is there: put it in place
    // first (it starts update-desktop-database), then go on.
    entryTried_ = true;
    // The worker gets copies of the poster and the installer and touches no member itself; members
    // are used only in the posted function.
    const QueuedTarget::Poster post = queued_.poster();
    const EntryInstaller install = installEntry_;
    QThreadPool::globalInstance()->start([post, install, work, ours, this] {
      const QStringList problems = install();
      post([this, problems, work, ours] {
        // Problems do not stop the sequence. Only the last is kept, and a step that fails later
        // replaces it.
        if (!problems.isEmpty()) problem_ = problems.constLast();
        apply(work, ours);
      });
    });
    return;
  }
  const Step step = work.takeFirst();
  // The application the row named when the sequence was planned, before
  // anything changed.
  const std::optional<QString> previous = step.row.app;
  const std::optional<QString> failure = ours ? takeOver(step) : giveBack(step);
  // Queued instead of called directly, so the event loop runs between formats and the calls do not
  // nest deeper with each one.
  queued_.post(
      [this, step, ours, previous, failure, work] { finishStep(step, ours, previous, failure, work); });
}

// A failure does not end the sequence; the remaining steps still run, and a later failure replaces
// the message.
void FileTypes::finishStep(const Step& step, bool ours, const std::optional<QString>& previous,
                           const std::optional<QString>& failure, QList<Step> rest) {
  if (failure) {
    problem_ = step.row.format.displayName() + QStringLiteral(": ") + *failure;
  } else if (ours && previous && !previous->isEmpty() && !isOurApp(previous)) {
    recordPrevious(step.row.type, *previous);
  }
  // Comes after recordPrevious(), because the rows' other application is worked out from that
  // record.
  refresh();
  apply(std::move(rest), ours);
}

}  // namespace tarnwell
