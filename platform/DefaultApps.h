#pragma once

#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

#include "platform/MimeappsEdits.h"

namespace tarnwell {

// Which application the desktop opens a file type with, and changing that
// choice. Applications are named by their desktop-file ids
// ("org.gnome.FileRoller.desktop"), file types by MIME types.
//
// shared() is the real desktop: GIO reads the user's and the system's
// mimeapps.list files and the applications folders; a choice is written as
// one [Default Applications] line in $XDG_CONFIG_HOME/mimeapps.list and
// nothing else (GIO would add associations too and rewrite the whole file),
// so that it can be taken out again exactly. Tests install a scripted stand-in
// with install(). The real one may be used from any thread (GIO guards its
// own caches); a stand-in says what it allows.
class DefaultApps {
public:
  virtual ~DefaultApps() = default;

  static DefaultApps& shared();
  // Replaces the shared instance (tests); none puts the real desktop back.
  static void install(std::shared_ptr<DefaultApps> apps);

  // The application that opens files of this type, if any.
  virtual std::optional<QString> defaultFor(const QString& mimeType) = 0;
  // Every application that opens this type, in the desktop's order
  // (recommended ones first), each once.
  virtual QStringList appsFor(const QString& mimeType) = 0;
  // Makes the application the default of the type. Returns the desktop's
  // reason when it could not (the application is gone, mimeapps.list cannot
  // be written). `swap`, when given, gets what was written into the user's
  // choices and what stood there before (empty when nothing was written).
  virtual std::optional<QString> setDefault(const QString& appId, const QString& mimeType,
                                            MimeappsEdits::Swap* swap = nullptr) = 0;
  // Puts back what a setDefault() replaced, while its line is still as it
  // was written; `undone` says whether it was. Returns the reason when the
  // choices could not be read or written.
  virtual std::optional<QString> undo(const MimeappsEdits::Swap& swap, bool* undone) = 0;
  // The application's name as menus show it; the id without ".desktop" when
  // it is not installed.
  virtual QString displayName(const QString& appId) = 0;
  // The desktop knows an application of this id.
  virtual bool isInstalled(const QString& appId) = 0;

  // The desktop's MIME database knows this type.
  static bool knowsType(const QString& mimeType);
};

}  // namespace tarnwell
