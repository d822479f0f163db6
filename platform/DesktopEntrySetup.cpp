// GIO first: Qt's headers define `signals`, which GLib uses as a name.
#include <gio/gio.h>

#include "platform/DesktopEntrySetup.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QSaveFile>
#include <QThread>
#include <optional>

#include "platform/DefaultApps.h"
#include "platform/MimeappsEdits.h"

namespace tarnwell::DesktopEntrySetup {

namespace {

// Run by its full path, so PATH has no say in which program is started.
const char* const kUpdateTool = "/usr/bin/update-desktop-database";

QString dataHome() {
  const QString env = qEnvironmentVariable("XDG_DATA_HOME");
  // A relative value is ignored, as the XDG rules ask, and the default folder is used.
  if (!env.isEmpty() && QDir::isAbsolutePath(env)) return QDir::cleanPath(env);
  return QDir::homePath() + QStringLiteral("/.local/share");
}

// Characters that make a desktop-entry argument need quotes.
bool needsQuotes(const QString& argument) {
  static const QString reserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");
  for (const QChar c : argument)
    if (reserved.contains(c)) return true;
  // An empty argument needs quotes as well, or it would vanish from the command line.
  return argument.isEmpty();
}

// The Exec rules of desktop entries: an argument with reserved characters
// goes in double quotes, inside which ", `, $ and \ take a backslash; "%" is
// written "%%". Then the key-file rule: every backslash is doubled.
QString quoteArgument(const QString& argument) {
  // For example, /opt/my $app first becomes "/opt/my \$app" in quotes, and the last step then
  // writes the backslash twice: "/opt/my \\$app".
  QString quoted;
  if (needsQuotes(argument)) {
    quoted += QLatin1Char('"');
    for (const QChar c : argument) {
      if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\'))
        quoted += QLatin1Char('\\');
      quoted += c;
    }
    quoted += QLatin1Char('"');
  } else {
    quoted = argument;
  }
  quoted.replace(QLatin1Char('%'), QStringLiteral("%%"));
  // Has to come last, so that it also doubles the backslashes added by the quoting above. One
  // backslash in a path thus ends up as four.
  quoted.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
  return quoted;
}

QString configHome() {
  const QString env = qEnvironmentVariable("XDG_CONFIG_HOME");
  if (!env.isEmpty() && QDir::isAbsolutePath(env)) return QDir::cleanPath(env);
  return QDir::homePath() + QStringLiteral("/.config");
}

// A missing or unreadable entry gives empty text, which never equals entryText(), so ensure()
// writes it anew.
QByteArray currentText() {
  QFile file(entryPath());
  if (!file.open(QIODevice::ReadOnly)) return {};
  return file.readAll();
}

std::optional<QString> writeEntry(const QString& text) {
  if (!QDir().mkpath(applicationsFolder()))
    return QStringLiteral("The folder “%1” could not be made.").arg(applicationsFolder());
  // QSaveFile writes to a temporary file and puts it in place at commit(). The desktop therefore
  // does not read a half-written entry, and a failure leaves the old one standing.
  QSaveFile file(entryPath());
  if (!file.open(QIODevice::WriteOnly) || file.write(text.toUtf8()) < 0 || !file.commit())
    return QStringLiteral("Tarnwell’s entry could not be written to “%1”: %2")
        .arg(entryPath(), file.errorString());
  return std::nullopt;
}

std::optional<QString> updateDatabase() {
  if (!QFileInfo(QString::fromLatin1(kUpdateTool)).isExecutable())
    return QStringLiteral(
        "update-desktop-database is missing (Debian: desktop-file-utils), so the file types in "
        "Tarnwell’s entry are not listed yet.");
  // Keeps the bytes alive while argv points into them; a temporary would be gone before the
  // program starts.
  const QByteArray folder = QFile::encodeName(applicationsFolder());
  gchar* argv[] = {const_cast<gchar*>(kUpdateTool), const_cast<gchar*>("-q"),
                   const_cast<gchar*>(folder.constData()), nullptr};
  gint status = 0;
  GError* error = nullptr;
  // Waits for the tool to end. No shell is involved, so a folder name with spaces needs no
  // quoting.
  const bool ran = g_spawn_sync(nullptr, argv, nullptr, G_SPAWN_STDOUT_TO_DEV_NULL, nullptr, nullptr, nullptr,
                                nullptr, &status, &error);
  if (!ran) {
    const QString message = error ? QString::fromUtf8(error->message) : QString();
    if (error) g_error_free(error);
    return QStringLiteral("update-desktop-database could not be started: ") + message;
  }
  // `status` is the raw wait status, not an exit code; this call covers both a non-zero exit and
  // an end by a signal.
  if (!g_spawn_check_wait_status(status, nullptr))
    return QStringLiteral("update-desktop-database could not list Tarnwell’s file types.");
  return std::nullopt;
}

// The desktop notices new entries through a file monitor, a moment after
// they were written: wait until it lists ours (for the types too, once the
// database holds them).
void waitUntilListed(DefaultApps& apps, const QStringList& mimeTypes, bool withTypes) {
  // At most 400 rounds of 25 ms, so about 10 s of sleeping. Running out of time is not reported,
  // and ensure() goes on with what the desktop knows by then.
  for (int attempt = 0; attempt < 400; ++attempt) {
    if (apps.isInstalled(entryId()) &&
        (!withTypes || mimeTypes.isEmpty() || apps.appsFor(mimeTypes.first()).contains(entryId())))
      return;
    QThread::msleep(25);
  }
}

}  // namespace

QString entryId() {
  return QStringLiteral("com.orbelinworks.tarnwell.desktop");
}

QString applicationsFolder() {
  return dataHome() + QStringLiteral("/applications");
}

QString cachePath() {
  return applicationsFolder() + QStringLiteral("/mimeinfo.cache");
}

QString choicesPath() {
  return configHome() + QStringLiteral("/mimeapps.list");
}

QString entryPath() {
  return applicationsFolder() + QLatin1Char('/') + entryId();
}

QString execValue(const QString& program) {
  // “%F” is added after the quoting, which would otherwise turn it into “%%F”, a literal percent
  // sign and an F.
  return quoteArgument(program) + QStringLiteral(" %F");
}

// isCurrent() compares this text byte for byte, so the same input must give the same text. Any
// change to the wording, the order of lines or the order of types makes ensure() rewrite existing
// entries.
QString entryText(const QString& program, const QStringList& mimeTypes) {
  QString text = QStringLiteral(
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Name=Tarnwell\n"
      "GenericName=Archive Manager\n"
      "Comment=Open, unpack and make archives\n"
      "Icon=package-x-generic\n");
  text += QStringLiteral("Exec=") + execValue(program) + QLatin1Char('\n');
  text += QStringLiteral(
      "Terminal=false\n"
      "StartupNotify=true\n"
      "Categories=Utility;Archiving;Compression;\n");
  if (!mimeTypes.isEmpty())
    text += QStringLiteral("MimeType=") + mimeTypes.join(QLatin1Char(';')) + QStringLiteral(";\n");
  return text;
}

bool isCurrent(const QString& program, const QStringList& mimeTypes) {
  return currentText() == entryText(program, mimeTypes).toUtf8();
}

Result ensure(const QString& program, const QStringList& mimeTypes, DefaultApps& apps) {
  Result result;
  if (isCurrent(program, mimeTypes)) return result;

  // Has to be read before the entry is written, because writing it may change the answers. Types
  // without a default, or already ours, are left out and so get no line later.
  QMap<QString, QString> before;
  for (const QString& type : mimeTypes)
    if (const std::optional<QString> app = apps.defaultFor(type); app && *app != entryId())
      before.insert(type, *app);

  if (const std::optional<QString> problem = writeEntry(entryText(program, mimeTypes))) {
    result.problems << *problem;
    return result;
  }
  result.written = true;
  const QString cache = cachePath();
  // Must be looked up before the tool runs, so that `madeCache` is true only for a cache that this
  // call brought into being.
  const bool hadCache = QFileInfo::exists(cache);
  const std::optional<QString> updateProblem = updateDatabase();
  // Not a reason to stop: the entry is already in place, so the defaults still have to be checked.
  if (updateProblem) result.problems << *updateProblem;
  result.record.madeCache = !hadCache && QFileInfo::exists(cache);
  // Without this wait the defaults asked for below could still be the old ones, and a type about
  // to move would get no line. After a failed update only the entry itself is waited for, since
  // its types may not turn up.
  waitUntilListed(apps, mimeTypes, !updateProblem);

  // Each type that moved to us goes back with one line of its own in the
  // user's choices, and nothing else is written there.
  QList<std::pair<QString, QString>> pins;
  // Only types whose answer changed get a line. If application/zip belonged to
  // org.gnome.FileRoller.desktop and now goes to us, it is pinned back; if it still opens there,
  // nothing is written for it.
  for (auto it = before.cbegin(); it != before.cend(); ++it)
    if (apps.defaultFor(it.key()) != it.value()) pins << std::pair{it.key(), it.value()};
  if (pins.isEmpty()) return result;
  QString problem;
  if (!QDir().mkpath(configHome()) ||
      !MimeappsEdits::writeDefaults(choicesPath(), pins, result.record, &problem)) {
    result.problems << QStringLiteral("The file types’ applications could not be kept in “%1”: %2")
                           .arg(choicesPath(), problem);
    return result;
  }
  // The desktop rereads the file a moment later.
  for (int attempt = 0; attempt < 400; ++attempt) {
    // Every pinned type has to show its old application again before the wait ends early. After
    // 400 rounds the result is returned all the same, with no problem added, as the lines are
    // already in the file.
    bool all = true;
    for (const auto& [type, app] : pins) all = all && apps.defaultFor(type) == app;
    if (all) break;
    QThread::msleep(25);
  }
  return result;
}

}  // namespace tarnwell::DesktopEntrySetup
