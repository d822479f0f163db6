// What each request does, what is dropped, and when a run the file manager
// started ends: the dispatcher with recording actions.
#include <gtest/gtest.h>
#include <QDir>
#include <QFile>

#include "ShellFixture.h"
#include "shell/RequestDispatcher.h"

namespace tarnwell {
namespace {

using test::TempDir;
using test::waitFor;

// Raw request bytes go into a RequestDispatcher through receive(), and the tests compare the
// actions it calls, in order, with those expected. A Recorder supplies these actions: it notes
// each call and keeps the callback a job would run at its end, so a test decides when work is over
// and can read pendingJobs() in between. Quitting depends on three things the tests vary: jobs
// still open, something on screen, and who started the run. Tests wait on quitChecks() before
// judging a quit that follows a dropped request or an ended job.
struct Call {
  QString what;
  QStringList items;
  QString extra;
  bool operator==(const Call&) const = default;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of Call;
// elsewhere a failed comparison would print raw bytes in place of the call.
void PrintTo(const Call& c, std::ostream* os) {
  *os << c.what.toStdString() << "(" << c.items.join(',').toStdString() << ";" << c.extra.toStdString()
      << ")";
}

// Records every action; jobs end when the test says so.
struct Recorder {
  QList<Call> calls;
  // Callbacks of jobs begun and not yet ended, oldest first. Credits and launch bring no callback,
  // so they add nothing here.
  QList<RequestActions::Done> open;
  // With these two defaults a run may quit as soon as no job is left; a test that wants it held
  // back turns one of them to false.
  bool finder = true;
  bool screenEmpty = true;
  int quits = 0;
  int activations = 0;

  // The lambdas hold a pointer to this Recorder and read its flags at call time, so a flag changed
  // later still counts. The Recorder must outlive the dispatcher and stay where it is, which is
  // why tests declare it first.
  RequestActions actions() {
    RequestActions a;
    a.openItems = [this](const QStringList& items, RequestActions::Done done) {
      calls << Call{"open", items, {}};
      open << done;
    };
    a.compressItems = [this](const QStringList& items, RequestActions::Done done) {
      calls << Call{"compress", items, {}};
      open << done;
    };
    a.unpackArchives = [this](const QStringList& items, const std::optional<QString>& to, bool each,
                              RequestActions::Done done) {
      // Folds both options into one text: no folder with each set gives "beside/each", while a
      // chosen /t without each gives "/t".
      calls << Call{"unpack", items, (to ? *to : QStringLiteral("beside")) + (each ? "/each" : "")};
      open << done;
    };
    a.joinSplitParts = [this](const QStringList& items, RequestActions::Done done) {
      calls << Call{"join", items, {}};
      open << done;
    };
    a.addToArchive = [this](const QStringList& items, ArchiveFormat format, const QString& name,
                            RequestActions::Done done) {
      calls << Call{"add", items, format.rawValue() + ":" + name};
      open << done;
    };
    a.showCredits = [this] { calls << Call{"credits", {}, {}}; };
    a.activate = [this] { ++activations; };
    a.launch = [this](const QStringList& items) { calls << Call{"launch", items, {}}; };
    a.launchedForFinder = [this] { return finder; };
    a.nothingOnScreen = [this] { return screenEmpty; };
    a.quit = [this] { ++quits; };
    return a;
  }

