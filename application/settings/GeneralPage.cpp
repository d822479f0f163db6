/*
 * Builds the General tab's controls from the stored settings and the menu switch, and maps each
 * control's key back to the setter it stands for. The keys given in controls() must match those
 * tested in toggle(), pick(), setNumber() and press(), since a key without a match is ignored
 * there. Setters don't redraw by themselves: the settings observer and the switch's changed()
 * signal both lead to announce(), after which the tree is built anew.
 */
#include "settings/GeneralPage.h"

#include <algorithm>

#include "model/ArchiveFormat.h"
#include "model/Prefs.h"
#include "platform/PlatformText.h"
#include "settings/SettingsServices.h"
#include "settings/ToolLookups.h"

namespace tarnwell {

namespace {

using Item = Control::Item;

// The first part of each item is the raw value that the picker hands back to pick(), and the
// second is the text shown. The list is built on the first call and shared by later ones, so
// callers get a reference that stays valid.
const QList<Item>& extractFolderItems() {
  static const QList<Item> items{
      {Prefs::rawValue(Prefs::ExtractFolder::whenNeeded),
       QStringLiteral("Only when the archive holds more than one item")},
      {Prefs::rawValue(Prefs::ExtractFolder::always), QStringLiteral("Always")},
      {Prefs::rawValue(Prefs::ExtractFolder::never), QStringLiteral("Never")},
  };
  return items;
}

// The raw values here have to be ones that Prefs::zipEncryptionFromRawValue() accepts, because
// pick() converts the chosen one back through it and drops what it cannot convert.
const QList<Item>& zipEncryptionItems() {
  static const QList<Item> items{
      {Prefs::rawValue(Prefs::ZipEncryption::aes256), QStringLiteral("AES-256 (strong)")},
      {Prefs::rawValue(Prefs::ZipEncryption::zipCrypto), QStringLiteral("ZipCrypto (weak, opens anywhere)")},
  };
  return items;
}

// The formats a new archive may have by default: all but the ones no tool
// here makes (ISO, CAB, XAR, LHA, ARJ).
QList<Item> defaultFormatItems() {
  // Raw value and shown name both come from ArchiveFormat, so a format added to this list needs no
  // text here, and pick() can turn its raw value back into the format.
  QList<Item> items;
  for (ArchiveFormat f : {ArchiveFormat::zip, ArchiveFormat::sevenZip, ArchiveFormat::rar, ArchiveFormat::tar,
                          ArchiveFormat::tgz, ArchiveFormat::tbz2, ArchiveFormat::txz, ArchiveFormat::gz,
                          ArchiveFormat::bz2, ArchiveFormat::xz, ArchiveFormat::cpio})
    items << Item{f.rawValue(), f.displayName()};
  return items;
}

}  // namespace

// The initialisers depend on the order of the members in the class: services_ is set before menu_,
// which asks it for the helper program. The parameter has been moved from by then, so menu_ has to
// go through services_. The pointer must not be null, as it is used at once.
GeneralPage::GeneralPage(Prefs& prefs, std::shared_ptr<SettingsServices> services, QObject* parent)
    : PageModel(parent), p_(prefs), services_(std::move(services)), menu_(services_->finderProgram()) {
  watchPrefs(p_);
  // The switch's state is no stored setting, so watchPrefs() doesn't hear of it. Without this
  // connection the toggle would stay disabled after a switch had ended, until something else
  // caused a redraw.
  connect(&menu_, &FinderMenuSwitch::changed, this, &GeneralPage::announce);
}

// Reads the settings and the switch's last known state and changes nothing. An unknown menu state
// draws the toggle as off, because an empty optional does not equal true; the note below it is
// told separately whether the state is known. The toggle is disabled while a switch is under way,
// which matches FinderMenuSwitch::set() ignoring calls during that time.
QList<Control> GeneralPage::controls() const {
  using C = Control;
  // The slider and the number beside it share this clamped value, so they agree even when the
  // stored level is out of range: a stored 12 shows as 9 in both, and the stored 12 stays until
  // the user moves the slider.
  const int level = std::clamp(p_.level(), 0, 9);
  return {
      C::group(QStringLiteral("contextualmenu.and.cursorarrow"), platformText::fileManagerMenuGroup(),
               {
                   C::toggle(QStringLiteral("finderMenu"), QStringLiteral("cursorarrow.rays"),
                             platformText::fileManagerMenuToggle(), menu_.on() == true)
                       .disabledUnless(!menu_.busy()),
                   C::note(platformText::fileManagerMenuNote(menu_.on().has_value())),
               }),
      C::group(
          QStringLiteral("tray.and.arrow.up"), QStringLiteral("Opening and unpacking"),
          {
              C::toggle(
                  QStringLiteral("showHiddenFiles"), QStringLiteral("eye"),
                  QStringLiteral("Show hidden files in the list (names starting with “.”, __MACOSX)  ") +
                      platformText::showHiddenShortcut(),
                  p_.showHiddenFiles()),
              C::note(QStringLiteral(
                  "Hidden files are always kept: they go along when you unpack, drag out, delete, rename or "
                  "recompress a folder. This only decides whether the list shows them; the status bar says "
                  "how many a folder has.")),
              C::picker(QStringLiteral("extractFolder"), QStringLiteral("folder.badge.plus"),
                        QStringLiteral("Extract All puts things in a folder named after the archive:"),
                        extractFolderItems(), Prefs::rawValue(p_.extractFolder())),
              C::toggle(QStringLiteral("revealAfterExtract"), QStringLiteral("macwindow.on.rectangle"),
                        platformText::revealAfterExtractToggle(), p_.revealAfterExtract()),
              C::toggle(QStringLiteral("revealAfterCompress"), QStringLiteral("doc.zipper"),
                        platformText::revealAfterCompressToggle(), p_.revealAfterCompress()),
              C::toggle(QStringLiteral("confirmDelete"), QStringLiteral("trash"),
                        QStringLiteral("Ask before deleting from an archive"), p_.confirmDelete()),
              C::toggle(
                  QStringLiteral("askBeforeUpdate"), QStringLiteral("arrow.uturn.backward.circle"),
                  QStringLiteral(
                      "Ask before putting a changed file back into its archive (off: put back at once)"),
                  p_.askBeforeUpdate()),
          }),
      C::group(
          QStringLiteral("archivebox"), QStringLiteral("Compressing"),
          {
              C::picker(QStringLiteral("defaultFormat"), QStringLiteral("doc.zipper"),
                        QStringLiteral("New archives are:"), defaultFormatItems(),
                        p_.defaultFormat().rawValue(), 320),
              C::row({
                  C::label(QStringLiteral("Compression:"), C::plain, QStringLiteral("slider.horizontal.3")),
                  C::slider(QStringLiteral("level"), 0, 9, level, 200),
                  C::label(QString::number(level) + QStringLiteral("  (0 = store only, 9 = smallest)"),
                           C::secondary),
              }),
              C::picker(QStringLiteral("zipEncryption"), QStringLiteral("lock"),
                        QStringLiteral("ZIP passwords use:"), zipEncryptionItems(),
                        Prefs::rawValue(p_.zipEncryption()), 380),
              C::toggle(QStringLiteral("encryptNames"), QStringLiteral("lock.doc"),
                        QStringLiteral("7z and RAR passwords hide the file names too"), p_.encryptNames()),
              C::toggle(
                  QStringLiteral("leaveOutMacJunk"), QStringLiteral("xmark.bin"),
                  QStringLiteral("Leave out Mac extras (.DS_Store, ._ files, __MACOSX), also when unpacking"),
                  p_.leaveOutMacJunk()),
              C::toggle(QStringLiteral("leaveOutHidden"), QStringLiteral("eye.slash"),
                        QStringLiteral("Leave out hidden files inside folders (.git, .env, .cache …)"),
                        p_.leaveOutHidden()),
              C::note(QStringLiteral("A hidden file you add by itself always goes in. Off (as it comes): "
                                     "folders go in whole, hidden files and all, as other archivers do.")),
          }),
      C::group(
          QStringLiteral("checkmark.shield"), QStringLiteral("Checking"),
          {
              C::toggle(QStringLiteral("verifyAfterCompress"), QStringLiteral("checkmark.seal"),
                        QStringLiteral("Check every new archive after making it (verify)"),
                        p_.verifyAfterCompress()),
              C::toggle(QStringLiteral("verifyAfterEdit"), QStringLiteral("checkmark.circle"),
                        QStringLiteral("Check an archive after each change, before it replaces the original"),
                        p_.verifyAfterEdit()),
              C::toggle(
                  QStringLiteral("keepBackup"), QStringLiteral("doc.on.doc"),
                  QStringLiteral("Keep a backup copy “name (backup)” next to an archive when it is changed"),
                  p_.keepBackup()),
              C::note(QStringLiteral(
                  "A check reads every file back out of the archive. It takes a little longer, and catches a "
                  "bad write before anything is lost: a changed archive that fails its check never replaces "
                  "the original.")),
          }),
      C::row({
          C::spacer(),
          C::button(QStringLiteral("reset"), QStringLiteral("arrow.counterclockwise"),
                    QStringLiteral("Reset All Settings…")),
      }),
  };
}

// All keys but "finderMenu" end in a settings setter. That one starts a worker instead, and its
// outcome arrives later through the switch's changed() signal.
void GeneralPage::toggle(const QString& key, bool on) {
  if (key == QLatin1String("finderMenu")) {
    menu_.set(on);
  } else if (key == QLatin1String("showHiddenFiles")) {
    p_.setShowHiddenFiles(on);
    // Comes after the setter and reads the setting back, so that what is applied is the value the
    // settings now hold.
    services_->applyShowHidden(p_.showHiddenFiles());
  } else if (key == QLatin1String("revealAfterExtract")) {
    p_.setRevealAfterExtract(on);
  } else if (key == QLatin1String("revealAfterCompress")) {
    p_.setRevealAfterCompress(on);
  } else if (key == QLatin1String("confirmDelete")) {
    p_.setConfirmDelete(on);
  } else if (key == QLatin1String("askBeforeUpdate")) {
    p_.setAskBeforeUpdate(on);
  } else if (key == QLatin1String("encryptNames")) {
    p_.setEncryptNames(on);
  } else if (key == QLatin1String("leaveOutMacJunk")) {
    p_.setLeaveOutMacJunk(on);
  } else if (key == QLatin1String("leaveOutHidden")) {
    p_.setLeaveOutHidden(on);
  } else if (key == QLatin1String("verifyAfterCompress")) {
    p_.setVerifyAfterCompress(on);
  } else if (key == QLatin1String("verifyAfterEdit")) {
    p_.setVerifyAfterEdit(on);
  } else if (key == QLatin1String("keepBackup")) {
    p_.setKeepBackup(on);
  }
}

// Each value is converted back from its raw form before it is stored. A raw value that no longer
// names a choice converts to nothing, and the old setting stays as it was.
void GeneralPage::pick(const QString& key, const QString& value) {
  if (key == QLatin1String("extractFolder")) {
    if (const auto v = Prefs::extractFolderFromRawValue(value)) p_.setExtractFolder(*v);
  } else if (key == QLatin1String("zipEncryption")) {
    if (const auto v = Prefs::zipEncryptionFromRawValue(value)) p_.setZipEncryption(*v);
  } else if (key == QLatin1String("defaultFormat")) {
    if (const auto v = ArchiveFormat::fromRawValue(value)) p_.setDefaultFormat(*v);
  }
}

void GeneralPage::setNumber(const QString& key, qint64 value) {
  // The clamp works on 64 bits before the value is narrowed to int. Narrowed first, 4294967301
  // would typically wrap round to 5; this way it becomes 9.
  if (key == QLatin1String("level")) p_.setLevel(int(std::clamp<qint64>(value, 0, 9)));
}

void GeneralPage::press(const QString& key) {
  if (key != QLatin1String("reset")) return;
  SettingsServices::Alert alert;
  alert.message = QStringLiteral("Reset all settings?");
  alert.informative = QStringLiteral("Every choice in Settings goes back to how Tarnwell came.");
  alert.buttons = {QStringLiteral("Reset"), QStringLiteral("Cancel")};
  // This index and the 0 compared below both refer to "Reset" as the first button, so a change in
  // the order of the buttons has to change both.
  alert.destructive = 0;
  // Any answer other than the first button leaves the settings and the tool lookups alone.
  if (services_->askUser(alertParent_, alert) != 0) return;
  // The settings go first. If the lookups were forgotten before this, one made in between could
  // find a tool through the old paths again.
  p_.resetToDefaults();
  // The tool paths are gone from the settings; the engines must not go on
  // using the tools they found there.
  forgetToolLookups();
}

void GeneralPage::appeared() {
  // The read runs on a worker, so the page first draws the last known state, which is unknown on
  // the first showing, and redraws when the result lands.
  menu_.refresh();
}

}  // namespace tarnwell
