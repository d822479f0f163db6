// The screenshot mode: which archive inside the archive it goes into, the
// sample archive it pictures, writing a window's picture, and the whole run
// of the program over the sample and over bad input.
#include <gtest/gtest.h>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QProcess>
#include <QSet>
#include <QVBoxLayout>
#include <QWidget>

#include "ShellFixture.h"
#include "ShellTestSupport.h"
#include "TestSupport.h"
#include "shell/Snapshots.h"

namespace tarnwell::test {
namespace {

// Checks the screenshot mode from its parts up to whole runs. The choice of the inner archive is
// tested on hand-made entry lists, the sample script on the ZIP it writes, and the picture writer
// on one small window. The last tests start the program as a process of its own and look at its
// exit status, its error text and the files it leaves. Pictures are judged by size, by number of
// colours and by differing from one another, not against stored images.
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

// Plain order goes by character code: '.' is 46, 'A' is 65 and 'a' is 97. So A.tar comes before
// a/x.7z, and .cache/x.zip before z/y.zip, whatever order the entries were listed in.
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
    // Both sides are reduced to an optional path, so that no choice compares equal to std::nullopt
    // and chosen is not dereferenced when it is empty.
    EXPECT_EQ(chosen ? std::optional<QString>(chosen->path) : std::nullopt, c.chosen);
  }
  EXPECT_EQ(Snapshots::innerArchiveChoice({file("b/inner.zip")})->parentPath(), QStringLiteral("b"));
  // An entry at the top level has no parent folder. QString() compares equal to an empty string as
  // well as to a null one.
  EXPECT_EQ(Snapshots::innerArchiveChoice({file("A.tar")})->parentPath(), QString());
}

