/*
 * Presents the unpacking, disk space and temp folder settings, and carries out the actions on the
 * temp folder itself. Toggles, choices and numbers go straight to the settings, whose observer
 * brings the redraw. The size of the temp files is held in usage_ rather than in the settings, so
 * measure() has to ask for its own redraw. A newly chosen folder is stored after a work folder
 * could be made in it.
 */
#include "settings/MemoryPage.h"

#include <unistd.h>
#include <QDir>
#include <QFileInfo>
#include <algorithm>

#include "model/FileSystemError.h"
#include "model/Formatters.h"
#include "model/Prefs.h"
#include "model/WorkFolders.h"
#include "platform/DesktopServices.h"
#include "platform/PlatformText.h"
#include "settings/SettingsServices.h"
#include "settings/TempCleanup.h"

namespace tarnwell {

namespace {

// This bound and the next serve three places each: the field's range, the clamp of the shown value
// and the clamp in setNumber(). Both must stay within int, because setNumber() narrows to int
// after clamping.
constexpr qint64 kMaxMemoryLimitMB = 65536;
constexpr qint64 kMaxMinFreeDiskGB = 1000;

}  // namespace

// The size is measured right here, on the calling thread, so the first controls() already has a
// figure to show; a large temp folder makes this constructor slower.
MemoryPage::MemoryPage(Prefs& prefs, std::shared_ptr<SettingsServices> services, QObject* parent)
    : PageModel(parent), p_(prefs), services_(std::move(services)), usage_(tempFilesSize(tempRoot())) {
  watchPrefs(p_);
}

qint64 MemoryPage::physicalMemory() {
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long pageSize = ::sysconf(_SC_PAGE_SIZE);
  // sysconf() returns -1 for a value it cannot give, and a product with it would be meaningless.
  if (pages <= 0 || pageSize <= 0) return 0;
  // Widened before multiplying, since long may have 32 bits: 2097152 pages of 4096 bytes make
  // 8589934592 bytes, too many for such a long.
  return qint64(pages) * qint64(pageSize);
}

QList<Control> MemoryPage::controls() const {
  using C = Control;
  const QString memory =
      physicalMemory() > 0 ? byteFormatter().string(physicalMemory()) : QStringLiteral("?");
  // Drawing uses the kept usage_ and does not scan the folder again, which matters because every
  // settings change leads to a rebuild. "Use System Temp" is enabled while a folder of the user's
  // own is stored, that is, while the stored path is not empty.
  return {
      C::group(
          QStringLiteral("memorychip"), QStringLiteral("How files are unpacked for opening and dragging"),
          {
              C::radios(QStringLiteral("memoryMode"),
                        {
                            {Prefs::rawValue(Prefs::MemoryMode::perFile),
                             QStringLiteral("Per file: memory under the limit, temp folder over it")},
                            {Prefs::rawValue(Prefs::MemoryMode::alwaysTemp),
                             QStringLiteral("Always the temp folder")},
                            {Prefs::rawValue(Prefs::MemoryMode::wholeArchive),
                             QStringLiteral(
                                 "Whole archive when it opens: memory under the limit, else temp folder")},
                        },
                        Prefs::rawValue(p_.memoryMode())),
              C::row({
                  C::label(QStringLiteral("Memory limit:"), C::plain,
                           QStringLiteral("gauge.with.dots.needle.50percent")),
                  C::numberField(QStringLiteral("memoryLimitMB"), 0, kMaxMemoryLimitMB, 256,
                                 std::clamp<qint64>(p_.memoryLimitMB(), 0, kMaxMemoryLimitMB), 80),
                  C::label(platformText::memoryLimitUnit(memory), C::secondary),
                  C::spacer(),
              }),
              C::note(platformText::memoryAndDiskNote()),
          }),
      C::group(QStringLiteral("internaldrive"), QStringLiteral("Disk"),
               {
                   C::row({
                       C::label(QStringLiteral("Always keep at least"), C::plain,
                                QStringLiteral("externaldrive.badge.checkmark")),
                       C::numberField(QStringLiteral("minFreeDiskGB"), 0, kMaxMinFreeDiskGB, 1,
                                      std::clamp<qint64>(p_.minFreeDiskGB(), 0, kMaxMinFreeDiskGB), 50),
                       C::label(QStringLiteral("GB free: larger jobs stop before they start.")),
                       C::spacer(),
                   }),
                   C::row({
                       C::label(QStringLiteral("Temp folder:"), C::plain, QStringLiteral("folder")),
                       C::label(tempRoot(), C::small | C::monospace | C::elideMiddle),
                   }),
                   C::row({
                       C::button(QStringLiteral("chooseTempFolder"), QStringLiteral("folder.badge.gearshape"),
                                 QStringLiteral("Choose…")),
                       C::button(QStringLiteral("useSystemTemp"), QStringLiteral("arrow.uturn.backward"),
                                 QStringLiteral("Use System Temp"), !p_.tempFolderPath().isEmpty()),
                       C::button(QStringLiteral("showTempFolder"), QStringLiteral("magnifyingglass"),
                                 platformText::showInFileManager()),
                       C::spacer(),
                   }),
                   C::toggle(QStringLiteral("cleanTempOnClose"), QStringLiteral("xmark.circle"),
                             QStringLiteral("Remove an archive’s temp files when its window closes"),
                             p_.cleanTempOnClose()),
                   C::toggle(QStringLiteral("cleanTempAtLaunch"), QStringLiteral("power"),
                             QStringLiteral("Remove leftover temp files when Tarnwell starts"),
                             p_.cleanTempAtLaunch()),
                   C::row({
                       C::label(QStringLiteral("Temp files now: ") + byteFormatter().string(usage_), C::plain,
                                QStringLiteral("chart.bar")),
                       C::button(QStringLiteral("removeTempFiles"), QStringLiteral("trash"),
                                 QStringLiteral("Remove Temp Files Now")),
                       C::button(QStringLiteral("refreshTempSize"), QStringLiteral("arrow.clockwise"),
                                 QStringLiteral("Refresh")),
                       C::spacer(),
                   }),
               }),
  };
}

void MemoryPage::toggle(const QString& key, bool on) {
  if (key == QLatin1String("cleanTempOnClose")) {
    p_.setCleanTempOnClose(on);
  } else if (key == QLatin1String("cleanTempAtLaunch")) {
    p_.setCleanTempAtLaunch(on);
  }
}

void MemoryPage::pick(const QString& key, const QString& value) {
  if (key != QLatin1String("memoryMode")) return;
  // An unknown raw value converts to nothing and leaves the stored mode unchanged.
  if (const auto mode = Prefs::memoryModeFromRawValue(value)) p_.setMemoryMode(*mode);
}

void MemoryPage::setNumber(const QString& key, qint64 value) {
  if (key == QLatin1String("memoryLimitMB")) {
    // Clamped as a 64-bit number first, so the conversion to int cannot overflow: 70000 is stored
    // as 65536, and a negative entry as 0.
    p_.setMemoryLimitMB(int(std::clamp<qint64>(value, 0, kMaxMemoryLimitMB)));
  } else if (key == QLatin1String("minFreeDiskGB")) {
    p_.setMinFreeDiskGB(int(std::clamp<qint64>(value, 0, kMaxMinFreeDiskGB)));
  }
}

void MemoryPage::press(const QString& key) {
  if (key == QLatin1String("chooseTempFolder")) {
    chooseTempFolder();
  } else if (key == QLatin1String("useSystemTemp")) {
    // The empty path stands for the system's temp folder. controls() and chooseTempFolder() test
    // for the same emptiness.
    p_.setTempFolderPath(QString());
  } else if (key == QLatin1String("showTempFolder")) {
    // Set beforehand so that there is still a path to reveal when makeTempRoot() throws.
    QString root = tempRoot();
    try {
      root = makeTempRoot();
    } catch (const FileSystemError&) {
      // Shown all the same: the file manager says what is there.
    }
    DesktopServices::shared().reveal({root});
  } else if (key == QLatin1String("removeTempFiles")) {
    clearTempFiles(*services_, alertParent_);
    // Measured again whatever the removal did, so the figure also holds if files were left in
    // place.
    measure();
  } else if (key == QLatin1String("refreshTempSize")) {
    measure();
  }
}

void MemoryPage::measure() {
  usage_ = tempFilesSize(tempRoot());
  // usage_ is not a setting, so no observer would report the change.
  announce();
}

void MemoryPage::chooseTempFolder() {
  SettingsServices::Choice choice;
  choice.message =
      QStringLiteral("Choose where Tarnwell puts its temporary files (a “tarnwell” folder is made inside).");
  choice.prompt = QStringLiteral("Use");
  choice.startFolder = p_.tempFolderPath().isEmpty() ? QDir::homePath() : p_.tempFolderPath();
  const std::optional<QString> folder = services_->chooseFolder(alertParent_, choice);
  // No folder or an empty path leaves the setting alone. Storing an empty path would mean
  // switching to the system's temp folder.
  if (!folder || folder->isEmpty()) return;
  // Made absolute so that the stored path doesn't depend on the current directory, and cleaned so
  // that "/data/a/../b/" becomes "/data/b". Without a trailing slash, fileName() in the warning
  // below gives "b" and not an empty name.
  const QString path = QDir::cleanPath(QFileInfo(*folder).absoluteFilePath());
  try {
    // Tries the folder before it is stored, and passes the path along because the setting still
    // holds the old one. On failure the user sees the reason and the old folder stays in use.
    makeTempRoot(path);
  } catch (const FileSystemError& e) {
    SettingsServices::Alert alert;
    alert.style = SettingsServices::Alert::Style::warning;
    alert.message = QStringLiteral("Tarnwell cannot keep its temporary files in “") +
                    QFileInfo(path).fileName() + QStringLiteral("”.");
    alert.informative = e.description();
    services_->askUser(alertParent_, alert);
    return;
  }
  p_.setTempFolderPath(path);
}

}  // namespace tarnwell
