#pragma once

#include <sys/stat.h>
#include <QString>
#include <optional>

namespace tarnwell {

// The archive file a change replaces, held from the start of the change to
// its end: its folder and the file itself stay open, so every later step
// works on the very file and folder that were looked at, whatever is renamed
// or swapped in between.
//
// - The new file is given the archive's identity before it takes its place:
//   its owner and group where this user may give them (root both; another
//   user the group, when they belong to it), its permission bits, its
//   extended attributes and its ACL.
// - The new file takes the archive's place only while the file at the
//   archive's name is still the one the change began from (device, inode,
//   size, modification and change times): a file another program put there
//   or changed is never replaced. The swap is one atomic exchange of the two
//   names, checked again after it and undone when the name was swapped at
//   that very moment.
//
// Not shared between threads.
class ReplacedArchive {
public:
  // Opens the real file at `path` (a link at that name is resolved first)
  // and its folder; throws FileSystemError when the archive is not there
  // as a regular file or cannot be opened.
  explicit ReplacedArchive(const QString& path);
  ~ReplacedArchive();
  ReplacedArchive(const ReplacedArchive&) = delete;
  ReplacedArchive& operator=(const ReplacedArchive&) = delete;

  // The real file's path, its folder and name.
  const QString& path() const { return path_; }
  const QString& folder() const { return folder_; }
  const QString& name() const { return name_; }
  // The file as it was when it was opened.
  const struct stat& atStart() const { return start_; }
  // How many other names (hard links) the file has.
  int otherNames() const { return start_.st_nlink > 1 ? int(start_.st_nlink - 1) : 0; }
  // Why this user may not change the file (WritePermission); none when
  // they may.
  std::optional<QString> writeRefusal() const;

  // Gives the new file at `output` (in the archive's folder or in the
  // change's hidden folder there, written by this change) the archive's
  // owner, group, permission bits, extended attributes and ACL. Throws
  // FileSystemError when the new file cannot be given what the archive has
  // and this user may give (the system's own labels, security.* and
  // trusted.*, are given where allowed).
  void giveIdentityTo(const QString& output) const;

  // Puts the new file at `output` in the archive's place; throws
  // ArchiveError::failed with changedElsewhere() when the file at the
  // archive's name is no longer the one opened, and FileSystemError when
  // the file system refuses. Only a success changes anything.
  void replaceWith(const QString& output) const;

  // The refusal when another program replaced or changed the archive since
  // it was read: it says the change was not made, and why.
  static QString changedElsewhere(const QString& name);

  // The file at the archive's name is the one opened, unchanged.
  bool unchanged() const;

  // The file opened is the one `read` describes (an identityOf), its
  // content unchanged since (the same device, inode, size and modification
  // time).
  bool sameAs(const struct stat& read) const;
  // The file at `path` (links followed) as it is now: what tells later
  // whether another program changed it. None when it cannot be looked at.
  static std::optional<struct stat> identityOf(const QString& path);

private:
  // The folder that holds `output`, opened; -1 with errno.
  int openFolderOf(const QString& output) const;

  QString path_;
  QString folder_;
  QString name_;
  int folderFd_ = -1;
  int fileFd_ = -1;
  struct stat start_ {};
};

}  // namespace tarnwell
