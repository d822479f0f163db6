// The screenshot mode's pieces: which archive inside the archive it goes
// into, the sample archive it pictures, and writing a window's picture.
#include <gtest/gtest.h>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QProcess>
#include <QSet>
#include <QVBoxLayout>
#include <QWidget>

#include "ShellTestSupport.h"
#include "TestSupport.h"
#include "shell/Snapshots.h"

namespace tarnwell::test {
namespace {

ArchiveEntry file(const QString& path) {
  return ArchiveEntry(path);
}
ArchiveEntry folder(const QString& path) {
  ArchiveEntry e(path);
  e.isDirectory = true;
  return e;
}
ArchiveEntry link(const QString& path) {
  ArchiveEntry e(path);
  e.isSymlink = true;
  return e;
}

TEST(SnapshotInnerArchive, TheFirstArchiveFileByPlainOrder) {
  struct Case {
    const char* name;
    std::vector<ArchiveEntry> entries;
    std::optional<QString> chosen;
  };
  const std::vector<Case> cases = {
      {"upper case sorts first",
       {file("b/inner.zip"), file("a/x.7z"), file("A.tar")},
       QStringLiteral("A.tar")},
      {"folders and links are no archives",
       {folder("old.zip"), link("out.zip"), file("notes.txt"), folder("b")},
       std::nullopt},
      {"hidden ones count",
       {file("readme.txt"), file(".cache/x.zip"), file("z/y.zip")},
       QStringLiteral(".cache/x.zip")},
      {"only the name decides",
       {file("x.zip/readme.txt"), file("d/data.tar.gz")},
       QStringLiteral("d/data.tar.gz")},
      {"no archive at all", {file("a.txt"), folder("b"), file("b/c.jpg")}, std::nullopt},
      {"nothing", {}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<ArchiveEntry> chosen = Snapshots::innerArchiveChoice(c.entries);
    EXPECT_EQ(chosen ? std::optional<QString>(chosen->path) : std::nullopt, c.chosen);
  }
  EXPECT_EQ(Snapshots::innerArchiveChoice({file("b/inner.zip")})->parentPath(), QStringLiteral("b"));
  EXPECT_EQ(Snapshots::innerArchiveChoice({file("A.tar")})->parentPath(), QString());
}

TEST(SnapshotSample, AVariedZipMadeTheSameOnEveryRun) {
  TempDir dir;
  QByteArray first;
  for (const QString& sub : {QStringLiteral("one"), QStringLiteral("two")}) {
    QProcess script;
    script.start(QStringLiteral(TARNWELL_SAMPLE_SCRIPT), {dir.file(sub)});
    ASSERT_TRUE(script.waitForFinished(60000));
    ASSERT_EQ(script.exitCode(), 0) << script.readAllStandardError().toStdString();
    const QString archive = QString::fromUtf8(script.readAllStandardOutput()).trimmed();
    EXPECT_EQ(archive, dir.file(sub + "/sample.zip"));
    const QByteArray bytes = readFile(archive);
    if (first.isEmpty())
      first = bytes;
    else
      EXPECT_EQ(bytes, first);
  }
  // Listed by Info-ZIP: "size packed method ... name" rows.
  QProcess unzip;
  unzip.start(QStringLiteral("/usr/bin/unzip"), {"-Zl", dir.file("one/sample.zip")});
  ASSERT_TRUE(unzip.waitForFinished(30000));
  std::vector<ArchiveEntry> entries;
  QSet<QString> folders, dates;
  int packsWell = 0, packsBadly = 0;
  for (const QString& line : QString::fromUtf8(unzip.readAllStandardOutput()).split('\n')) {
    const QStringList f = line.simplified().split(' ');
    if (f.size() < 10 || (!f[0].startsWith('-') && !f[0].startsWith('d'))) continue;
    const QString name = f.mid(9).join(' ');
    ArchiveEntry e(name.endsWith('/') ? name.chopped(1) : name);
    e.isDirectory = name.endsWith('/');
    if (e.isDirectory) folders << e.path;
    const double size = f[3].toDouble(), packed = f[5].toDouble();
    if (!e.isDirectory && size > 4096)
      (packed < size / 4 ? packsWell : packed > size * 0.95 ? packsBadly : packsWell)++;
    dates << f[7];
    entries.push_back(e);
  }
  EXPECT_GE(entries.size(), 18u);
  EXPECT_LE(entries.size(), 26u);
  EXPECT_GE(folders.size(), 4);
  EXPECT_GE(packsWell, 3);
  EXPECT_GE(packsBadly, 3);
  EXPECT_GE(dates.size(), 5);
  EXPECT_TRUE(std::any_of(entries.begin(), entries.end(),
                          [](const ArchiveEntry& e) { return e.name().startsWith('.'); }));
  const std::optional<ArchiveEntry> inner = Snapshots::innerArchiveChoice(entries);
  ASSERT_TRUE(inner);
  EXPECT_FALSE(inner->parentPath().isEmpty());  // in a subfolder
  QProcess test;
  test.start(QStringLiteral("/usr/bin/unzip"), {"-p", dir.file("one/sample.zip"), inner->path});
  ASSERT_TRUE(test.waitForFinished(30000));
  EXPECT_TRUE(test.readAllStandardOutput().startsWith("PK\x03\x04"));
}

TEST(SnapshotPicture, AWindowsPictureReplacesItsFileOnly) {
  TempDir dir;
  writeFile(dir.file("out/9-help.png"), "old");
  writeFile(dir.file("out/notes.txt"), "mine");
  QWidget window;
  window.resize(320, 200);
  auto* layout = new QVBoxLayout(&window);
  layout->addWidget(new QLabel(QStringLiteral("Credits, Licenses & Disclaimer"), &window));
  window.show();
  EXPECT_EQ(Snapshots::snapshotWindow(&window, "9-help.png", dir.file("out")), std::nullopt);
  QImage picture(dir.file("out/9-help.png"));
  ASSERT_FALSE(picture.isNull());
  EXPECT_EQ(picture.size(), window.size() * window.devicePixelRatio());
  QSet<QRgb> colours;
  for (int y = 0; y < picture.height(); y += 2)
    for (int x = 0; x < picture.width(); x += 2) colours << picture.pixel(x, y);
  EXPECT_GT(colours.size(), 2) << "the picture is blank";
  EXPECT_EQ(readFile(dir.file("out/notes.txt")), "mine");
  EXPECT_EQ(QDir(dir.file("out")).entryList(QDir::Files | QDir::Hidden),
            QStringList({"9-help.png", "notes.txt"}));

  writeFile(dir.file("a-file"), "x");
  const std::optional<QString> problem = Snapshots::snapshotWindow(&window, "1.png", dir.file("a-file"));
  ASSERT_TRUE(problem);
  EXPECT_TRUE(problem->contains(QStringLiteral("1.png")));
  EXPECT_TRUE(Snapshots::snapshotWindow(nullptr, "2.png", dir.file("out")));
  EXPECT_EQ(Snapshots::pictureNames().size(), 12);
}

}  // namespace
}  // namespace tarnwell::test
