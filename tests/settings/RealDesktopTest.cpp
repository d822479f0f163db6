// GLib first: Qt's headers define `signals`.
#include <glib.h>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QProcess>

#include "SettingsTestSupport.h"
#include "TestSupport.h"
#include "model/ArchiveFormat.h"
#include "model/Prefs.h"
#include "platform/DefaultApps.h"
#include "platform/DesktopEntrySetup.h"
#include "platform/UserDefaults.h"
#include "settings/FileTypes.h"
#include "settings/FileTypesPage.h"

using namespace tarnwell;
using namespace tarnwell::test;

namespace {

// Follows the order of ArchiveFormat::all(). The entry test compares the MimeType value as one
// joined text, so the order matters there.
QStringList archiveTypes() {
  QStringList types;
  for (ArchiveFormat f : ArchiveFormat::all()) types << f.mimeType();
  return types;
}

// Runs desktop-file-validate on the file; its complaints, empty when none.
QString validate(const QString& path) {
  QProcess validator;
  // Puts both output channels into one, so a single readAll gets the complaints whichever channel
  // they were written to.
  validator.setProcessChannelMode(QProcess::MergedChannels);
  validator.start("/usr/bin/desktop-file-validate", {path});
  validator.waitForFinished(30000);
  const QString said = QString::fromUtf8(validator.readAll());
  // Text that comes with exit code 0 and lacks the word "error" counts as no complaint, so mere
  // warnings pass. Otherwise the exit code is added, which keeps the result from being empty even
  // when nothing was printed.
  return validator.exitCode() == 0 && !said.contains("error")
             ? QString()
             : said + " (exit " + QString::number(validator.exitCode()) + ")";
}

TEST(DesktopEntry, IsAValidEntryThatStartsThisProgramWithTheFiles) {
  if (!QFileInfo("/usr/bin/desktop-file-validate").isExecutable())
    GTEST_SKIP() << "desktop-file-validate is missing (Debian: desktop-file-utils)";
  TempDir dir;
  // The second path holds the characters that quoting has to carry through: space, dollar sign,
  // double quotes, percent sign and backslash. Only the entry's text is tested; the program is not
  // started.
  const QStringList programs{"/usr/bin/tarnwell", dir.file("a b/$HOME \"quoted\" 100% \\back/tarnwell")};
  for (const QString& program : programs) {
    SCOPED_TRACE(program.toStdString());
    const QString path = dir.file("com.orbelinworks.tarnwell.desktop");
    writeFile(path, DesktopEntrySetup::entryText(program, archiveTypes()).toUtf8());
    EXPECT_EQ(validate(path), QString());

    // The program GIO would start: the Exec value unescaped, split as the
    // desktop splits it, "%%" read as "%".
    GKeyFile* keys = g_key_file_new();
    ASSERT_TRUE(
        g_key_file_load_from_file(keys, QFile::encodeName(path).constData(), G_KEY_FILE_NONE, nullptr));
    // Two layers come off in turn: this call undoes the key file's escapes, and g_shell_parse_argv
    // below undoes the quoting. Neither touches percent signs, so "100%%" is still doubled when
    // argv[0] is compared.
    gchar* exec = g_key_file_get_string(keys, "Desktop Entry", "Exec", nullptr);
    gchar* types = g_key_file_get_string(keys, "Desktop Entry", "MimeType", nullptr);
    gchar** argv = nullptr;
    ASSERT_TRUE(g_shell_parse_argv(exec, nullptr, &argv, nullptr));
    EXPECT_EQ(QString::fromUtf8(argv[0]).replace("%%", "%"), program);
    EXPECT_STREQ(argv[1], "%F");
    // The vector ends with a null pointer, so null at index 2 means exactly two words. A path
    // broken at its space would give more.
    EXPECT_EQ(argv[2], nullptr);
    EXPECT_EQ(QString::fromUtf8(types), archiveTypes().join(';') + ";");
    g_strfreev(argv);
    g_free(types);
    g_free(exec);
    g_key_file_free(keys);
  }
}

// A desktop of the test's own: two other archivers installed system-wide
// (ZIP: both, 7z: the first only), the user's explicit choice of the second
// for ZIP, and no Tarnwell entry yet.
class RealDesktop : public ::testing::Test {
protected:
  void SetUp() override {
    resetSettings();
    // The take-over test compares TWPreviousApps as a whole, so a record left by an earlier test
    // would make it fail.
    Prefs::shared().defaults()->remove(
        {QStringLiteral("TWPreviousApps"), FileTypes::takenOverKey(), FileTypes::writtenChoicesKey()});
    // TMPDIR, XDG_CONFIG_HOME and XDG_DATA_HOME are used as the environment gives them; only
    // XDG_DATA_DIRS is set here. They must point to folders whose content may be overwritten, as
    // the user's mimeapps.list is replaced below.
    const QString root = qEnvironmentVariable("TMPDIR") + "/desktop";
    share_ = root + "/share";
    QDir().mkpath(share_ + "/applications");
    // share_ becomes the only system data folder, so the machine's MIME database has to be
    // reachable through it as well.
    QFile::link("/usr/share/mime", share_ + "/mime");
    ::setenv("XDG_DATA_DIRS", share_.toUtf8().constData(), 1);
    // GLib reads XDG_DATA_DIRS once per process and keeps the answer. A first folder other than
    // share_ means the applications written below would not be the ones it finds. A later test in
    // the same process passes, because it sets the same path.
    const gchar* const* dirs = g_get_system_data_dirs();
    if (!dirs[0] || QString::fromUtf8(dirs[0]) != share_)
      GTEST_SKIP() << "GLib read the data folders before this test set them (run it alone, as ctest does)";
    if (!QFileInfo("/usr/bin/update-desktop-database").isExecutable())
      GTEST_SKIP() << "update-desktop-database is missing (Debian: desktop-file-utils)";

    // What an earlier test in this process left: our entry, a choices file
    // made a folder.
    QFile::remove(DesktopEntrySetup::entryPath());
    const QString choices = qEnvironmentVariable("XDG_CONFIG_HOME") + "/mimeapps.list";
    if (QFileInfo(choices).isDir()) QDir(choices).removeRecursively();

    writeFile(share_ + "/applications/other-archiver.desktop",
              "[Desktop Entry]\nType=Application\nName=Other Archiver\nExec=/bin/true %F\n"
              "MimeType=application/zip;application/x-7z-compressed;\n");
    writeFile(share_ + "/applications/second-archiver.desktop",
              "[Desktop Entry]\nType=Application\nName=Second Archiver\nExec=/bin/true %F\n"
              "MimeType=application/zip;\n");
    // Builds the cache through which GIO finds the applications for a MIME type, so it has to run
    // after both entries are written.
    QProcess::execute("/usr/bin/update-desktop-database", {share_ + "/applications"});
    // Both archivers claim ZIP, and this line decides for the second. 7z gets no line, so its
    // default follows from the one entry that claims it.
    writeFile(qEnvironmentVariable("XDG_CONFIG_HOME") + "/mimeapps.list",
              "[Default Applications]\napplication/zip=second-archiver.desktop;\n");
    // The user's own applications folder, as desktops make it.
    QDir().mkpath(qEnvironmentVariable("XDG_DATA_HOME") + "/applications");
  }

