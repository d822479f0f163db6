#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>

#include "engines/Engine.h"

namespace tarnwell {

// The bsdtar program: the same library as LibArchiveEngine, run as a child
// process. Lists, unpacks, reads one entry, tests and makes archives; it
// never changes one (edit answers false and the caller rebuilds). Hands the
// test of RAR archives to LibArchiveEngine.
//
// No state; every operation runs on the caller's thread.
//
// Passwords never go on bsdtar's command line. bsdtar asks for a ZIP
// passphrase at its terminal and, when the answer is wrong or missing, asks
// again and again (ten thousand times per entry, seconds each for AES). So a
// reading run always gets a terminal of its own: the runner types the
// archive's password at the first prompt and ends the tool at the next one
// (at the first one when there is no password), which is then a password
// error. Making a ZIP with a password answers bsdtar's one prompt on its
// standard input.
//
// Names: every chosen name is handed over as a pattern that matches only
// itself (wildcards escaped), in a NUL-separated list (-T with --null) or
// after "--"; create inputs go in as "./name" beside a "-C" of their folder,
// so no name can be taken for an option, a folder change or an archive to
// append. Symbolic links inside the inputs are stored as links.
class BsdtarEngine final : public Engine {
public:
  explicit BsdtarEngine(ToolInfo info);

  EngineID id() const override { return EngineID::bsdtar; }
  const ToolInfo& info() const override { return info_; }
  // `exe` is an executable file.
  bool isAvailable() const override;
  // `exe`.
  std::optional<QString> location() const override;
  // Every format but arj, gz, bz2 and xz.
  bool canRead(ArchiveFormat format) const override;
  // zip, 7z, tar, tgz, tbz2, txz, cpio.
  bool canWrite(ArchiveFormat format) const override;
  // zip.
  bool canEncrypt(ArchiveFormat format) const override;
  // Never.
  bool canSplit(ArchiveFormat format) const override;

  std::vector<ArchiveEntry> list(const ArchiveRef& ref, Job& job) const override;
  void extract(const ArchiveRef& ref, const std::optional<std::vector<ArchiveEntry>>& entries,
               const QString& destination, Job& job) const override;
  QByteArray readEntry(const ArchiveRef& ref, const ArchiveEntry& entry, Job& job) const override;
  void create(const QString& target, ArchiveFormat format, const QStringList& inputs,
              const CreateOptions& options, Job& job) const override;
  void test(const ArchiveRef& ref, Job& job) const override;
  // Always false, and nothing is run.
  bool edit(const ArchiveRef& ref, const std::vector<EditOp>& operations, const QString& output,
            const CreateOptions& options, Job& job) const override;

  // The program this engine runs.
  const QString exe = QStringLiteral("/usr/bin/bsdtar");

  // ---- The pieces, public for the tests ---------------------------------

  // The entries of a "bsdtar -tv" listing, in its order. Dates printed with
  // a time of day instead of a year lie within half a year of `now` (that is
  // how bsdtar chooses between the two forms): they get the year that puts
  // them nearest to it. Names are unescaped; lines that are no entries are
  // skipped. A symbolic link is printed as "name -> target": when the mark
  // shows more than once, where the name ends cannot be told, and the
  // entry's index and its line's (from 0) go into `unclear`, when given,
  // for the names-only listing to settle.
  static std::vector<ArchiveEntry> parseListing(const QByteArray& out, const QDateTime& now,
                                                std::vector<std::pair<size_t, size_t>>* unclear = nullptr);

  // The names of a "bsdtar -t" listing without -v, one per line, unescaped.
  static QStringList parseNames(const QByteArray& out);

  // Undoes the escapes of bsdtar's listing: "\\" for a backslash, "\n",
  // "\t" and the other C escapes, and three octal digits for any other byte
  // it cannot print. The bytes are then read as UTF-8 where they are valid,
  // each other byte kept as it is (NativeNames).
  static QString unescapeName(QByteArrayView text);

  // A pattern that bsdtar matches against exactly this name: "*", "?", "["
  // and "\" each get a backslash in front.
  static QString literalPattern(const QString& name);

  // The switches of create after "-c -f <target>": the format's, the
  // encryption method when the options carry a password (the password
  // itself goes in at the prompt), the Mac-extra exclusions, and the
  // name rewriting that drops the "./" of the inputs. Throws the refusals
  // as ArchiveError::unsupported.
  static QStringList createArguments(ArchiveFormat format, const CreateOptions& options);

private:
  ToolInfo info_;
};

}  // namespace tarnwell
