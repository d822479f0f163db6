/*
 * Decides whether a folder may serve the self-test, then wipes, marks and fills it. The refusal
 * check just looks, while the reset destroys, so the reset must come after a check that returned
 * none. The marker ties runs together: the reset writes it, and a later check accepts a non-empty
 * folder because of it. The sample functions give both the bytes that are written and the bytes
 * that checks can compare against.
 */
#include "selftest/SelfTestFolder.h"

#include <dirent.h>
#include <sys/stat.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QSaveFile>
#include <cstring>

#include "model/FileMoves.h"

namespace tarnwell {

namespace {

QString cleanAbsolute(const QString& path) {
  return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

// The path and, when it exists, the path with every link resolved.
QStringList spellings(const QString& path) {
  QStringList out{cleanAbsolute(path)};
  const QString canonical = QFileInfo(path).canonicalFilePath();
  // canonicalFilePath is empty for a path that does not exist; the list then holds just the
  // cleaned path.
  if (!canonical.isEmpty() && !out.contains(canonical)) out << canonical;
  return out;
}

bool isRegularFileNoFollow(const QString& path) {
  struct stat st {};
  return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISREG(st.st_mode);
}

void writeQuietly(const QString& path, const QByteArray& bytes) {
  QSaveFile file(path);
  if (file.open(QIODevice::WriteOnly)) {
    file.write(bytes);
    file.commit();
  }
}

}  // namespace

QString selfTestMarkerName() {
  return QStringLiteral(".tarnwell-selftest");
}

std::optional<QString> selfTestFolderRefusal(const QString& folder, const QString& home) {
  if (folder.isEmpty()) return QStringLiteral("no folder was given");
  const QStringList mine = spellings(folder);
  // Both spellings are tried, so a path that reaches the root or the home folder through a link is
  // refused as well. The home folder gets the same treatment, in case it is itself reached through
  // a link.
  for (const QString& p : mine) {
    if (p == QLatin1String("/")) return QStringLiteral("it is the root folder");
    if (!home.isEmpty() && spellings(home).contains(p)) return QStringLiteral("it is your home folder");
  }
  // The cleaned path has its links unresolved and no trailing slash, so the lstat below sees a
  // link itself and not the folder behind it.
  const QString path = mine.first();
  struct stat st {};
  if (::lstat(QFile::encodeName(path).constData(), &st) != 0) {
    if (errno == ENOENT) return std::nullopt;  // made by the run
    return QStringLiteral("it cannot be looked at");
  }
  if (S_ISLNK(st.st_mode)) return QStringLiteral("it is a symbolic link");
  if (!S_ISDIR(st.st_mode)) return QStringLiteral("it is not a folder");
  // Read as the system stores the names: any entry counts, one whose name
  // is no UTF-8 too.
  DIR* dir = ::opendir(QFile::encodeName(path).constData());
  if (!dir) return QStringLiteral("it cannot be read");
  bool empty = true;
  while (const dirent* d = ::readdir(dir)) {
    if (std::strcmp(d->d_name, ".") == 0 || std::strcmp(d->d_name, "..") == 0) continue;
    empty = false;
    break;
  }
  ::closedir(dir);
  if (empty) return std::nullopt;
  // A link or a folder with the marker's name does not count, as the test does not follow links
  // and wants a regular file.
  if (isRegularFileNoFollow(path + QLatin1Char('/') + selfTestMarkerName())) return std::nullopt;
  return QStringLiteral("it holds files that no self-test left there (no %1 file in it)")
      .arg(selfTestMarkerName());
}

QString selfTestRefusalLine(const QString& folder, const QString& reason) {
  return QStringLiteral(
             "tarnwell: will not run the self-test in \u201C%1\u201D: %2, and the self-test "
             "removes everything in its folder.")
      .arg(folder, reason);
}

void resetSelfTestFolder(const QString& folder) {
  const QString path = cleanAbsolute(folder);
  try {
    removeOwnItem(path);
  } catch (...) {
  }
  // Must come before the marker is written, since QSaveFile does not make missing folders.
  QDir().mkpath(path);
  writeQuietly(path + QLatin1Char('/') + selfTestMarkerName(),
               QByteArrayLiteral("Made by Tarnwell's self-test. The next self-test run in this folder "
                                 "removes everything in it.\n"));
}

QByteArray sampleReadme() {
  return QByteArrayLiteral("hello Tarnwell\n");
}
QByteArray sampleUnicodeText() {
  return QByteArrayLiteral("unicode\n");
}
QByteArray sampleSolo() {
  return QByteArrayLiteral("just one file\n");
}
QByteArray sampleBigText() {
  // 11 bytes repeated 20000 times make 220000 bytes of highly compressible text, the counterpart
  // to random.bin.
  return QByteArrayLiteral("amber kite ").repeated(20000);
}
QString sampleUnicodeName() {
  return QStringLiteral("h\u00E9llo w\u00F6rld [1].txt");
}

void writeSampleTree(const QString& folder) {
  const QString f = cleanAbsolute(folder);
  const QString docs = f + QStringLiteral("/src/Docs");
  // Makes src, Docs and Deep on the way, which the writes below need. Nothing is put in Empty, so
  // the tree also has an empty folder.
  QDir().mkpath(docs + QStringLiteral("/Deep/Empty"));
  writeQuietly(docs + QStringLiteral("/readme.txt"), sampleReadme());
  writeQuietly(docs + QStringLiteral("/Deep/") + sampleUnicodeName(), sampleUnicodeText());
  // The buffer starts uninitialised: 1500000 / 4 = 375000 words fill it exactly. A size that is no
  // multiple of 4 would leave its last bytes unset.
  QByteArray random(1500000, Qt::Uninitialized);
  QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(random.data()), random.size() / 4);
  QFile bin(docs + QStringLiteral("/random.bin"));
  if (bin.open(QIODevice::WriteOnly | QIODevice::Truncate)) bin.write(random);
  bin.close();
  writeQuietly(docs + QStringLiteral("/big.txt"), sampleBigText());
  writeQuietly(f + QStringLiteral("/src/solo.txt"), sampleSolo());
}

}  // namespace tarnwell
