/*
 * Turns file names into small extension numbers and those into kind texts, each text looked up in
 * the MIME database once, on first use. extensions_ and kinds_ grow together, so one number
 * indexes both.
 */
#include "window/KindTexts.h"

#include <QMimeType>

namespace tarnwell {

KindTexts::KindTexts() : folder_(QStringLiteral("Folder")), link_(QStringLiteral("Link")) {
  // Number 0 is no extension, its kind set here, so fileKind() never looks it up.
  extensions_.emplace_back();
  kinds_.emplace_back(QStringLiteral("Document"));
}

QStringView KindTexts::extensionOf(QStringView name) {
  const qsizetype dot = name.lastIndexOf(u'.');
  // “.profile” and “name.” have no extension; “a.tar.gz” gives “gz”.
  if (dot <= 0 || dot == name.size() - 1) return {};
  return name.mid(dot + 1);
}

int KindTexts::extensionId(QStringView name) {
  const QStringView ext = extensionOf(name);
  if (ext.isEmpty()) return 0;
  // A key over the name's own characters: no copy for the lookup.
  const QString probe = QString::fromRawData(ext.data(), ext.size());
  const auto hit = exact_.constFind(probe);
  if (hit != exact_.constEnd()) return hit.value();
  const QString lowered = ext.toString().toLower();
  int id = lower_.value(lowered, -1);
  if (id < 0) {
    id = int(extensions_.size());
    extensions_.push_back(lowered);
    kinds_.emplace_back();
    lower_.insert(lowered, id);
  }
  // Each spelling gets its own key, so “JPG” and “jpg” share one number and skip the lowering next
  // time. toString() copies the characters, since probe merely borrows them from the caller's
  // name.
  exact_.insert(ext.toString(), id);
  return id;
}

const QString& KindTexts::fileKind(int id) {
  std::optional<QString>& kind = kinds_[size_t(id)];
  if (!kind) {
    const QString& ext = extensions_[size_t(id)];
    const QMimeType type = mimes_.mimeTypeForFile(QStringLiteral("x.") + ext, QMimeDatabase::MatchExtension);
    QString text = type.isValid() && !type.isDefault() ? type.comment() : QString();
    if (text.isEmpty()) {
      // An unknown “xyz” becomes “XYZ file”.
      text = ext.toUpper() + QStringLiteral(" file");
    } else {
      text[0] = text[0].toUpper();
    }
    kind = text;
  }
  return *kind;
}

const QString& KindTexts::kindOf(bool isDirectory, bool isSymlink, int extensionId) {
  if (isDirectory) return folder_;
  if (isSymlink) return link_;
  return fileKind(extensionId);
}

const QString& KindTexts::kindOf(const ArchiveEntry& entry) {
  const qsizetype slash = entry.path.lastIndexOf(u'/');
  return kindOf(entry.isDirectory, entry.isSymlink, extensionId(QStringView(entry.path).mid(slash + 1)));
}

}  // namespace tarnwell
