// The XAR archives bsdtar writes, read whole by the libarchive engine: every
// file's bytes as they went in, whatever came before it in the archive, and
// none of them called damaged.
#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>

#include "EngineTestSupport.h"
#include "FixtureMakers.h"
#include "TestSupport.h"
#include "engines/libarchive/LibArchiveEngine.h"
#include "model/ArchiveError.h"

namespace tarnwell {
namespace {

using F = ArchiveFormat;

struct XarCase {
  const char* name;
  // Files (relative names with their content) packed in this order.
  test::Tree files;
  // bsdtar's xar:compression option; empty for its default (gzip).
  const char* compression;
};

void PrintTo(const XarCase& c, std::ostream* os) {
  *os << c.name;
}

QByteArray numbered(int seed, int size) {
  return test::numbersText(seed, size).left(size);
}

std::vector<XarCase> xarCases() {
  return {
      {"one", {{"a.txt", "hello\n"}}, ""},
      {"two", {{"a.txt", "hello\n"}, {"b.txt", "world!\n"}}, ""},
      {"five",
       {{"f1.txt", "1"}, {"f2.txt", "22"}, {"f3.txt", "333"}, {"f4.txt", "4444"}, {"f5.txt", "55555"}},
       ""},
      {"names", {{"ünïcödé €.txt", "one\n"}, {"日本語/メモ.txt", "two\n"}, {"Ελληνικά.txt", "three\n"}}, ""},
      // Several pieces each: the files after the first are longer than the
      // reader's output buffer.
      {"large",
       {{"first.bin", numbered(1, 70000)}, {"second.bin", numbered(2, 300000)}, {"third.txt", "x\n"}},
       ""},
      {"folders", {{"d/empty", ""}, {"d/sub/x.txt", "x\n"}, {"d/y.txt", "yy\n"}}, ""},
      {"bzip2", {{"a.txt", "hello\n"}, {"b.txt", "world!\n"}, {"c.txt", numbered(3, 5000)}}, "bzip2"},
      {"xz", {{"a.txt", "hello\n"}, {"b.txt", "world!\n"}, {"c.txt", numbered(4, 5000)}}, "xz"},
      {"stored", {{"a.txt", "hello\n"}, {"b.txt", "world!\n"}, {"c.txt", numbered(5, 5000)}}, "none"},
  };
}

class BsdtarXars : public ::testing::TestWithParam<XarCase> {
protected:
  void SetUp() override {
    const XarCase& c = GetParam();
    test::writeTree(dir.file("in"), c.files);
    QStringList args;
    if (*c.compression) args << "--options" << QStringLiteral("xar:compression=") + c.compression;
    args << "--format"
         << "xar"
         << "-cf" << archive();
    // Top-level names, each once, in the order of the tree.
    QStringList tops;
    for (const auto& [name, data] : c.files) {
      const QString top = name.section('/', 0, 0);
      if (!tops.contains(top)) tops << top;
    }
    args << tops;
    const Run::Output made = test::runTool("/usr/bin/bsdtar", args, dir.file("in"));
    ASSERT_EQ(made.status, 0) << made.err.toStdString();
  }
  QString archive() const { return dir.file("packed.xar"); }

  test::TempDir dir;
  LibArchiveEngine lib{ToolInfo{}};
  Job job;
};

TEST_P(BsdtarXars, ListTestUnpackAndReadGiveEveryFileWhole) {
  const XarCase& c = GetParam();
  const ArchiveRef ref = test::refTo(archive(), F::xar);
  const std::vector<ArchiveEntry> entries = lib.list(ref, job);
  for (const auto& [name, data] : c.files) {
    SCOPED_TRACE(name.toStdString());
    const ArchiveEntry* entry = test::findEntry(entries, name);
    ASSERT_NE(entry, nullptr) << test::pathsOf(entries).join(", ").toStdString();
    EXPECT_EQ(entry->size, qint64(data.size()));
  }

  EXPECT_NO_THROW(lib.test(ref, job)) << test::errorTextOf([&] { lib.test(ref, job); }).toStdString();

  const QString out = dir.file("out");
  QDir().mkpath(out);
  ASSERT_NO_THROW(lib.extract(ref, std::nullopt, out, job))
      << test::errorTextOf([&] { lib.extract(ref, std::nullopt, out, job); }).toStdString();
  for (const auto& [name, data] : c.files) {
    SCOPED_TRACE(name.toStdString());
    EXPECT_EQ(test::fileBytes(out + '/' + name), data);
  }

  // One entry into memory, in every place of the archive, and two chosen
  // ones (the first of them not read) into a folder.
  for (const auto& [name, data] : c.files) {
    SCOPED_TRACE(name.toStdString());
    EXPECT_EQ(lib.readEntry(ref, *test::findEntry(entries, name), job), data);
  }
  if (c.files.size() >= 2) {
    const QString chosen = dir.file("chosen");
    QDir().mkpath(chosen);
    const auto& last = c.files.back();
    const auto& second = c.files[1];
    const std::vector<ArchiveEntry> two{*test::findEntry(entries, second.first),
                                        *test::findEntry(entries, last.first)};
    lib.extract(ref, two, chosen, job);
    EXPECT_EQ(test::fileBytes(chosen + '/' + second.first), second.second);
    EXPECT_EQ(test::fileBytes(chosen + '/' + last.first), last.second);
  }
}

INSTANTIATE_TEST_SUITE_P(BsdtarWrites, BsdtarXars, ::testing::ValuesIn(xarCases()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tarnwell
