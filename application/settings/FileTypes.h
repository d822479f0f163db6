#pragma once

#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

#include "model/ArchiveFormat.h"
#include "platform/MimeappsEdits.h"
#include "settings/QueuedTarget.h"

namespace tarnwell {

class DefaultApps;

// Which application the desktop opens each archive format with, and taking a
// format over (Tarnwell becomes its default) or giving it back (to the
// application that had it before, else to another one that opens it).
// Types are MIME types, applications desktop-file ids.
//
// It remembers, under "TWPreviousApps" in the user defaults (a JSON object
// of MIME type → desktop-file id), the application each type had when
// Tarnwell took it over. The current defaults are always asked of the
// desktop again (refresh).
//
// The user's choices file changes by single lines only. Taking a type over
// records under "TWTakenOverChoices" (type → MimeappsEdits::Swap) the line
// it replaced, or that there was none; giving the type back puts exactly
// that back while our line is still as written (a line changed since is the
// user's, and stays), and names the application to give back to only when
// what was put back does not. A line giving back had to add is recorded
// under writtenChoicesKey(), and goes with the uninstaller.
//
// Main thread. A change sequence runs one format at a time: each step's
// completion comes back queued, and the next step starts only then; the
// sequence ends when the object goes. A takeover that finds Tarnwell's
// desktop entry missing first installs it on a worker thread.
class FileTypes : public QObject {
  Q_OBJECT
public:
  struct Row {
    ArchiveFormat format = ArchiveFormat::zip;
    QString type;
    // The application that opens the type now.
    std::optional<QString> app;
    bool isOurs = false;
    // The application giving back would make the default; none when no
    // other application opens the type.
    std::optional<QString> other;

    // The format's stored id.
    QString id() const { return format.rawValue(); }
    bool operator==(const Row&) const = default;
  };

  // Installs Tarnwell's desktop entry; blocking, run on a worker thread;
  // returns the problems met.
  using EntryInstaller = std::function<QStringList()>;

  // `ourId`: Tarnwell's desktop-file id. Refreshes before returning.
  FileTypes(DefaultApps& apps, QString ourId, EntryInstaller installEntry, QObject* parent = nullptr);
  // The desktop (DefaultApps::shared()), our entry, and DesktopEntrySetup
  // for this program.
  explicit FileTypes(QObject* parent = nullptr);

  const QList<Row>& rows() const { return rows_; }
  bool isBusy() const { return busy_; }
  const std::optional<QString>& problem() const { return problem_; }

  // Rows anew from the desktop: one per format whose type the MIME database
  // knows, in format order.
  void refresh();
  // The application to give the type back to: among the type's
  // applications other than Tarnwell, the recorded previous one, else the
  // first; none when there is no other.
  std::optional<QString> otherApp(const QString& type) const;
  // The id is Tarnwell's (no id is never ours).
  bool isOurApp(const std::optional<QString>& appId) const;
  // The name of an application for the rows.
  QString appName(const QString& appId) const;

  // Takes over (`ours`) or gives back every format whose id is listed and
  // whose row is not so already, one after another. Ignored entirely while
  // busy; otherwise clears the problem first. A format to give back that no
  // other application opens is left as it is, with a problem saying so.
  void set(bool ours, const QStringList& formatIds);

  // The MIME types of the archive formats, in format order: what our
  // desktop entry claims.
  static QStringList archiveMimeTypes();
  // Puts Tarnwell's desktop entry in place for this program when it is
  // missing or names another copy (DesktopEntrySetup::ensure on the real
  // desktop). Blocking and starts a program: run it off the main thread (the
  // shell does, after each normal launch). Returns the problems met. The
  // lines it wrote into the user's choices are recorded in our settings
  // under writtenChoicesKey(), as a MimeappsEdits::Record.
  static QStringList ensureDesktopEntry();
  static QString writtenChoicesKey();
  static QString takenOverKey();
  // The recorded takeovers still to be put back (the uninstaller puts back
  // those giving back left, the types nothing else opens).
  static QList<MimeappsEdits::Swap> takeovers();

  // The recorded previous applications (an empty map when the stored value
  // is not an object of texts).
  static QMap<QString, QString> previousApps();

signals:
  void changed();

private:
  struct Step {
    Row row;
    QString target;
  };
  void apply(QList<Step> work, bool ours);
  void finishStep(const Step& step, bool ours, const std::optional<QString>& previous,
                  const std::optional<QString>& failure, QList<Step> rest);
  static void recordPrevious(const QString& type, const QString& appId);
  std::optional<QString> takeOver(const Step& step);
  std::optional<QString> giveBack(const Step& step);
  static void recordTakeover(const MimeappsEdits::Swap& swap);
  static void forgetTakeover(const QString& type);
  static void recordWritten(const MimeappsEdits::Record& written);

  DefaultApps& apps_;
  QString ourId_;
  EntryInstaller installEntry_;
  QList<Row> rows_;
  bool busy_ = false;
  bool entryTried_ = false;
  std::optional<QString> problem_;
  QueuedTarget queued_;
};

}  // namespace tarnwell
