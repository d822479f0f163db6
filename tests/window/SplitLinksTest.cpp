// The question before changing an archive file that has other names: what it
// says, Cancel as its default, and the archive left alone when it is
// cancelled.
#include <unistd.h>
#include <QFile>

#include "WindowTestSupport.h"
#include "session/ArchiveSession.h"
#include "window/Alert.h"
#include "window/ArchiveWindowController.h"
#include "window/SplitLinks.h"

namespace tarnwell::test {
namespace {

class SplitLinks : public WindowTest {};

TEST_F(SplitLinks, TheQuestionSaysTheOtherNamesKeepTheOldContentAndCancelIsItsDefault) {
  struct Case {
    int otherNames;
    const char* message;
    const char* informative;
  };
  // One other name takes the singular without a number; three take the plural with the count. Each
  // text is compared whole, so a wrong plural in either sentence shows.
  const Case cases[] = {
      {1, "“a.zip” has another name.",
       "The same file is reached under another name (a hard link). A change makes the archive a new file: "
       "under "
       "the other name the old content stays, without the change."},
      {3, "“a.zip” has 3 other names.",
       "The same file is reached under other names (hard links). A change makes the archive a new file: "
       "under "
       "the other names the old content stays, without the change."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.otherNames);
    // Builds the alert's description without showing it, which is how its texts and buttons can be
    // checked directly.
    const AlertSpec alertSpec = splitLinksAlert("a.zip", c.otherNames);
    EXPECT_EQ(alertSpec.message, QString::fromUtf8(c.message));
    EXPECT_EQ(alertSpec.informative, QString::fromUtf8(c.informative));
    EXPECT_EQ(alertSpec.buttons, (QStringList{"Change Anyway", "Cancel"}));
    EXPECT_EQ(alertSpec.style, AlertSpec::Style::warning);
    // The default is an index into the buttons, so 1 is Cancel: pressing Return without reading
    // leaves the archive as it was.
    EXPECT_EQ(Alert::defaultButton(alertSpec), 1);
  }
  Alert shown(splitLinksAlert("a.zip", 1));
  shown.show();
  shoot(&shown, "split-links-question");
}

TEST_F(SplitLinks, CancelLeavesTheArchiveAndItsOtherNameOneFile) {
  ArchiveWindowController* c = openAndWait(makeZip("a.zip", {{"a.txt", "a"}, {"b.txt", "b"}}));
  ASSERT_NE(c, nullptr);
  const QString file = c->levels()[0].session->fileURL();
  // The second name is made after the archive was opened, so the question has to come from a look
  // at the file when the change is about to start, not from what was known at opening.
  ASSERT_EQ(::link(QFile::encodeName(file).constData(), QFile::encodeName(dir.file("b.zip")).constData()), 0);
  // The whole file is kept, since a rewrite could leave the same entries and still differ in its
  // bytes.
  const QByteArray before = readFile(file);
  alerts.answer(1);
  // The cancelled edit ends without a change, and the window has to become idle again afterwards.
  c->runEdit("Deleting", {EditOp::remove({"b.txt"})});
  ASSERT_TRUE(waitIdle(c));
  EXPECT_EQ(alerts.messages(), QStringList{"“a.zip” has another name."});
  EXPECT_EQ(alerts.unexpected, 0);
  EXPECT_EQ(readFile(file), before);
  EXPECT_EQ(listArchive(dir.file("b.zip")), (QStringList{"a.txt", "b.txt"}));
}

}  // namespace
}  // namespace tarnwell::test
