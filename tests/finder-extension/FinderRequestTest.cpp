/*
 * Covers the request in memory, without processes or sockets. A menu tag and a selection are
 * turned into a verb, paths, name and optional format, and that record is written to JSON and read
 * back. Writing is strict about which keys appear, while reading accepts unfamiliar keys but
 * insists on the types of the verb and the paths.
 */
#include <gtest/gtest.h>
#include <QJsonDocument>
#include <QJsonObject>

#include "FinderTestSupport.h"

#include "finder-extension/FinderActions.h"
#include "platform/FinderRequest.h"

namespace tarnwell {
namespace {

// Both files share one parent, so the name suggested for this selection is "My Files".
const QStringList selection{"/home/u/My Files/a.zip", "/home/u/My Files/Zoë.rar"};

TEST(FinderRequestForTag, EachTagCarriesItsVerbTheWholeSelectionAndTheName) {
  // Tags 100 to 106 share the verb "add" and differ in format alone; tags 1 to 7 carry no format.
  const struct {
    int tag;
    const char* verb;
    std::optional<QString> format;
  } rows[] = {
      {1, "open", {}},     {2, "unpackHere", {}}, {3, "unpackFolder", {}}, {4, "unpackTo", {}},
      {5, "compress", {}}, {6, "join", {}},       {7, "credits", {}},      {100, "add", "zip"},
      {101, "add", "7z"},  {102, "add", "tar"},   {103, "add", "tgz"},     {104, "add", "tbz2"},
      {105, "add", "txz"}, {106, "add", "rar"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.tag);
    const std::optional<FinderRequest> request = requestForTag(row.tag, selection);
    ASSERT_TRUE(request);
    EXPECT_EQ(request->verb, row.verb);
    EXPECT_EQ(request->paths, selection);
    EXPECT_EQ(request->name, "My Files");
    EXPECT_EQ(request->format, row.format);
  }
}

TEST(FinderRequestForTag, TagsOutsideTheMenuAndEmptySelectionsSendNothing) {
  // The values lie just outside the two valid ranges, 1 to 7 and 100 to 106, with a few further
  // away.
  for (int tag : {-1, 0, 8, 99, 107, 200}) {
    SCOPED_TRACE(tag);
    EXPECT_FALSE(requestForTag(tag, selection));
  }
  EXPECT_FALSE(requestForTag(2, {}));
}

TEST(FinderRequestJson, IsCompactUtf8WithFormatOnlyForAdd) {
  FinderRequest add{"add", selection, "My Files", QStringLiteral("tgz")};
  const QByteArray json = add.toJson();
  EXPECT_FALSE(json.contains('\n'));
  EXPECT_FALSE(json.contains("\\u"));
  EXPECT_TRUE(json.contains(QStringLiteral("Zoë.rar").toUtf8()));
  const QJsonObject object = QJsonDocument::fromJson(json).object();
  EXPECT_EQ(object.keys(), (QStringList{"format", "name", "paths", "verb"}));
  EXPECT_EQ(FinderRequest::fromJson(json), add);

  // A format set on a verb other than "add" is dropped when written, so this request does not come
  // back equal to itself.
  FinderRequest open{"open", selection, "My Files", QStringLiteral("zip")};
  EXPECT_EQ(QJsonDocument::fromJson(open.toJson()).object().keys(), (QStringList{"name", "paths", "verb"}));
}

TEST(FinderRequestJson, ReaderTakesAnyObjectWithVerbAndPathsOfText) {
  // The raw string hands "\/" to the parser, a legal JSON escape for a plain slash. The missing
  // name reads as empty text, and the extra key is ignored.
  const auto read = FinderRequest::fromJson(R"({ "paths" : ["\/tmp\/a b.zip"], "verb":"join", "extra": 1 })");
  ASSERT_TRUE(read);
  EXPECT_EQ(read->verb, "join");
  EXPECT_EQ(read->paths, QStringList{"/tmp/a b.zip"});
  EXPECT_EQ(read->name, "");
  EXPECT_FALSE(read->format);

  // Covers input that is empty, not an object or not JSON, then each required key missing, then
  // wrong types. A single number among the paths rejects the whole request instead of being
  // skipped.
  for (const char* bad :
       {"", "[]", "not json", R"({"verb":"open"})", R"({"paths":["/a"]})", R"({"verb":1,"paths":["/a"]})",
        R"({"verb":"open","paths":"/a"})", R"({"verb":"open","paths":["/a",2]})"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(FinderRequest::fromJson(bad));
  }
}

}  // namespace
}  // namespace tarnwell
