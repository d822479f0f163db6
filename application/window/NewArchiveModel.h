#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <optional>
#include <vector>

#include "engines/Engines.h"
#include "model/ArchiveFormat.h"
#include "model/CreateOptions.h"
#include "model/Prefs.h"

namespace tarnwell {

class NewArchiveDialog;

// The choices of a new archive: format, compression level, password, ZIP
// encryption, hidden names, split size, leaving out Mac extras and the check
// after making. The view (NewArchiveView) shows and edits it; the dialog
// (askNewArchive) validates it and turns it into CreateOptions.
//
// Every setter emits changed() when the value changes; setFormat also
// emits formatChanged() and rewrites the dialog's name for the new format
// (updateNameField). Main thread only.
class NewArchiveModel final : public QObject {
  Q_OBJECT

public:
  // `singleFileOK`: the one-file formats (gz, bz2, xz) may be offered.
  // `engines` is the list the writers are chosen from (the registry; tests
  // hand in their own).
  explicit NewArchiveModel(bool singleFileOK, Engines::EngineList engines = Engines::all(),
                           QObject* parent = nullptr);

  ArchiveFormat format() const { return format_; }
  void setFormat(ArchiveFormat format);
  // 0 to 9.
  double level() const { return level_; }
  void setLevel(double level);
  bool usePassword() const { return usePassword_; }
  void setUsePassword(bool on);
  const QString& password() const { return password_; }
  void setPassword(const QString& text);
  const QString& confirm() const { return confirm_; }
  void setConfirm(const QString& text);
  Prefs::ZipEncryption zipEncryption() const { return zipEncryption_; }
  void setZipEncryption(Prefs::ZipEncryption method);
  bool encryptNames() const { return encryptNames_; }
  void setEncryptNames(bool on);
  bool split() const { return split_; }
  void setSplit(bool on);
  int splitMB() const { return splitMB_; }
  void setSplitMB(int mb);
  bool verify() const { return verify_; }
  void setVerify(bool on);
  bool leaveOutJunk() const { return leaveOutJunk_; }
  void setLeaveOutJunk(bool on);
  bool singleFileOK() const { return singleFileOK_; }
  const Engines::EngineList& engines() const { return engines_; }

  // The dialog whose name follows the format; none once it is gone.
  void setPanel(NewArchiveDialog* panel);
  NewArchiveDialog* panel() const;

  // zip, 7z, rar, tar, tgz, tbz2, txz, then gz, bz2 and xz when one-file
  // formats may be offered, then cpio.
  std::vector<ArchiveFormat> offeredFormats() const;
  // False for the formats that do not compress (tar, cpio, xar).
  bool levelApplies() const;
  // The writer the settings choose for a format, or null when no tool here
  // makes it.
  Engine* writerFor(ArchiveFormat format) const;
  // The warning when a password is on and the chosen writer cannot add one
  // to the format; none otherwise.
  std::optional<QString> passwordWarning() const;
  // A password is on for a format that takes one, and it is empty or was
  // not typed the same twice.
  bool passwordsMismatch() const;
  // The options for createArchive.
  CreateOptions toOptions() const;
  // "none (store)", "fast", "normal", "smallest", or "(not compressed)".
  QString levelCaption() const;

  // A name with the format's first extension in place of its archive
  // extension (or of its last extension when it has none); an empty base
  // becomes "Archive".
  static QString nameForFormat(const QString& name, ArchiveFormat format);
  // Rewrites the dialog's name for the current format.
  void updateNameField();

signals:
  void changed();
  void formatChanged();

private:
  template <typename T>
  void set(T& field, const T& value);

  const bool singleFileOK_;
  const Engines::EngineList engines_;
  ArchiveFormat format_;
  double level_;
  bool usePassword_ = false;
  QString password_;
  QString confirm_;
  Prefs::ZipEncryption zipEncryption_;
  bool encryptNames_;
  bool split_ = false;
  int splitMB_ = 100;
  bool verify_;
  bool leaveOutJunk_;
  QPointer<QObject> panel_;
};

}  // namespace tarnwell
