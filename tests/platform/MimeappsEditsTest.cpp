// The lines Tarnwell writes into the user's mimeapps.list, and taking them
// out again: the file comes back byte for byte.
#include <gtest/gtest.h>
#include <QFile>
#include <QFileInfo>

#include "TestSupport.h"
#include "platform/MimeappsEdits.h"

namespace tarnwell {
namespace {

using Pins = QList<std::pair<QString, QString>>;

// The order matters: the lines are expected in the file in this order. One case below already has
// a line for the second type.
const Pins kPins{{"application/zip", "other.desktop"}, {"application/x-7z-compressed", "other.desktop"}};

TEST(MimeappsEdits, OnlyTheDefaultsLinesAreAddedAndTakenOutAgainExactly) {
  const struct {
    const char* name;
    QByteArray before;
    // Tells a missing file from an empty one. Both start from the same empty text and get the same
    // lines, but the missing one must be gone again after the removal.
    bool existed;
    QByteArray written;  // what the file holds with our lines
  } cases[] = {
      {"no file", "", false,
       "[Default Applications]\napplication/zip=other.desktop\napplication/x-7z-compressed=other.desktop\n"},
      {"an empty file", "", true,
       "[Default Applications]\napplication/zip=other.desktop\napplication/x-7z-compressed=other.desktop\n"},
      {"other sections only", "# mine\n[Added Associations]\ntext/plain=editor.desktop;\n", true,
       "# mine\n[Added Associations]\ntext/plain=editor.desktop;\n\n[Default Applications]\n"
       "application/zip=other.desktop\napplication/x-7z-compressed=other.desktop\n"},
      {"no final newline", "[Added Associations]\ntext/plain=editor.desktop;", true,
       "[Added Associations]\ntext/plain=editor.desktop;\n\n[Default Applications]\n"
       "application/zip=other.desktop\napplication/x-7z-compressed=other.desktop\n"},
      {"the user's defaults, one of the types among them",
       "[Default Applications]\napplication/x-7z-compressed=mine.desktop\n\n[Added Associations]\nx=y;\n",
       true,
       "[Default Applications]\napplication/zip=other.desktop\napplication/x-7z-compressed=mine.desktop\n\n"
       "[Added Associations]\nx=y;\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MimeappsEdits::Record record;
    // New lines go directly below an existing section header. Without that section, one is added
    // at the end after a blank line, and a missing final newline is supplied first. A type the
    // user already has a default for is left out, so the last case gains the zip line alone. The
    // record is filled in along the way.
    const QByteArray written = MimeappsEdits::withDefaults(c.before, c.existed, kPins, record);
    EXPECT_EQ(written, c.written);
    EXPECT_EQ(record.madeFile, !c.existed);
    // The record survives the settings file.
    const MimeappsEdits::Record stored = MimeappsEdits::Record::fromJson(record.toJson());
    EXPECT_EQ(stored.lines, record.lines);
    // Works from the record that went through JSON, so whatever the removal needs has to be in
    // there, such as a newline that was supplied.
    const MimeappsEdits::Removal removal = MimeappsEdits::withoutRecord(written, stored);
    EXPECT_EQ(removal.text, c.before);
    EXPECT_EQ(removal.removeFile, !c.existed);
  }
}

// A line the user (or the desktop) changed since is theirs, and stays, with its section.
TEST(MimeappsEdits, WhatChangedSinceStays) {
  MimeappsEdits::Record record;
  const QByteArray written = MimeappsEdits::withDefaults("", false, kPins, record);
  QByteArray changed = written;
  // The zip line no longer matches the record, so it stays. The 7z line still matches and goes.
  // With two lines left the header stays too, and the file is kept although the record says we
  // made it.
  changed.replace("application/zip=other.desktop", "application/zip=chosen.desktop");
  changed += "text/plain=editor.desktop\n";
  const MimeappsEdits::Removal removal = MimeappsEdits::withoutRecord(changed, record);
  EXPECT_EQ(removal.text,
            "[Default Applications]\napplication/zip=chosen.desktop\ntext/plain=editor.desktop\n");
  EXPECT_FALSE(removal.removeFile);
}

// A takeover's line, and putting back what it replaced: the user's own line
// as it stood, or nothing, the file and the section included.
TEST(MimeappsEdits, ATakeoverPutsBackExactlyWhatItReplaced) {
  const QString ours = "ours.desktop";
  const struct {
    const char* name;
    QByteArray before;
    bool existed;
    QByteArray taken;  // what the file holds with our line
    // Counts lines in the defaults section alone: "other sections only" has a zip line under Added
    // Associations, and that is not a replaced one.
    bool replaced;     // a line of the type stood there
  } cases[] = {
      {"no file", "", false, "[Default Applications]\napplication/zip=ours.desktop\n", false},
      {"other sections only", "[Added Associations]\napplication/zip=a.desktop;\n", true,
       "[Added Associations]\napplication/zip=a.desktop;\n\n[Default "
       "Applications]\napplication/zip=ours.desktop\n",
       false},
      {"the user's defaults without the type", "[Default Applications]\ntext/plain=e.desktop\n", true,
       "[Default Applications]\napplication/zip=ours.desktop\ntext/plain=e.desktop\n", false},
      {"the user's line, a list with blanks",
       "[Default Applications]\ntext/plain=e.desktop\n application/zip = a.desktop;b.desktop; \n", true,
       "[Default Applications]\ntext/plain=e.desktop\napplication/zip=ours.desktop\n", true},
      {"the user's line last, no final newline", "[Default Applications]\napplication/zip=a.desktop;", true,
       "[Default Applications]\napplication/zip=ours.desktop", true},
      {"the type in two sections",
       "[Added Associations]\napplication/zip=a.desktop;\n[Default "
       "Applications]\napplication/zip=a.desktop\n",
       true,
       "[Added Associations]\napplication/zip=a.desktop;\n[Default "
       "Applications]\napplication/zip=ours.desktop\n",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MimeappsEdits::Swap swap;
    // Unlike withDefaults, this replaces a line the user already has for the type, and the swap
    // keeps the old line for the way back.
    const QByteArray taken = MimeappsEdits::withDefault(c.before, c.existed, "application/zip", ours, swap);
    EXPECT_EQ(taken, c.taken);
    // The line is stored without its newline, so it is the same for a file that ends without one.
    EXPECT_EQ(swap.written, "application/zip=ours.desktop");
    EXPECT_EQ(swap.before.has_value(), c.replaced);
    const std::optional<MimeappsEdits::Swap> stored = MimeappsEdits::Swap::fromJson(swap.toJson());
    ASSERT_TRUE(stored);
    const std::optional<MimeappsEdits::Removal> back = MimeappsEdits::withSwapUndone(taken, *stored);
    ASSERT_TRUE(back);
    // The old line comes back with its blanks and its whole list, as in " application/zip =
    // a.desktop;b.desktop; ", not as a tidied version.
    EXPECT_EQ(back->text, c.before);
    EXPECT_EQ(back->removeFile, !c.existed);

    // A line changed since is the user's: nothing is put back.
    QByteArray changed = taken;
    changed.replace("application/zip=ours.desktop", "application/zip=chosen.desktop");
    // No result at all, as opposed to an unchanged text, tells the caller that there was nothing
    // to undo.
    EXPECT_FALSE(MimeappsEdits::withSwapUndone(changed, *stored));
  }
  MimeappsEdits::Swap none;
  EXPECT_EQ(MimeappsEdits::withDefault("[Default Applications]\napplication/zip=ours.desktop\n", true,
                                       "application/zip", ours, none),
            "[Default Applications]\napplication/zip=ours.desktop\n");
  EXPECT_TRUE(none.isEmpty()) << "a line already ours is not written again";
  // A stored value that is not an object gives no swap.
  EXPECT_FALSE(MimeappsEdits::Swap::fromJson(QJsonValue("not a swap")));
}

TEST(MimeappsEdits, OnAFileTheListGoesWhenItWasOursAndALinkStaysALink) {
  test::TempDir dir;
  // The config folder does not exist yet, so writeDefaults has to make it.
  const QString list = dir.file("config/mimeapps.list");
  MimeappsEdits::Record record;
  QString problem;
  ASSERT_TRUE(MimeappsEdits::writeDefaults(list, kPins, record, &problem)) << problem.toStdString();
  EXPECT_TRUE(record.madeFile);
  ASSERT_TRUE(MimeappsEdits::removeRecorded(list, record, &problem)) << problem.toStdString();
  EXPECT_FALSE(QFileInfo::exists(list));

  // The user's list kept elsewhere, linked.
  const QByteArray theirs = "[Added Associations]\ntext/plain=editor.desktop;\n";
  test::writeFile(dir.file("dotfiles/mimeapps.list"), theirs);
  // Needs the config folder to be there still: the removal above took the list away, not its
  // folder.
  ASSERT_TRUE(QFile::link(dir.file("dotfiles/mimeapps.list"), list));
  MimeappsEdits::Record linked;
  ASSERT_TRUE(MimeappsEdits::writeDefaults(list, kPins, linked, &problem)) << problem.toStdString();
  // Putting a new file at the list's own path would replace the link and leave the user's real
  // file without the lines. The edit has to reach the target instead.
  EXPECT_TRUE(QFileInfo(list).isSymLink());
  EXPECT_TRUE(test::readFile(dir.file("dotfiles/mimeapps.list")).contains("application/zip=other.desktop"));
  // The target existed before, so the record does not claim the file: both link and target stay,
  // and the text returns to what it was.
  ASSERT_TRUE(MimeappsEdits::removeRecorded(list, linked, &problem));
  EXPECT_TRUE(QFileInfo(list).isSymLink());
  EXPECT_EQ(test::readFile(dir.file("dotfiles/mimeapps.list")), theirs);
}

}  // namespace
}  // namespace tarnwell
