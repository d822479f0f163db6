/*
 * Checks how an engine is picked for a format, using fake engines that answer a fixed capability
 * table, so the choice tests do not depend on the tools installed. Such a test builds a Tools
 * registry from the engines it wants present and passes its list to the Engines functions; the
 * returned pointers are turned into ids and compared with expected orders. The registry tests use
 * the real engines, and the settings tests use a Prefs object on a temporary file. reads() and
 * writes() feed the fakes and are also held against the real libarchive engine at the end.
 */
#include <gtest/gtest.h>

#include <QFileInfo>
#include <memory>
#include <set>

#include "EngineStub.h"
#include "TestSupport.h"
#include "engines/Engines.h"
#include "model/ArchiveError.h"
#include "platform/UserDefaults.h"

namespace tarnwell {
namespace {

using F = ArchiveFormat;
using E = EngineID;

// The capability table each engine answers (availability aside).
bool reads(E id, F f) {
  // This is expected data kept apart from the engine classes, so a changed capability has to be
  // changed here too. The switch has no default, and the final return covers values outside the
  // named cases.
  switch (id) {
    case E::libarchive:
      return f != F::arj;
    case E::bsdtar:
      // bsdtar is taken for archives only, so the single-file formats gz, bz2 and xz are out while
      // tgz, tbz2 and txz stay in.
      return f != F::arj && f != F::gz && f != F::bz2 && f != F::xz;
    case E::infozip:
      return f == F::zip;
    case E::ditto:
      return false;
    case E::sevenZip:
      // The reverse of bsdtar: bare gz, bz2 and xz are read, but the compressed tar formats are
      // not.
      return f != F::tgz && f != F::tbz2 && f != F::txz && f != F::xar;
    case E::unar:
      return true;
    case E::rar:
      return f == F::rar;
  }
  return false;
}

bool writes(E id, F f) {
  switch (id) {
    case E::libarchive:
      return f == F::zip || f == F::sevenZip || f == F::tar || f == F::tgz || f == F::tbz2 || f == F::txz ||
             f == F::gz || f == F::bz2 || f == F::xz || f == F::cpio;
    case E::bsdtar:
      return f == F::zip || f == F::sevenZip || f == F::tar || f == F::tgz || f == F::tbz2 || f == F::txz ||
             f == F::cpio;
    case E::infozip:
    case E::ditto:
      return f == F::zip;
    case E::sevenZip:
      return f == F::zip || f == F::sevenZip || f == F::tar || f == F::gz || f == F::bz2 || f == F::xz;
    case E::unar:
      return false;
    case E::rar:
      return f == F::rar;
  }
  return false;
}

// An engine with the given id that answers the capability table above, and
// availability (and rar's ability to write, which depends on the rar tool
// itself) as the test says.
class StandIn final : public test::EngineStub {
public:
  StandIn(E id, bool available, bool rarToolFound)
      : id_(id), available_(available), rarToolFound_(rarToolFound) {}
  EngineID id() const override { return id_; }
  const ToolInfo& info() const override { return info_; }
  bool isAvailable() const override { return available_; }
  bool canRead(ArchiveFormat f) const override { return reads(id_, f); }
  // Availability plays no part here, so an absent engine still answers for its formats. For rar
  // the separate flag must hold too, which models unrar present without rar.
  bool canWrite(ArchiveFormat f) const override { return writes(id_, f) && (id_ != E::rar || rarToolFound_); }
  std::vector<ArchiveEntry> list(const ArchiveRef&, Job&) const override { throw ArchiveError::failed({}); }

private:
  E id_;
  ToolInfo info_;
  bool available_;
  bool rarToolFound_;
};

// A registry of stand-ins with the given engines present. `rarTool` says
// whether rar itself is there (the rar engine is present with unrar alone
// when it is false).
struct Tools {
  // Owns the engines; list holds bare pointers to them, so a Tools must outlive the results taken
  // from its list. The engines sit behind unique_ptr, so growing the vector does not move them.
  std::vector<std::unique_ptr<StandIn>> owned;
  Engines::EngineList list;