  // Depends on the page's layout: the second top-level entry holds the rows, each with its toggle
  // first and the current application's text third. "?" means that no row has the key, and it
  // matches none of the expected texts.
  static QString shownApp(const FileTypesPage& page, const QString& id) {
    const QList<Control> tree = page.controls();
    for (const Control& row : tree[1].children)
      if (row.children[0].key == "type." + id) return row.children[2].text;
    return "?";
  }
  static void waitIdle(FileTypes& types) {
    // Lets events run until the work ends, for at most 60000 ms. ASSERT_TRUE leaves only the
    // function it stands in, so after a timeout the caller still goes on to its own checks.
    ASSERT_TRUE(spinUntil([&] { return !types.isBusy(); }, 60000));
  }

  QString share_;
};

}  // namespace

TEST_F(RealDesktop, TakeOverAndGiveBackThroughTheDesktopKeepingOtherDefaults) {
  // Made without scripted applications, so the toggles below act on the real choices file and
  // desktop entry.
  FileTypesPage page;
  FileTypes& types = page.types();
  EXPECT_EQ(shownApp(page, "zip"), "now: Second Archiver");
  EXPECT_EQ(shownApp(page, "7z"), "now: Other Archiver");
  EXPECT_EQ(shownApp(page, "tar"), "now: no app");
  // Building the page and reading its rows must not install anything; the entry appears only with
  // the first take-over.
  EXPECT_FALSE(QFileInfo::exists(DesktopEntrySetup::entryPath()));

  page.toggle("type.zip", true);
  waitIdle(types);
  EXPECT_EQ(types.problem(), std::nullopt) << types.problem().value_or("").toStdString();
  EXPECT_EQ(validate(DesktopEntrySetup::entryPath()), QString());
  EXPECT_EQ(shownApp(page, "zip"), "Tarnwell");
  EXPECT_EQ(DefaultApps::shared().defaultFor("application/zip"), DesktopEntrySetup::entryId());
  // Only ZIP was taken over, so only ZIP has a record of the application to give it back to,
  // although the entry claims the other types too.
  EXPECT_EQ(Prefs::shared().defaults()->object("TWPreviousApps").toObject(),
            (QJsonObject{{"application/zip", "second-archiver.desktop"}}));
  // Our entry now claims 7z too, and the user's folder comes first: the setup
  // kept 7z with the application that had it.
  EXPECT_TRUE(
      DefaultApps::shared().appsFor("application/x-7z-compressed").contains(DesktopEntrySetup::entryId()));
  EXPECT_EQ(shownApp(page, "7z"), "now: Other Archiver");

  page.toggle("type.zip", false);
  waitIdle(types);
  EXPECT_EQ(types.problem(), std::nullopt);
  EXPECT_EQ(shownApp(page, "zip"), "now: Second Archiver");
  EXPECT_EQ(DefaultApps::shared().defaultFor("application/zip"), "second-archiver.desktop");
  // The user's own line is back as it stood, and no association was added.
  const QByteArray choices = readFile(qEnvironmentVariable("XDG_CONFIG_HOME") + "/mimeapps.list");
  // The line breaks at both ends of the pattern make it match a whole line, so an extra
  // application in the list would be noticed.
  EXPECT_TRUE(choices.contains("\napplication/zip=second-archiver.desktop;\n")) << choices.toStdString();
  // The end of the heading is enough to catch both "[Added Associations]" and "[Removed
  // Associations]".
  EXPECT_FALSE(choices.contains("Associations]")) << choices.toStdString();
  EXPECT_FALSE(choices.contains(DesktopEntrySetup::entryId().toUtf8())) << choices.toStdString();
  // Still offered in "Open With".
  EXPECT_TRUE(DefaultApps::shared().appsFor("application/zip").contains(DesktopEntrySetup::entryId()));
}

