#pragma once

#include "settings/FileTypes.h"
#include "settings/PageModel.h"

namespace tarnwell {

// The File Types tab: one row per archive format the desktop knows, with a
// box that takes the format over or gives it back, its file-name
// extensions and the application that opens it now; buttons for all rows;
// the last problem in red. The work is FileTypes'; the page draws it.
class FileTypesPage final : public PageModel {
  Q_OBJECT
public:
  // Takes ownership of `types` (made with this page as its parent when
  // none is given).
  explicit FileTypesPage(FileTypes* types = nullptr, QObject* parent = nullptr);

  QList<Control> controls() const override;
  bool scrolls() const override { return false; }
  void toggle(const QString& key, bool on) override;
  void press(const QString& key) override;

  FileTypes& types() { return *types_; }

  // ".zip .zipx .jar"
  static QString extensionsText(ArchiveFormat format);

private:
  QStringList allIds() const;

  FileTypes* types_;
};

}  // namespace tarnwell
