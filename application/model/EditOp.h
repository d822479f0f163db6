#pragma once

#include <QString>
#include <QStringList>
#include <variant>

namespace tarnwell {

// One change to an archive; a change request is a list of them, applied in
// order.
struct EditOp {
  enum class Kind { add, remove, rename, newFolder };

  // add: each file or folder goes under `into` ("" = the top level) with its
  // own name, folders with everything in them.
  static EditOp add(QStringList files, QString into) {
    return {Kind::add, std::move(files), std::move(into), {}};
  }
  // delete: each entry goes; a folder with everything below it.
  static EditOp remove(QStringList paths) { return {Kind::remove, std::move(paths), {}, {}}; }
  // rename: the entry, or the folder with everything below it, gets `to`.
  static EditOp rename(QString from, QString to) {
    return {Kind::rename, {}, std::move(from), std::move(to)};
  }
  // newFolder: an empty folder at the path.
  static EditOp newFolder(QString path) { return {Kind::newFolder, {}, std::move(path), {}}; }

  Kind kind;
  // add: the files; delete: the entry paths.
  QStringList items;
  // add: the folder path in the archive; rename: from; newFolder: the path.
  QString path;
  // rename: to.
  QString to;

  bool operator==(const EditOp&) const = default;
};

}  // namespace tarnwell