TEST_F(RealDesktop, AnUnwritableChoiceFileIsReportedAndTheSequenceGoesOn) {
  // Sets up the entry while the choices file can still be written, so the failure provoked below
  // concerns the choices alone.
  const DesktopEntrySetup::Result setup = DesktopEntrySetup::ensure(QCoreApplication::applicationFilePath(),
                                                                    archiveTypes(), DefaultApps::shared());
  ASSERT_TRUE(setup.written);
  EXPECT_TRUE(setup.problems.isEmpty()) << setup.problems.join('\n').toStdString();
  EXPECT_FALSE(DesktopEntrySetup::ensure(QCoreApplication::applicationFilePath(), archiveTypes(),
                                         DefaultApps::shared())
                   .written)
      << "a current entry is left alone";

  FileTypes types;
  // A folder where the choices file should be: nobody can write it, root
  // included.
  const QString choices = qEnvironmentVariable("XDG_CONFIG_HOME") + "/mimeapps.list";
  // The file has to go first, because mkpath cannot make a folder where a file has the name.
  ASSERT_TRUE(QFile::remove(choices));
  ASSERT_TRUE(QDir().mkpath(choices));
  types.set(true, {"zip", "7z"});
  waitIdle(types);
  ASSERT_TRUE(types.problem());
  // zip comes first in the list and cannot be written either, so a problem that names 7z shows
  // that the sequence went past the first failure.
  EXPECT_TRUE(types.problem()->startsWith("7z: ")) << types.problem()->toStdString();
  EXPECT_TRUE(types.problem()->contains("mimeapps.list")) << types.problem()->toStdString();
  EXPECT_FALSE(types.isBusy());
}