  void finishAll() {
    // Works on a copy with the list already emptied, so a callback that begins another job can
    // append to the list without disturbing the loop, and that new job stays open.
    QList<RequestActions::Done> done = open;
    open.clear();
    for (auto& d : done) d();
  }
};

class Requests : public ::testing::Test {
protected:
  void SetUp() override {
    QDir().mkpath(dir.file("folder"));
    // An empty ZIP is just its 22-byte end record: the 4-byte signature and 18 zero bytes. The
    // length is given because the zeros would end a plain C string.
    test::writeFile(dir.file("a.zip"), QByteArray("PK\x05\x06", 4) + QByteArray(18, '\0'));
    // The same bytes without an extension, so only the content can show that this is an archive.
    test::writeFile(dir.file("noext"), QByteArray("PK\x05\x06", 4) + QByteArray(18, '\0'));
    test::writeFile(dir.file("notes.txt"), "text");
    // The parts hold plain text, so only their names can mark them as pieces of an archive.
    test::writeFile(dir.file("set.zip.001"), "part one");
    test::writeFile(dir.file("set.zip.002"), "part two");
  }
  QString p(const char* name) const { return dir.file(QString::fromUtf8(name)); }
  QByteArray json(const QString& verb, const QStringList& paths, const QString& name = {},
                  std::optional<QString> format = std::nullopt) const {
    FinderRequest r{verb, paths, name, format};
    return r.toJson();
  }
  TempDir dir;
  Recorder rec;
};

TEST_F(Requests, EachVerbStartsItsCommandWithTheUsableItems) {
  const QString a = p("a.zip");
  const QString t = p("notes.txt");
  const QString f = p("folder");
  struct Case {
    const char* name;
    QByteArray request;
    QList<Call> calls;
  };
  // For a service request the third field carries the service's name, not an archive name. The two
  // ways to unpack differ: unpackHere leaves out notes.txt and the folder, while extractHere
  // passes notes.txt on.
  const Case cases[] = {
      {"open: every item", json("open", {a, t, f}), {{"open", {a, t, f}, {}}}},
      {"unpackHere: only the archives (by name, content or part)",
       json("unpackHere", {a, t, f, p("noext"), p("set.zip.002")}),
       {{"unpack", {a, p("noext"), p("set.zip.002")}, "beside"}}},
      {"unpackFolder: each in a folder of its own",
       json("unpackFolder", {a}),
       {{"unpack", {a}, "beside/each"}}},
      {"join: every item", json("join", {p("set.zip.001")}), {{"join", {p("set.zip.001")}, {}}}},
      {"compress: every item", json("compress", {t, f}), {{"compress", {t, f}, {}}}},
      {"credits", json("credits", {a}), {{"credits", {}, {}}}},
      {"add: format and name", json("add", {t}, "Notes", "7z"), {{"add", {t}, "7z:Notes"}}},
      {"add: a cleaned path",
       json("add", {dir.path() + "/folder/../notes.txt"}, "N", "zip"),
       {{"add", {t}, "zip:N"}}},
      {"launch: files and markers",
       json("launch", {a, "tarnwell-finder:launch"}),
       {{"launch", {a, "tarnwell-finder:launch"}, {}}}},
      {"launch of nothing: the reopen", json("launch", {}), {{"launch", {}, {}}}},
      {"service openFiles",
       FinderRequest{"service", {a, f}, "openFiles", {}}.toJson(),
       {{"open", {a, f}, {}}}},
      {"service extractHere: every item",
       FinderRequest{"service", {a, t}, "extractHere", {}}.toJson(),
       {{"unpack", {a, t}, "beside"}}},
      {"service extractToFolder",
       FinderRequest{"service", {a}, "extractToFolder", {}}.toJson(),
       {{"unpack", {a}, "beside/each"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Recorder r;
    RequestDispatcher dispatcher(r.actions());
    dispatcher.receive(c.request);
    EXPECT_EQ(r.calls, c.calls);
    // Ends the jobs while the dispatcher still exists; it is destroyed before the Recorder that
    // keeps their callbacks.
    r.finishAll();
  }
}

TEST_F(Requests, DropsWhatCannotBeUsedAndChecksWhetherToQuit) {
  struct Case {
    const char* name;
    QByteArray request;
  };
  // Each request is spoilt in one respect, so the rest of it cannot be the reason for the drop. In
  // the NUL case the part before the NUL names a real file, so cutting the path there would
  // wrongly open a.zip.
  const Case cases[] = {
      {"not JSON", "{verb"},
      {"JSON but not an object", "[1,2]"},
      {"no verb", R"({"paths":["/tmp"]})"},
      {"no paths", R"({"verb":"open"})"},
      {"paths not texts", R"({"verb":"open","paths":[1]})"},
      {"an unknown verb", json("explode", {p("a.zip")})},
      {"a verb in another case", json("Open", {p("a.zip")})},
      {"a relative path", json("open", {"a.zip"})},
      {"a path holding NUL", json("open", {p("a.zip") + QChar(0) + "x"})},
      {"a path deleted since", json("open", {p("gone.zip")})},
      {"add without a format", json("add", {p("notes.txt")}, "N")},
      {"add with an unknown format", json("add", {p("notes.txt")}, "N", "zipx")},
      {"unpackTo without an archive", json("unpackTo", {p("notes.txt")})},
      {"a launch of only missing files", json("launch", {p("gone.zip")})},
      {"an unknown service", FinderRequest{"service", {p("a.zip")}, "shred", {}}.toJson()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Recorder r;
    RequestDispatcher dispatcher(r.actions());
    dispatcher.receive(c.request);
    EXPECT_TRUE(r.calls.isEmpty());
    EXPECT_EQ(r.activations, 0);
    ASSERT_TRUE(waitFor([&] { return dispatcher.quitChecks() == 1; }));
    EXPECT_EQ(r.quits, 1) << "a run started only for it ends";
  }
}

TEST_F(Requests, NamesAddedArchivesFromTheLastPartOfTheName) {
  // Only the part after the last slash counts, trimmed; if that is empty, "." or "..", the name
  // becomes "Archive". So "a/" leaves nothing and falls back, while "..b" is an ordinary name and
  // stays.
  const std::pair<QString, QString> cases[] = {
      {"Photos", "Photos"},     {"  Photos\t", "Photos"}, {"   ", "Archive"}, {"", "Archive"},
      {"a/b/Report", "Report"}, {"a/", "Archive"},        {".", "Archive"},   {"..", "Archive"},
      {"x/..", "Archive"},      {"..b", "..b"},
  };
  for (const auto& [given, expected] : cases) {
    SCOPED_TRACE(given.toStdString());
    EXPECT_EQ(RequestDispatcher::archiveName(given), expected);
  }
}

TEST_F(Requests, AsksForTheFolderOfUnpackToAndCountsOnlyAChosenOne) {
  test::ScriptedPanels panels;
  // Answers are used in order: the first panel is cancelled, the second returns the folder.
  panels.answers.push_back(std::nullopt);
  panels.answers.push_back(QStringList{dir.path() + "/folder"});
  RequestDispatcher dispatcher(rec.actions());
  dispatcher.receive(json("unpackTo", {p("a.zip")}));
  ASSERT_EQ(panels.shown.size(), 1);
  EXPECT_EQ(panels.shown[0].kind, PanelSpec::Kind::chooseFolder);
  EXPECT_EQ(panels.shown[0].message, QStringLiteral("Unpack “a.zip” into this folder."));
  EXPECT_EQ(panels.shown[0].prompt, QStringLiteral("Unpack"));
  EXPECT_EQ(panels.shown[0].startFolder, dir.path());
  EXPECT_TRUE(panels.shown[0].canCreateFolders);
  EXPECT_TRUE(rec.calls.isEmpty());
  // A cancelled panel must leave no job behind: nothing would ever report its end, and a run
  // started by the file manager would never quit.
  EXPECT_EQ(dispatcher.pendingJobs(), 0);

  dispatcher.receive(json("unpackTo", {p("a.zip"), p("noext")}));
  EXPECT_EQ(panels.shown[1].message, QStringLiteral("Unpack 2 archives into this folder."));
  EXPECT_EQ(rec.calls, (QList<Call>{{"unpack", {p("a.zip"), p("noext")}, dir.path() + "/folder"}}));
  EXPECT_EQ(dispatcher.pendingJobs(), 1);
}

TEST_F(Requests, QuitsAFinderRunOnlyAfterItsLastJobAndWithNothingOnScreen) {
  RequestDispatcher dispatcher(rec.actions());
  dispatcher.receive(json("unpackHere", {p("a.zip")}));
  dispatcher.receive(json("compress", {p("notes.txt")}));
  EXPECT_EQ(dispatcher.pendingJobs(), 2);
  // The screen is empty and the run is the file manager's, so the two open jobs are all that holds
  // it back.
  dispatcher.quitIfWorkDone();
  EXPECT_EQ(rec.quits, 0);

  // The first job ends: the other still counts.
  rec.open.takeFirst()();
  EXPECT_EQ(dispatcher.pendingJobs(), 1);
  // The direct call above was one check and the ended job brings the second. Without the wait,
  // zero quits could merely mean that the check had not run yet.
  ASSERT_TRUE(waitFor([&] { return dispatcher.quitChecks() >= 2; }));
  EXPECT_EQ(rec.quits, 0);

  // The last ends while a window is on screen: nothing; once it is gone, the
  // next check quits.
  rec.screenEmpty = false;
  rec.open.takeFirst()();
  // This check must be over before the screen is marked empty below; a late one would find nothing
  // in its way and add a quit of its own.
  ASSERT_TRUE(waitFor([&] { return dispatcher.quitChecks() >= 3; }));
  EXPECT_EQ(rec.quits, 0);
  rec.screenEmpty = true;
  dispatcher.quitIfWorkDone();
  EXPECT_EQ(rec.quits, 1);
}

TEST_F(Requests, NeverQuitsARunTheUserStarted) {
  // No job is left and the screen is empty by the end, so this flag alone prevents the quit.
  rec.finder = false;
  RequestDispatcher dispatcher(rec.actions());
  dispatcher.receive(json("unpackHere", {p("a.zip")}));
  rec.finishAll();
  ASSERT_TRUE(waitFor([&] { return dispatcher.quitChecks() >= 1; }));
  dispatcher.quitIfWorkDone();
  EXPECT_EQ(rec.quits, 0);
}

TEST_F(Requests, CountsEachJobOnceHoweverOftenItsEndIsReported) {
  RequestDispatcher dispatcher(rec.actions());
  dispatcher.receive(json("join", {p("set.zip.001")}));
  // Kept in a variable so it can be called twice. If both calls counted, a run with two jobs would
  // drop from 2 to 0 while one was still working, and could quit under it.
  RequestActions::Done done = rec.open.takeFirst();
  done();
  done();
  EXPECT_EQ(dispatcher.pendingJobs(), 0);
}

TEST_F(Requests, IgnoresCreditsWhenThisBuildHasNone) {
  RequestActions actions = rec.actions();
  // Clears the action in this copy only. The request is then handled like a dropped one: nothing
  // is called, but the quit check still follows, so a run started just for it does not linger.
  actions.showCredits = {};
  RequestDispatcher dispatcher(actions);
  dispatcher.receive(json("credits", {p("a.zip")}));
  EXPECT_TRUE(rec.calls.isEmpty());
  ASSERT_TRUE(waitFor([&] { return dispatcher.quitChecks() == 1; }));
}

}  // namespace
}  // namespace tarnwell
