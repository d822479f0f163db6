#pragma once

#include <QHash>
#include <QMimeDatabase>
#include <QString>
#include <QStringView>
#include <optional>
#include <vector>

#include "model/ArchiveEntry.h"

namespace tarnwell {

// The Kind column's texts, looked up once per file-name extension and then
// shared: "Folder", "Link", the desktop's description of the type that the
// extension names (the shared MIME database's comment, first letter in
// capitals), "<EXT> file" for an extension it does not know, "Document" for a
// name without one. Extensions that differ only in case share one text.
//
// Extensions are numbered as they are met (0 = none), so that a row keeps an
// integer and the texts are never copied per row. Main thread only (one per
// window).
class KindTexts final {
public:
  KindTexts();

  // The number of the name's extension (the text after its last "." when
  // that dot is neither first nor last; lowercased); 0 for none. Finding an
  // extension met before allocates nothing.
  int extensionId(QStringView name);
  // The lowercased extension of a number; empty for 0.
  const QString& extension(int id) const { return extensions_[size_t(id)]; }
  // The kind text of files with that extension.
  const QString& fileKind(int id);
  const QString& folderKind() const { return folder_; }
  const QString& linkKind() const { return link_; }
  // The kind text of an entry.
  const QString& kindOf(const ArchiveEntry& entry);
  const QString& kindOf(bool isDirectory, bool isSymlink, int extensionId);

  // The extension of a name as extensionId sees it (not lowercased); empty
  // when it has none.
  static QStringView extensionOf(QStringView name);

private:
  QMimeDatabase mimes_;
  const QString folder_;
  const QString link_;
  std::vector<QString> extensions_;
  std::vector<std::optional<QString>> kinds_;
  // By the extension exactly as met, and lowercased.
  QHash<QString, int> exact_;
  QHash<QString, int> lower_;
};

}  // namespace tarnwell
