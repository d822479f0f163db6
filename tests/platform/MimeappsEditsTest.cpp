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

const Pins kPins{{"application/zip", "other.desktop"}, {"application/x-7z-compressed", "other.desktop"}};

TEST(MimeappsEdits, OnlyTheDefaultsLinesAreAddedAndTakenOutAgainExactly) {
  const struct {
    const char* name;
    QByteArray before;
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
       "[Default Applications]\napplication/x-7z-compressed=mine.desktop\n\n[Added Associations]\nx=y;\n", true,
       "[Default Applications]\napplication/zip=other.desktop\napplication/x-7z-compressed=mine.desktop\n\n"
       "[Added Associations]\nx=y;\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MimeappsEdits::Record record;
    const QByteArray written = MimeappsEdits::withDefaults(c.before, c.existed, kPins, record);
    EXPECT_EQ(written, c.written);
    EXPECT_EQ(record.madeFile, !c.existed);
    // The record survives the settings file.
    const MimeappsEdits::Record stored = MimeappsEdits::Record::fromJson(record.toJson());
    EXPECT_EQ(stored.lines, record.lines);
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
  changed.replace("application/zip=other.desktop", "application/zip=chosen.desktop");
  changed += "text/plain=editor.desktop\n";
  const MimeappsEdits::Removal removal = MimeappsEdits::withoutRecord(changed, record);
  EXPECT_EQ(removal.text, "[Default Applications]\napplication/zip=chosen.desktop\ntext/plain=editor.desktop\n");
  EXPECT_FALSE(removal.removeFile);
}

TEST(MimeappsEdits, OnAFileTheListGoesWhenItWasOursAndALinkStaysALink) {
  test::TempDir dir;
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
  ASSERT_TRUE(QFile::link(dir.file("dotfiles/mimeapps.list"), list));
  MimeappsEdits::Record linked;
  ASSERT_TRUE(MimeappsEdits::writeDefaults(list, kPins, linked, &problem)) << problem.toStdString();
  EXPECT_TRUE(QFileInfo(list).isSymLink());
  EXPECT_TRUE(test::readFile(dir.file("dotfiles/mimeapps.list")).contains("application/zip=other.desktop"));
  ASSERT_TRUE(MimeappsEdits::removeRecorded(list, linked, &problem));
  EXPECT_TRUE(QFileInfo(list).isSymLink());
  EXPECT_EQ(test::readFile(dir.file("dotfiles/mimeapps.list")), theirs);
}

}  // namespace
}  // namespace tarnwell
