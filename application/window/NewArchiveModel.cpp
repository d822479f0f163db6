/*
 * Holds the options chosen for a new archive and turns them into CreateOptions. The constructor
 * loads the starting values from the settings, the setters report real changes through changed(),
 * and toOptions() gathers the result. A change of format also rewrites the name in the dialog,
 * once setPanel() has told the model which dialog that is.
 */
#include "window/NewArchiveModel.h"

#include <algorithm>
#include <cmath>

#include "window/CommandTexts.h"
#include "window/NewArchiveDialog.h"

namespace tarnwell {

NewArchiveModel::NewArchiveModel(bool singleFileOK, Engines::EngineList engines, QObject* parent)
    : QObject(parent),
      singleFileOK_(singleFileOK),
      engines_(std::move(engines)),
      format_(ArchiveFormat::zip) {
  const Prefs& prefs = Prefs::shared();
  const ArchiveFormat stored = prefs.defaultFormat();
  const std::vector<ArchiveFormat> offered = offeredFormats();
  // A remembered format may not fit this time: with gz stored and single-file formats not offered,
  // zip stays chosen.
  if (std::find(offered.begin(), offered.end(), stored) != offered.end()) format_ = stored;
  level_ = std::clamp(prefs.level(), 0, 9);
  zipEncryption_ = prefs.zipEncryption();
  encryptNames_ = prefs.encryptNames();
  verify_ = prefs.verifyAfterCompress();
  leaveOutJunk_ = prefs.leaveOutMacJunk();
}

template <typename T>
void NewArchiveModel::set(T& field, const T& value) {
  // Setting the same value again emits nothing, so a field that writes back what it was just shown
  // does not start a loop of signals.
  if (field == value) return;
  field = value;
  emit changed();
}

// The name field is rewritten before the signals go out, so their receivers already see the new
// extension.
void NewArchiveModel::setFormat(ArchiveFormat format) {
  if (format_ == format) return;
  format_ = format;
  updateNameField();
  emit formatChanged();
  emit changed();
}

void NewArchiveModel::setLevel(double level) {
  set(level_, std::clamp(std::round(level), 0.0, 9.0));
}

void NewArchiveModel::setUsePassword(bool on) {
  set(usePassword_, on);
}

void NewArchiveModel::setPassword(const QString& text) {
  set(password_, text);
}

void NewArchiveModel::setConfirm(const QString& text) {
  set(confirm_, text);
}

void NewArchiveModel::setZipEncryption(Prefs::ZipEncryption method) {
  set(zipEncryption_, method);
}

void NewArchiveModel::setEncryptNames(bool on) {
  set(encryptNames_, on);
}

void NewArchiveModel::setSplit(bool on) {
  set(split_, on);
}

void NewArchiveModel::setSplitMB(int mb) {
  set(splitMB_, std::clamp(mb, 0, 1048576));
}

void NewArchiveModel::setVerify(bool on) {
  set(verify_, on);
}

void NewArchiveModel::setLeaveOutJunk(bool on) {
  set(leaveOutJunk_, on);
}

void NewArchiveModel::setPanel(NewArchiveDialog* panel) {
  // Stored without taking ownership: the dialog is created after the model and goes away before it
  // in askNewArchive().
  panel_ = panel;
}

NewArchiveDialog* NewArchiveModel::panel() const {
  return static_cast<NewArchiveDialog*>(panel_.data());
}

std::vector<ArchiveFormat> NewArchiveModel::offeredFormats() const {
  std::vector<ArchiveFormat> list{ArchiveFormat::zip, ArchiveFormat::sevenZip, ArchiveFormat::rar,
                                  ArchiveFormat::tar, ArchiveFormat::tgz,      ArchiveFormat::tbz2,
                                  ArchiveFormat::txz};
  // These formats compress a single stream and cannot hold several files, so they need a
  // single-file source.
  if (singleFileOK_) {
    list.push_back(ArchiveFormat::gz);
    list.push_back(ArchiveFormat::bz2);
    list.push_back(ArchiveFormat::xz);
  }
  list.push_back(ArchiveFormat::cpio);
  return list;
}

bool NewArchiveModel::levelApplies() const {
  return format_ != ArchiveFormat::tar && format_ != ArchiveFormat::cpio && format_ != ArchiveFormat::xar;
}

// The settings are read on each call, so a changed choice of engine counts from the next call on.
Engine* NewArchiveModel::writerFor(ArchiveFormat format) const {
  return Engines::writer(format, Engines::Choices::fromPrefs(Prefs::shared()), engines_);
}

std::optional<QString> NewArchiveModel::passwordWarning() const {
  if (!usePassword_ || !format_.takesPassword()) return std::nullopt;
  Engine* writer = writerFor(format_);
  // A missing writer gives no warning here; newArchive::confirm() refuses that case with its own
  // alert.
  if (!writer || writer->canEncrypt(format_)) return std::nullopt;
  return commandText::cannotEncrypt(writer->info().name, format_.displayName());
}

// An empty password counts as a mismatch even when both fields agree. For a format that takes no
// password the fields are ignored.
bool NewArchiveModel::passwordsMismatch() const {
  return usePassword_ && format_.takesPassword() && (password_.isEmpty() || password_ != confirm_);
}

CreateOptions NewArchiveModel::toOptions() const {
  // Starts from the settings and then overrides what this model holds; the password is cleared
  // explicitly when none applies.
  CreateOptions o = Engines::createOptionsFromPrefs();
  o.level = int(level_);
  if (usePassword_ && format_.takesPassword() && !password_.isEmpty())
    o.password = password_;
  else
    o.password = std::nullopt;
  o.zipEncryption = zipEncryption_;
  o.encryptNames = encryptNames_;
  // 0 means no splitting, so a split switched on with size 0 is raised to 1.
  o.splitMB = split_ ? std::max(1, splitMB_) : 0;
  o.leaveOutJunk = leaveOutJunk_;
  return o;
}

QString NewArchiveModel::levelCaption() const {
  if (!levelApplies()) return QStringLiteral("(not compressed)");
  const int n = int(level_);
  if (n <= 0) return QStringLiteral("none (store)");
  if (n <= 3) return QStringLiteral("fast");
  if (n <= 6) return QStringLiteral("normal");
  return QStringLiteral("smallest");
}

// An extension is replaced, not added to: "x.zip" becomes "x.7z" for 7z, while ".env" becomes
// ".env.7z". An empty name becomes "Archive.7z".
QString NewArchiveModel::nameForFormat(const QString& name, ArchiveFormat format) {
  QString base;
  if (ArchiveFormat::byName(name)) {
    base = ArchiveFormat::baseName(QStringLiteral("/") + name);
  } else {
    // A leading dot starts a name, not an extension (".env").
    const qsizetype dot = name.lastIndexOf('.');
    base = dot > 0 ? name.left(dot) : name;
  }
  if (base.isEmpty()) base = QStringLiteral("Archive");
  return base + '.' + format.extensions().first();
}

void NewArchiveModel::updateNameField() {
  NewArchiveDialog* dialog = panel();
  // Without a dialog there is no name to rewrite, and the model works on its own.
  if (!dialog) return;
  dialog->setFileName(nameForFormat(dialog->fileName(), format_));
}

}  // namespace tarnwell
