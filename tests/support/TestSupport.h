#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

namespace tarnwell::test {

// A fresh folder under the test's private TMPDIR, removed with everything in
// it when the object goes.
class TempDir {
public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const QString& path() const { return path_; }
  // path() + "/" + relative
  QString file(const QString& relative) const;

private:
  QString path_;
};

// Writes bytes to a file, making its folders; fails the test on error.
void writeFile(const QString& path, const QByteArray& bytes);
QByteArray readFile(const QString& path);
// The same for a file named by the bytes of its path, which need not be
// UTF-8; its folder must be there.
void writeFileAt(const QByteArray& path, const QByteArray& bytes);
QByteArray readFileAt(const QByteArray& path);
// The items below a folder (named by its path's bytes) as the system stores
// their names: relative paths ("a/b"), sorted; folders left out unless
// `withFolders`.
QList<QByteArray> storedNamesBelow(const QByteArray& folder, bool withFolders = false);
// A second name for an existing file (a hard link); fails the test on error.
void hardLink(const QString& existing, const QString& link);

// What treeOf writes of each item.
struct TreeLines {
  enum class Content { hash, hexStart, text };
  // The number of hard links of each item.
  bool links = false;
  // The date of every file; otherwise only dates older than an hour (a date
  // the archive gave, not that of the item's making).
  bool fileDates = false;
  // A file's content: a hash of it, its first 32 bytes in hex, or itself.
  Content content = Content::hash;
};
// Per item below the folder, sorted: path, mode, what `what` asks for, and
// a link's target.
QString treeOf(const QString& folder, const TreeLines& what);

// The folder of archives written by other programs (../shared/fixtures
// beside the checkout; its MANIFEST.md says what each one shows). A clone
// has no such folder: the few tests that need one of those archives skip
// with SKIP_WITHOUT_OUTSIDE_SAMPLES(); every other test makes its inputs.
QString fixturesDir();
bool haveOutsideSamples();
// fixturesDir() + "/libarchive/" + name
QString outsideSample(const QString& name);

// Whether the process `pid` is one this program started: a child of its
// own, or a tool that the runner's launcher (tarnwell-launch, itself a
// child) started for it. Tools run in sessions of their own, so they are
// found by their parents.
bool startedHere(long pid);

}  // namespace tarnwell::test

#define SKIP_WITHOUT_OUTSIDE_SAMPLES()                               \
  if (!::tarnwell::test::haveOutsideSamples())                       \
  GTEST_SKIP() << "needs the archives written by other programs in " \
               << ::tarnwell::test::fixturesDir().toStdString() << ", a folder that is not there"