  explicit Tools(const std::set<E::Value>& present, bool rarTool = true) {
    // An engine is built for every id, present or not; absent ones are told apart by isAvailable.
    // The rar tool counts only when the rar engine is present as well.
    for (EngineID id : EngineID::all()) {
      owned.push_back(
          std::make_unique<StandIn>(id, present.count(id) > 0, rarTool && present.count(E::rar) > 0));
      list.push_back(owned.back().get());
    }
  }
};

const std::set<E::Value> everyTool = {E::libarchive, E::bsdtar, E::infozip, E::ditto,
                                      E::sevenZip,   E::unar,   E::rar};

std::set<E::Value> without(std::set<E::Value> tools, std::initializer_list<E::Value> gone) {
  for (E::Value g : gone) tools.erase(g);
  return tools;
}

std::vector<E::Value> ids(const std::vector<Engine*>& engines) {
  std::vector<E::Value> out;
  for (Engine* e : engines) out.push_back(e->id());
  return out;
}

// A null engine becomes nullopt, which lets "no engine" be compared like any other answer.
std::optional<E::Value> idOf(const Engine* e) {
  if (!e) return std::nullopt;
  return e->id();
}

std::string describe(const std::vector<E::Value>& list) {
  std::string s;
  for (E::Value v : list) s += EngineID(v).rawValue().toStdString() + " ";
  return s;
}

// With every tool present and nothing chosen: the default lists after the
// capability filter, readers and writers in their order.
struct DefaultRow {
  F::Value format;
  std::vector<E::Value> readers;
  std::vector<E::Value> writers;
};

// The first entry of each list is the engine expected to win, and an empty writer list means the
// format cannot be written. Reading and writing can differ in order: 7z is read by libarchive
// first but written by 7-Zip first.
const DefaultRow defaultRows[] = {
    {F::zip,
     {E::libarchive, E::sevenZip, E::unar, E::bsdtar, E::infozip},
     {E::libarchive, E::sevenZip, E::bsdtar, E::infozip, E::ditto}},
    {F::sevenZip, {E::libarchive, E::sevenZip, E::unar, E::bsdtar}, {E::sevenZip, E::libarchive, E::bsdtar}},
    {F::rar, {E::libarchive, E::sevenZip, E::unar, E::rar, E::bsdtar}, {E::rar}},
    {F::tar, {E::libarchive, E::sevenZip, E::unar, E::bsdtar}, {E::libarchive, E::sevenZip, E::bsdtar}},
    {F::iso, {E::libarchive, E::sevenZip, E::unar, E::bsdtar}, {}},
    {F::cab, {E::libarchive, E::sevenZip, E::unar, E::bsdtar}, {}},
    {F::cpio, {E::libarchive, E::sevenZip, E::unar, E::bsdtar}, {E::libarchive, E::bsdtar}},
    {F::tgz, {E::libarchive, E::unar, E::bsdtar}, {E::libarchive, E::bsdtar}},
    {F::tbz2, {E::libarchive, E::unar, E::bsdtar}, {E::libarchive, E::bsdtar}},
    {F::txz, {E::libarchive, E::unar, E::bsdtar}, {E::libarchive, E::bsdtar}},
    {F::gz, {E::libarchive, E::sevenZip, E::unar}, {E::libarchive, E::sevenZip}},
    {F::bz2, {E::libarchive, E::sevenZip, E::unar}, {E::libarchive, E::sevenZip}},
    {F::xz, {E::libarchive, E::sevenZip, E::unar}, {E::libarchive, E::sevenZip}},
    {F::xar, {E::libarchive, E::unar, E::bsdtar}, {}},
    {F::lha, {E::libarchive, E::sevenZip, E::unar}, {}},
    {F::arj, {E::sevenZip, E::unar}, {}},
};

TEST(EngineChoice, EveryToolPresentGivesTheDefaultOrders) {
  const Tools tools(everyTool);
  const Engines::Choices none;
  for (const DefaultRow& row : defaultRows) {
    SCOPED_TRACE(F(row.format).rawValue().toStdString());
    // The engines tried after the reader come from the one fixed order, not
    // from the format's default list: for LHA bsdtar is tried last.
    std::vector<E::Value> tried = row.readers;
    // bsdtar can read LHA by the table above but is not in that row, because the same rows also
    // drive the default-list test, where it must not appear.
    if (row.format == F::lha) tried.push_back(E::bsdtar);
    EXPECT_EQ(ids(Engines::readers(row.format, none, tools.list)), tried)
        << describe(ids(Engines::readers(row.format, none, tools.list)));
    EXPECT_EQ(idOf(Engines::reader(row.format, none, tools.list)), std::optional(row.readers.front()));
    const auto writer = Engines::writer(row.format, none, tools.list);
    if (row.writers.empty())
      EXPECT_EQ(writer, nullptr);
    else
      EXPECT_EQ(idOf(writer), std::optional(row.writers.front()));
  }
}

// Taking away the first engine of a default list each time walks the list in
// order, and ends with none.
TEST(EngineChoice, DefaultListsFallBackInOrderAsEnginesGoMissing) {
  for (const DefaultRow& row : defaultRows) {
    SCOPED_TRACE(F(row.format).rawValue().toStdString());
    std::set<E::Value> present = everyTool;
    // One step more than the list is long: for zip, steps 0 to 4 expect libarchive, 7-Zip, bsdtar,
    // Info-ZIP and ditto, and step 5 expects nothing. The registry is rebuilt each time because
    // presence is fixed when a StandIn is made.
    for (size_t k = 0; k <= row.writers.size(); ++k) {
      const Tools tools(present);
      const auto expected = k < row.writers.size() ? std::optional(row.writers[k]) : std::nullopt;
      EXPECT_EQ(idOf(Engines::defaultWriter(row.format, tools.list)), expected) << "writer step " << k;
      if (k < row.writers.size()) present.erase(row.writers[k]);
    }
    // Starts again from the full set, since the writer loop has removed engines that also read.
    present = everyTool;
    // For LHA the final step still has bsdtar present and able to read, yet defaultReader must
    // give nothing: the default list does not widen to the fixed order.
    for (size_t k = 0; k <= row.readers.size(); ++k) {
      const Tools tools(present);
      const auto expected = k < row.readers.size() ? std::optional(row.readers[k]) : std::nullopt;
      EXPECT_EQ(idOf(Engines::defaultReader(row.format, tools.list)), expected) << "reader step " << k;
      if (k < row.readers.size()) present.erase(row.readers[k]);
    }
  }
}

// Choices in the settings × tools present.
struct ChoiceRow {
  const char* name;
  F::Value format;
  // Both maps go from a format's id to an engine's id, as stored in the settings: {"zip", "7zz"}
  // makes 7-Zip the reader for zip.
  Prefs::StringMap readers;
  Prefs::StringMap writers;
  bool tryOtherTools;
  std::set<E::Value> present;
  bool rarTool;
  std::vector<E::Value> expectReaders;
  std::optional<E::Value> expectWriter;
};

TEST(EngineChoice, SettingsAndToolsPresentDecide) {
  // A choice counts only if it names a known engine that is present and can handle the format;
  // otherwise the default list decides. In the first row 7zz moves 7-Zip to the front and it is
  // not repeated at its usual second place, giving 7-Zip, libarchive, unar, bsdtar, Info-ZIP. 7z
  // is a format's id and 7zz the engine's, so a choice of 7z is ignored. With tryOtherTools off,
  // the list is cut to the one reader.
  const ChoiceRow rows[] = {
      {"chosen 7-Zip reads zip first, listed once",
       F::zip,
       {{"zip", "7zz"}},
       {},
       true,
       everyTool,
       true,
       {E::sevenZip, E::libarchive, E::unar, E::bsdtar, E::infozip},
       E::libarchive},
      {"chosen unar missing: default list decides, no error",
       F::zip,
       {{"zip", "unar"}},
       {},
       true,
       without(everyTool, {E::unar}),
       true,
       {E::libarchive, E::sevenZip, E::bsdtar, E::infozip},
       E::libarchive},
      {"ditto cannot write 7z: 7-Zip writes",
       F::sevenZip,
       {},
       {{"7z", "ditto"}},
       true,
       everyTool,
       true,
       {E::libarchive, E::sevenZip, E::unar, E::bsdtar},
       E::sevenZip},
      {"ditto cannot write 7z and 7-Zip is missing: libarchive writes",
       F::sevenZip,
       {},
       {{"7z", "ditto"}},
       true,
       without(everyTool, {E::sevenZip}),
       true,
       {E::libarchive, E::unar, E::bsdtar},
       E::libarchive},
      {"stored id 7z names nothing",
       F::zip,
       {{"zip", "7z"}},
       {{"zip", "7z"}},
       true,
       everyTool,
       true,
       {E::libarchive, E::sevenZip, E::unar, E::bsdtar, E::infozip},
       E::libarchive},
      {"stored id sevenZip names nothing",
       F::zip,
       {{"zip", "sevenZip"}},
       {{"zip", "sevenZip"}},
       false,
       everyTool,
       true,
       {E::libarchive},
       E::libarchive},
      {"trying other tools off: one reader", F::rar, {}, {}, false, everyTool, true, {E::libarchive}, E::rar},
      {"trying other tools off and nothing can read arj",
       F::arj,
       {},
       {},
       false,
       without(everyTool, {E::sevenZip, E::unar}),
       true,
       {},
       std::nullopt},
      {"unrar without rar reads but does not write",
       F::rar,
       {},
       {},
       true,
       everyTool,
       false,
       {E::libarchive, E::sevenZip, E::unar, E::rar, E::bsdtar},
       std::nullopt},
      {"chosen rar writer without the rar tool: none",
       F::rar,
       {},
       {{"rar", "rar"}},
       true,
       everyTool,
       false,
       {E::libarchive, E::sevenZip, E::unar, E::rar, E::bsdtar},
       std::nullopt},
      {"ditto is never a reader, even when chosen",
       F::zip,
       {{"zip", "ditto"}},
       {{"zip", "ditto"}},
       true,
       everyTool,
       true,
       {E::libarchive, E::sevenZip, E::unar, E::bsdtar, E::infozip},
       E::ditto},
      {"gz written by 7-Zip when libarchive is away",
       F::gz,
       {},
       {},
       true,
       without(everyTool, {E::libarchive}),
       true,
       {E::sevenZip, E::unar},
       E::sevenZip},
      {"chosen Info-ZIP reads and writes zip",
       F::zip,
       {{"zip", "infozip"}},
       {{"zip", "infozip"}},
       true,
       everyTool,
       true,
       {E::infozip, E::libarchive, E::sevenZip, E::unar, E::bsdtar},
       E::infozip},
      {"choice for another format does not apply",
       F::tar,
       {{"zip", "7zz"}},
       {{"zip", "7zz"}},
       true,
       everyTool,
       true,
       {E::libarchive, E::sevenZip, E::unar, E::bsdtar},
       E::libarchive},
      {"nothing present", F::zip, {}, {}, true, {}, true, {}, std::nullopt},
  };
  for (const ChoiceRow& row : rows) {
    SCOPED_TRACE(row.name);
    const Tools tools(row.present, row.rarTool);
    const Engines::Choices choices{row.readers, row.writers, row.tryOtherTools};
    const auto got = ids(Engines::readers(row.format, choices, tools.list));
    EXPECT_EQ(got, row.expectReaders) << describe(got);
    const auto first = row.expectReaders.empty() ? std::nullopt : std::optional(row.expectReaders.front());
    EXPECT_EQ(idOf(Engines::reader(row.format, choices, tools.list)), first);
    EXPECT_EQ(idOf(Engines::writer(row.format, choices, tools.list)), row.expectWriter);
  }
}

TEST(EngineChoice, CapabilityListsIgnoreAvailability) {
  const Tools tools(without(everyTool, {E::sevenZip, E::unar}));
  // The two missing engines are still listed, so these calls answer what could handle a format if
  // it were installed. The order is the registry's: 7-Zip comes last for zip below, though it is
  // second among the default writers.
  EXPECT_EQ(ids(Engines::thatRead(F::gz, tools.list)),
            (std::vector<E::Value>{E::libarchive, E::sevenZip, E::unar}));
  EXPECT_EQ(ids(Engines::thatWrite(F::zip, tools.list)),
            (std::vector<E::Value>{E::libarchive, E::bsdtar, E::infozip, E::ditto, E::sevenZip}));
  for (F::Value f : {F::xar, F::iso, F::cab, F::lha, F::arj}) {
    SCOPED_TRACE(F(f).rawValue().toStdString());
    EXPECT_TRUE(Engines::thatWrite(f, tools.list).empty());
  }
}

TEST(EngineRegistry, HoldsTheSevenEnginesInOrder) {
  const auto& all = Engines::all();
  ASSERT_EQ(all.size(), 7u);
  EXPECT_EQ(ids(all), (std::vector<E::Value>{E::libarchive, E::bsdtar, E::infozip, E::ditto, E::sevenZip,
                                             E::unar, E::rar}));
  for (EngineID id : EngineID::all()) EXPECT_EQ(Engines::engine(id).id(), id);
  // Compares addresses: the lookup by stored id has to give the same object as the lookup by
  // EngineID. The lines below show that ids match exactly, including case, and that an unset
  // choice gives null.
  EXPECT_EQ(&Engines::engine(E::sevenZip), Engines::named(QStringLiteral("7zz")));
  EXPECT_EQ(Engines::named(QStringLiteral("7z")), nullptr);
  EXPECT_EQ(Engines::named(QStringLiteral("BSDTAR")), nullptr);
  EXPECT_EQ(Engines::named(std::nullopt), nullptr);
}

// The credits row tells where the library really is on this machine.
TEST(EngineRegistry, LibarchiveRowNamesTheLoadedLibrary) {
  Engine& lib = Engines::engine(E::libarchive);
  EXPECT_TRUE(lib.isAvailable());
  const auto location = lib.location();
  ASSERT_TRUE(location.has_value());
  const QFileInfo info(*location);
  EXPECT_TRUE(info.exists()) << location->toStdString();
  // The path must be the file itself, with links such as a version alias already resolved.
  EXPECT_FALSE(info.isSymLink()) << location->toStdString();
  EXPECT_TRUE(info.fileName().startsWith(QLatin1String("libarchive"))) << location->toStdString();
  EXPECT_TRUE(lib.info().kind.contains(*location));
  for (Engine* e : Engines::all()) {
    SCOPED_TRACE(e->id().rawValue().toStdString());
    EXPECT_FALSE(e->info().name.isEmpty());
    EXPECT_FALSE(e->info().kind.contains(QLatin1String("built into macOS")));
    EXPECT_FALSE(e->info().notes.contains(QLatin1String("Homebrew")));
  }
  EXPECT_EQ(lib.info().name, QStringLiteral("libarchive (API)"));
}

TEST(CreateOptionsFromPrefs, DefaultsAndStoredValues) {
  test::TempDir dir;
  // The settings live in a file inside the TempDir that does not exist yet, so the first read
  // shows the built-in defaults and the user's own settings stay untouched.
  Prefs prefs(std::make_shared<UserDefaults>(dir.file("defaults.json")));
  const CreateOptions d = Engines::createOptionsFromPrefs(prefs);
  EXPECT_EQ(d.level, 6);
  EXPECT_FALSE(d.password.has_value());
  EXPECT_EQ(d.zipEncryption, Prefs::ZipEncryption::aes256);
  EXPECT_TRUE(d.encryptNames);
  EXPECT_TRUE(d.leaveOutJunk);
  EXPECT_FALSE(d.leaveOutHidden);
  EXPECT_EQ(d.splitMB, 0);

  // Each value set here differs from its default, so an option that ignored the settings would
  // fail its check below. The split size is not set and stays 0.
  prefs.setZipEncryption(Prefs::ZipEncryption::zipCrypto);
  prefs.setLeaveOutHidden(true);
  prefs.setEncryptNames(false);
  prefs.setLeaveOutMacJunk(false);
  const CreateOptions c = Engines::createOptionsFromPrefs(prefs);
  EXPECT_EQ(c.zipEncryption, Prefs::ZipEncryption::zipCrypto);
  EXPECT_TRUE(c.leaveOutHidden);
  EXPECT_FALSE(c.encryptNames);
  EXPECT_FALSE(c.leaveOutJunk);
  EXPECT_EQ(c.splitMB, 0);
}

TEST(CreateOptionsFromPrefs, ChoicesComeFromTheSettings) {
  test::TempDir dir;
  Prefs prefs(std::make_shared<UserDefaults>(dir.file("defaults.json")));
  prefs.setReaders({{"zip", "7zz"}});
  prefs.setWriters({{"7z", "libarchive"}});
  prefs.setTryOtherTools(false);
  const auto c = Engines::Choices::fromPrefs(prefs);
  EXPECT_EQ(c.readers.value("zip"), QStringLiteral("7zz"));
  EXPECT_EQ(c.writers.value("7z"), QStringLiteral("libarchive"));
  EXPECT_FALSE(c.tryOtherTools);
}

}  // namespace
}  // namespace tarnwell

namespace tarnwell {
namespace {

TEST(EngineRegistry, LibarchiveAnswersItsCapabilityTable) {
  Engine& lib = Engines::engine(E::libarchive);
  // Uses the same reads() and writes() as the fakes, so for libarchive the choice tests rest on
  // what the real engine answers.
  for (ArchiveFormat f : ArchiveFormat::all()) {
    SCOPED_TRACE(f.rawValue().toStdString());
    EXPECT_EQ(lib.canRead(f), reads(E::libarchive, f));
    EXPECT_EQ(lib.canWrite(f), writes(E::libarchive, f));
    // Of these formats only zip can be encrypted through this engine; 7z is written, but without a
    // password.
    EXPECT_EQ(lib.canEncrypt(f), f == F::zip);
    EXPECT_FALSE(lib.canSplit(f));
  }
}

}  // namespace
}  // namespace tarnwell