TEST(SnapshotSample, AVariedZipMadeTheSameOnEveryRun) {
  TempDir dir;
  QByteArray first;
  // The second run goes to a folder of its own and is compared with the first byte for byte, so a
  // time of the run or a changing file order inside the ZIP would show.
  for (const QString& sub : {QStringLiteral("one"), QStringLiteral("two")}) {
    QProcess script;
    script.start(QStringLiteral(TARNWELL_SAMPLE_SCRIPT), {dir.file(sub)});
    ASSERT_TRUE(script.waitForFinished(60000));
    ASSERT_EQ(script.exitCode(), 0) << script.readAllStandardError().toStdString();
    // The script takes the output folder as its argument and prints the archive's path; trimmed()
    // takes off the line end.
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
    // simplified() folds the padding between columns to single blanks. Then f[0] is the mode, f[3]
    // the size, f[5] the packed size, f[7] the date, and the name starts at f[9].
    const QStringList f = line.simplified().split(' ');
    // The heading and the totals line have no mode column that begins with '-' or 'd', so they
    // drop out here, as does a row with too few columns.
    if (f.size() < 10 || (!f[0].startsWith('-') && !f[0].startsWith('d'))) continue;
    // A name with blanks was split too, so the rest of the row is joined again with single blanks.
    const QString name = f.mid(9).join(' ');
    ArchiveEntry e(name.endsWith('/') ? name.chopped(1) : name);
    e.isDirectory = name.endsWith('/');
    if (e.isDirectory) folders << e.path;
    const double size = f[3].toDouble(), packed = f[5].toDouble();
    // Files up to 4096 bytes are left out of the packing counts. A file of 10000 bytes packed to
    // 9600 counts as packing badly, since that is above 9500.
    if (!e.isDirectory && size > 4096)
      (packed < size / 4 ? packsWell : packed > size * 0.95 ? packsBadly : packsWell)++;
    // The set holds days without the time of day, so files that differ only by the hour count as
    // one date.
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
  // A ZIP with files in it begins with this signature. It shows that the chosen entry holds a real
  // archive and does not merely have the name of one.
  EXPECT_TRUE(test.readAllStandardOutput().startsWith("PK\x03\x04"));
}

TEST(SnapshotPicture, AWindowsPictureReplacesItsFileOnly) {
  TempDir dir;
  // The old contents are no picture, so loading the file as an image later proves that it was
  // replaced.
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
  // The picture is in device pixels: at a ratio of 2, the 320 x 200 window gives 640 x 400.
  EXPECT_EQ(picture.size(), window.size() * window.devicePixelRatio());
  // Every second pixel both ways is sampled, 16000 at a ratio of 1. A blank window would yield one
  // colour, while the label's text adds more.
  QSet<QRgb> colours;
  for (int y = 0; y < picture.height(); y += 2)
    for (int x = 0; x < picture.width(); x += 2) colours << picture.pixel(x, y);
  EXPECT_GT(colours.size(), 2) << "the picture is blank";
  EXPECT_EQ(readFile(dir.file("out/notes.txt")), "mine");
  // Hidden files are listed too, so a temporary file left beside the picture would fail the
  // comparison.
  EXPECT_EQ(QDir(dir.file("out")).entryList(QDir::Files | QDir::Hidden),
            QStringList({"9-help.png", "notes.txt"}));

  // A titled window is pictured with a title bar above its contents.
  window.setWindowTitle(QStringLiteral("Tarnwell Help"));
  EXPECT_EQ(Snapshots::snapshotWindow(&window, "9-help.png", dir.file("out")), std::nullopt);
  const QImage titled(dir.file("out/9-help.png"));
  // The bar adds to the height alone, and the earlier picture without a bar is overwritten under
  // the same name.
  EXPECT_EQ(titled.size(), (window.size() + QSize(0, Snapshots::titleBarHeight())) * window.devicePixelRatio());
  QSet<QRgb> barColours;
  // One row of pixels across the bar is enough: an empty bar would show hardly more than its
  // background, and the letters bring further colours.
  for (int x = 0; x < titled.width(); ++x) barColours << titled.pixel(x, Snapshots::titleBarHeight() / 2);
  EXPECT_GT(barColours.size(), 2) << "the title is drawn";

  writeFile(dir.file("a-file"), "x");
  // The folder argument names a regular file, so nothing can be written below it. std::nullopt
  // means success; otherwise the text names the picture that failed.
  const std::optional<QString> problem = Snapshots::snapshotWindow(&window, "1.png", dir.file("a-file"));
  ASSERT_TRUE(problem);
  EXPECT_TRUE(problem->contains(QStringLiteral("1.png")));
  EXPECT_TRUE(Snapshots::snapshotWindow(nullptr, "2.png", dir.file("out")));
  EXPECT_EQ(Snapshots::pictureNames().size(), 12);
}

// ---- The whole run ----------------------------------------------------------------------

QString makeSample(const TempDir& dir) {
  QProcess script;
  script.start(QStringLiteral(TARNWELL_SAMPLE_SCRIPT), {dir.file("sample")});
  if (!script.waitForFinished(60000) || script.exitCode() != 0) {
    // ADD_FAILURE is used because the fatal ASSERT macros work only in functions that return void.
    // Callers get an empty path and have to stop on it themselves.
    ADD_FAILURE() << "the sample script failed: " << script.readAllStandardError().toStdString();
    return {};
  }
  return QString::fromUtf8(script.readAllStandardOutput()).trimmed();
}

// Returns at the third distinct colour, so a normal picture is settled after a few pixels and only
// a nearly blank one is sampled to the end.
bool hasSeveralColours(const QImage& picture) {
  QSet<QRgb> colours;
  for (int y = 0; y < picture.height(); y += 3)
    for (int x = 0; x < picture.width(); x += 3) {
      colours << picture.pixel(x, y);
      if (colours.size() > 2) return true;
    }
  return false;
}

// A run of "tarnwell --snapshot" in a settings folder and temporary folder
// of its own, so that the test can see what it leaves behind.
struct SnapshotProcess {
  explicit SnapshotProcess(const TempDir& dir) : process(dir.file("window.log")), dir(dir) {
    QDir().mkpath(dir.file("config"));
    QDir().mkpath(dir.file("tmp"));
    process.environment.insert("XDG_CONFIG_HOME", dir.file("config"));
    process.environment.insert("TMPDIR", dir.file("tmp"));
    // Relative arguments such as "out" and "missing.zip" are resolved against this folder.
    process.workingFolder = dir.path();
  }
  // Runs it (at most two minutes, no measure of speed); its exit status.
  int run(const QString& archive, const QString& folder) {
    status = process.run({"--snapshot", archive, folder}, 120000);
    err = QString::fromUtf8(process.standardError());
    return status;
  }

  TarnwellProcess process;
  // A reference, so the TempDir has to outlive the run.
  const TempDir& dir;
  int status = -1;
  QString err;
};

TEST(SnapshotMode, PicturesEveryWindowOfTheSampleAndLeavesNothingBehind) {
  TempDir dir;
  const QString archive = makeSample(dir);
  ASSERT_FALSE(archive.isEmpty());
  // The user's own settings, an older picture and a file of the user's in
  // the output folder.
  writeFile(dir.file("config/tarnwell/com.orbelinworks.tarnwell.json"),
            R"({"showHiddenFiles": false, "cleanTempOnClose": false})");
  writeFile(dir.file("out/1-archive-root.png"), "older");
  writeFile(dir.file("out/notes.txt"), "mine");
  // Taken after the seeding and before the run, so that a changed value, an added file and a
  // removed one all show in the comparison at the end.
  const QMap<QString, QByteArray> settingsBefore = snapshotTree(dir.file("config"));

  SnapshotProcess run(dir);
  ASSERT_EQ(run.run(archive, "out"), 0) << run.err.toStdString();
  EXPECT_FALSE(run.err.contains(QStringLiteral("not made"))) << run.err.toStdString();

  QMap<QString, QImage> pictures;
  for (const QString& name : Snapshots::pictureNames()) {
    SCOPED_TRACE(name.toStdString());
    const QImage picture(dir.file("out/" + name));
    ASSERT_FALSE(picture.isNull()) << "not written as PNG";
    EXPECT_TRUE(hasSeveralColours(picture)) << "blank";
    pictures.insert(name, picture);
  }
  // Each window at its own size: one archive window throughout, the Settings
  // window's fixed width, the credits windows' sizes.
  const QSize archiveSize = pictures["1-archive-root.png"].size();
  EXPECT_GE(archiveSize.width(), 600);
  for (const char* name : {"2-archive-folder.png", "2b-inner-archive.png", "2c-back-out.png"})
    EXPECT_EQ(pictures[name].size(), archiveSize) << name;
  // The Settings window's width; each page whole, so a long page makes a
  // long picture. Every titled window has its title bar.
  const int bar = Snapshots::titleBarHeight();
  // The width is exact while the height has just a lower bound, 600 plus the bar, because it
  // follows the length of the page.
  for (const char* name : {"4-settings-general.png", "4-settings-tools.png", "4-settings-memory.png",
                           "4-settings-fileTypes.png"}) {
    EXPECT_EQ(pictures[name].width(), 748) << name;
    EXPECT_GE(pictures[name].height(), 600 + bar) << name;
  }
  EXPECT_GT(pictures["4-settings-tools.png"].height(), pictures["4-settings-memory.png"].height())
      << "the Tools page is longer than a window";
  // The window's own size is 660 x 680; the drawn title bar comes on top of that.
  EXPECT_EQ(pictures["8-credits.png"].size(), QSize(660, 680 + bar));
  EXPECT_EQ(pictures["9-help.png"].size(), QSize(640, 680 + bar));
  EXPECT_NE(pictures["0-new-archive-options.png"].size(), pictures["3-start.png"].size());

  // The four archive pictures show four different places, and so do the tabs.
  const QStringList places = {"1-archive-root.png", "2-archive-folder.png", "2b-inner-archive.png",
                              "2c-back-out.png"};
  const QStringList tabs = {"4-settings-general.png", "4-settings-tools.png", "4-settings-memory.png",
                            "4-settings-fileTypes.png"};
  // Four names give six pairs per group. An equal pair would mean that a step, such as entering
  // the folder or changing the tab, had no effect on the picture.
  for (const QStringList& group : {places, tabs})
    for (int i = 0; i < group.size(); ++i)
      for (int j = i + 1; j < group.size(); ++j)
        EXPECT_NE(pictures[group[i]], pictures[group[j]])
            << group[i].toStdString() << " = " << group[j].toStdString();

  EXPECT_EQ(readFile(dir.file("out/notes.txt")), "mine");
  // The whole folder is compared: the twelve pictures and the user's note, sorted alike, so a
  // stray file fails as well as a missing one.
  QStringList expected = Snapshots::pictureNames();
  expected << "notes.txt";
  expected.sort();
  EXPECT_EQ(QDir(dir.file("out")).entryList(QDir::Files | QDir::Hidden, QDir::Name), expected);
  // The settings as they were (no window state, no recent document), and no
  // work folder left.
  EXPECT_EQ(snapshotTree(dir.file("config")), settingsBefore);
  EXPECT_EQ(snapshotTree(dir.file("tmp")), (QMap<QString, QByteArray>{}));
}

TEST(SnapshotMode, WithoutTheArchiveTheOtherPicturesAreWrittenAndTheMissingNamed) {
  TempDir dir;
  writeFile(dir.file("text.zip"), "this is no archive\n");
  // Skips the first name and takes the next four, the pictures that need an open archive. This
  // relies on the order of pictureNames().
  const QStringList archivePictures = Snapshots::pictureNames().mid(1, 4);
  for (const char* archive : {"missing.zip", "text.zip"}) {
    SCOPED_TRACE(archive);
    const QString out = dir.file(QStringLiteral("out-") + archive);
    // Both rounds share one settings folder and one temporary folder, so the temporary folder must
    // be empty again after the first round too.
    SnapshotProcess run(dir);
    // No display and no platform named: the mode draws offscreen anyway.
    for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"})
      run.process.environment.insert(name, std::nullopt);
    // One missing picture is enough for status 1, even though the others are written.
    EXPECT_EQ(run.run(archive, out), 1) << run.err.toStdString();
    for (const QString& name : Snapshots::pictureNames()) {
      SCOPED_TRACE(name.toStdString());
      const bool needsArchive = archivePictures.contains(name);
      // Tests both directions at once: an archive picture must be missing and the others must be
      // there.
      EXPECT_EQ(QFileInfo::exists(out + '/' + name), !needsArchive);
      if (needsArchive) {
        EXPECT_TRUE(run.err.contains(name + " not made")) << run.err.toStdString();
      }
    }
    // The archive's own error is told too, and the alert did not wait.
    EXPECT_TRUE(run.err.contains(QStringLiteral("alert: "))) << run.err.toStdString();
    EXPECT_EQ(snapshotTree(dir.file("tmp")), (QMap<QString, QByteArray>{}));
  }
}

TEST(SnapshotMode, AnOutputFolderThatIsAFileFailsEveryPicture) {
  TempDir dir;
  const QString archive = makeSample(dir);
  ASSERT_FALSE(archive.isEmpty());
  writeFile(dir.file("out"), "a file");
  SnapshotProcess run(dir);
  EXPECT_EQ(run.run(archive, "out"), 1);
  // The file that stands in the way must not be replaced by a folder.
  EXPECT_EQ(readFile(dir.file("out")), "a file");
  EXPECT_TRUE(run.err.contains(QStringLiteral("is a file"))) << run.err.toStdString();
  for (const QString& name : Snapshots::pictureNames())
    EXPECT_TRUE(run.err.contains(name)) << name.toStdString();
}

}  // namespace
}  // namespace tarnwell::test
