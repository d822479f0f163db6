/*
 * Makes test archives by writing small input trees to disk and running real archivers over them,
 * or by assembling bytes with the builders. The external tools go through one runner, which turns
 * a failed start or a non-zero exit into a test failure and a false result; the streamed ZIP
 * starts its own process because its archive comes out on standard output. The sample set ties the
 * makers together: it lays out one tree, has each writer pack it or a part of it, and collects the
 * paths that succeeded. Order matters there, since the self-extracting and damaged archives are
 * built from ones written earlier in the same run.
 */
#include "FixtureMakers.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>

#include "TarBuilder.h"
#include "TestSupport.h"
#include "ZipBuilder.h"

namespace tarnwell::test {
namespace {

// Absolute paths, so which program runs does not depend on the PATH of the test run.
const QString k7zz = QStringLiteral("/usr/bin/7zz");
const QString kRar = QStringLiteral("/usr/bin/rar");
const QString kBsdtar = QStringLiteral("/usr/bin/bsdtar");
// The stub in front of self-extracting archives: a real program, small
// enough that readers which look for an archive only far into a program do
// not find it there.
const QString kStub = QStringLiteral("/usr/bin/true");

// Bytes that do not compress, the same for the same seed.
QByteArray noise(qsizetype size, quint32 seed) {
  QByteArray out(size, '\0');
  // A xorshift generator stays at zero for ever once its state is zero; the added 1 keeps seed 0
  // from starting there.
  quint32 state = seed * 2654435761u + 1;
  for (qsizetype i = 0; i < size; ++i) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    // Takes the top byte of the 32-bit state, so each output byte costs one full round of shifts.
    out[i] = char(state >> 24);
  }
  return out;
}

// The target is relative, so the link resolves from the folder it lies in and reaches
// docs/report.txt there. Making it fails when the name already exists, so the tree has to be
// fresh.
void makeLinkForSamples(const QString& in) {
  const QString link = in + "/link";
  if (!QFile::link(QStringLiteral("docs/report.txt"), link))
    ADD_FAILURE() << "could not make the link " << link.toStdString();
}

}  // namespace

void writeTree(const QString& folder, const Tree& files) {
  for (const auto& [name, content] : files) writeFile(folder + '/' + name, content);
}

QStringList namesOf(const Tree& files) {
  QStringList names;
  for (const auto& file : files) names << file.first;
  return names;
}

// Runs without a shell: each argument reaches the tool as it stands, so names with spaces or
// non-ASCII letters need no quoting. Blocks until the tool ends. Only arguments that start with a
// slash are taken for paths whose parent folder may have to be made.
bool runMaker(const QString& tool, const QStringList& args, const QString& workingDir,
              const QByteArray& input) {
  // The archive's folder, for the tools that do not make one.
  for (const QString& arg : args)
    if (arg.startsWith('/') && !QFileInfo::exists(arg)) QDir().mkpath(QFileInfo(arg).absolutePath());
  QProcess p;
  p.setProgram(tool);
  p.setArguments(args);
  if (!workingDir.isEmpty()) p.setWorkingDirectory(workingDir);
  const QString command = tool + ' ' + args.join(' ');
  p.start();
  if (!p.waitForStarted()) {
    ADD_FAILURE() << "could not start " << command.toStdString() << ": " << p.errorString().toStdString();
    return false;
  }
  p.write(input);
  // Ends the tool's standard input once `input` is written. A tool that asks for more than it was
  // given then reads end of file instead of waiting for ever.
  p.closeWriteChannel();
  // -1 means no time limit. QProcess collects both output channels during the wait, so a talkative
  // tool does not stall on a full pipe and its text is there for the failure message.
  p.waitForFinished(-1);
  // The exit code means something only after a normal exit, so a crash is tested for first.
  if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
    ADD_FAILURE() << command.toStdString() << " ended with " << p.exitCode() << ":\n"
                  << p.readAllStandardOutput().toStdString() << p.readAllStandardError().toStdString();
    return false;
  }
  return true;
}

// For "abc" this gives "abc\nabc\n": the password, then its confirmation. UTF-8, whatever the
// locale.
QByteArray passwordTwice(const QString& password) {
  const QByteArray line = password.toUtf8() + '\n';
  return line + line;
}

bool makeWinZipAes(const QString& archive, const QString& folder, const QStringList& names,
                   const QString& password) {
  // A bare -p makes 7zz ask for the password, which keeps it out of the command line and so out of
  // the failure message. -bso0 and -bsp0 silence normal output and progress. Everything after "--"
  // is a name, even one that starts with a dash.
  return runMaker(k7zz,
                  QStringList{"a", "-tzip", "-mem=AES256", "-p", "-bso0", "-bsp0", archive, "--"} + names,
                  folder, passwordTwice(password));
}

bool makeEncrypted7z(const QString& archive, const QString& folder, const QStringList& names,
                     const QString& password, bool hideNames) {
  // Switches have to come before "--", so the optional one is added to this list before the
  // archive and the names are joined on.
  QStringList args{"a", "-t7z", "-p", "-bso0", "-bsp0"};
  if (hideNames) args << "-mhe=on";
  return runMaker(k7zz, args + QStringList{archive, "--"} + names, folder, passwordTwice(password));
}

bool makeEncryptedRar(const QString& archive, const QString& folder, const QStringList& names,
                      const QString& password, bool hideNames) {
  return runMaker(
      kRar,
      QStringList{"a", "-idq", hideNames ? QStringLiteral("-hp") : QStringLiteral("-p"), archive, "--"} +
          names,
      folder, passwordTwice(password));
}

bool makePartlyEncryptedRar(const QString& archive, const QString& password) {
  // The inputs lie in a folder beside the archive, which is removed again whether or not the runs
  // succeed. The runs are chained with &&, so the first failure stops the rest.
  const QString folder = archive + ".in";
  for (const char* name : {"a.txt", "b.txt", "c.txt", "d.txt"})
    writeFile(folder + '/' + name, QByteArray("contents of ") + name + '\n');
  // One run per file keeps the order; rar adds to the end.
  const bool made = runMaker(kRar, {"a", "-idq", "-m0", archive, "a.txt"}, folder) &&
                    runMaker(kRar, {"a", "-idq", "-p", archive, "b.txt"}, folder, passwordTwice(password)) &&
                    runMaker(kRar, {"a", "-idq", "-m0", archive, "c.txt"}, folder) &&
                    runMaker(kRar, {"a", "-idq", "-p", archive, "d.txt"}, folder, passwordTwice(password));
  QDir(folder).removeRecursively();
  return made;
}

QStringList makeRarVolumes(const QString& archive, const QString& folder, const QStringList& names,
                           int volumeKiB) {
  // -m0 stores without compressing, so the number of volumes follows from the size of the input:
  // the sample set's 20,000 + 5,400 bytes at 8 KiB a volume need at least four.
  if (!runMaker(
          kRar,
          QStringList{"a", "-idq", "-m0", QStringLiteral("-v%1k").arg(volumeKiB), archive, "--"} + names,
          folder))
    return {};
  const QFileInfo info(archive);
  // Only the last suffix is dropped: "set.rar" gives "set", and the parts are looked for as
  // set.part1.rar, set.part2.rar and so on until a number is missing.
  const QString base = info.absolutePath() + '/' + info.completeBaseName();
  QStringList parts;
  for (int i = 1; QFileInfo::exists(base + QStringLiteral(".part%1.rar").arg(i)); ++i)
    parts << base + QStringLiteral(".part%1.rar").arg(i);
  // rar numbers with as many digits as the set needs.
  if (parts.isEmpty())
    for (int i = 1; QFileInfo::exists(base + QStringLiteral(".part%1.rar").arg(i, 2, 10, QChar('0'))); ++i)
      parts << base + QStringLiteral(".part%1.rar").arg(i, 2, 10, QChar('0'));
  if (parts.isEmpty()) ADD_FAILURE() << "rar wrote no volumes for " << archive.toStdString();
  return parts;
}

bool makeHardLinkArchive(const QString& archive, const QString& format, const QByteArray& content) {
  const QString folder = archive + ".in";
  writeFile(folder + "/first", content);
  // A date of long ago: an unpacking that leaves the file with the time it
  // wrote it shows.
  const struct timespec longAgo[2] = {{1500000000, 0}, {1500000000, 0}};
  ::utimensat(AT_FDCWD, QFile::encodeName(folder + "/first").constData(), longAgo, 0);
  // Both names now share one inode, which is how the writers below notice that `second` is a link
  // to `first`. They are given `first` first, so it carries the content.
  if (::link(QFile::encodeName(folder + "/first").constData(),
             QFile::encodeName(folder + "/second").constData()) != 0) {
    ADD_FAILURE() << "could not link " << (folder + "/second").toStdString();
    return false;
  }
  // Stays false for an unknown format, which still goes through the clean-up below.
  bool made = false;
  if (format == "gnutar")
    made = runMaker(QStringLiteral("/usr/bin/tar"), {"-cf", archive, "first", "second"}, folder);
  else if (format == "newc")
    made = runMaker(kBsdtar, {"-cf", archive, "--format", "newc", "first", "second"}, folder);
  else if (format == "rar")
    made = runMaker(kRar, {"a", "-idq", "-oh", archive, "first", "second"}, folder);
  else
    ADD_FAILURE() << "no hard-link writer " << format.toStdString();
  QDir(folder).removeRecursively();
  return made;
}

bool makeSelfExtracting(const QString& archive, const QString& output) {
  const QByteArray stub = readFile(kStub);
  const QByteArray body = readFile(archive);
  // An empty stub or body would still give a file, but not a self-extracting archive, so either
  // one ends the attempt.
  if (stub.isEmpty() || body.isEmpty()) {
    ADD_FAILURE() << "could not read " << kStub.toStdString() << " or " << archive.toStdString();
    return false;
  }
  writeFile(output, stub + body);
  if (!QFile::setPermissions(output, QFile::permissions(output) | QFile::ExeOwner)) return false;
  // A ZIP's offsets count from the start of the file, and the stub has moved everything back by
  // its own length: the first entry, once at 0, now starts at the stub's size. Other formats are
  // left as joined.
  if (body.startsWith("PK")) return runMaker(QStringLiteral("/usr/bin/zip"), {"-q", "-A", output});
  return true;
}

bool makeIso(const QString& image, const QString& folder) {
  // -C with "." names the entries relative to the folder instead of by their full path.
  return runMaker(kBsdtar, {"-cf", image, "--format", "iso9660", "-C", folder, "."});
}

bool makeCab(const QString& cabinet, const QString& folder, const QStringList& names) {
  return runMaker(QStringLiteral("/usr/bin/gcab"), QStringList{"-c", "-z", cabinet} + names, folder);
}

// The order of the calls is the point of the test: the link has to come before the file whose path
// leads through it.
QByteArray linkThenFileThroughItZip() {
  return ZipBuilder()
      .symlink("dotdot", "..")
      .file("dotdot/escaped.txt", "escaped")
      .symlink("traildot", "sub/..")
      .file("safe.txt", "ok\n")
      .bytes();
}

QByteArray linkThenFileThroughItTar() {
  return TarBuilder()
      .symlink("dotdot", "..")
      .file("dotdot/escaped.txt", "escaped")
      .symlink("traildot", "sub/..")
      .file("safe.txt", "ok\n")
      .bytes();
}

QStringList makeSampleSet(const QString& folder) {
  // The inputs get a folder of their own, with the archives beside it, so no archive can pack
  // itself or an earlier one.
  const QString in = folder + "/in";
  const Tree files{{"docs/report.txt", QByteArray("quarterly figures\n").repeated(300)},
                   {"docs/empty.txt", {}},
                   {"photo.bin", noise(20'000, 9)},
                   {QString::fromUtf8("Grüße/naïve café.txt"), "unicode"}};
  writeTree(in, files);
  // A Tree holds files only, so the empty folder is made separately.
  QDir().mkpath(in + "/empty folder");
  makeLinkForSamples(in);
  const QStringList top{"docs", "photo.bin", QString::fromUtf8("Grüße"), "empty folder", "link"};
  const QString zip = QStringLiteral("/usr/bin/zip");
  QStringList made;
  // A maker that failed has already added its test failure; here its archive is just left out, and
  // the rest of the set is still made.
  const auto keep = [&](bool ok, const QString& name) {
    if (ok) made << folder + '/' + name;
  };
  const auto at = [&](const QString& name) { return folder + '/' + name; };

  // ZIPs.
  keep(runMaker(zip, QStringList{"-q", "-r", "-y", at("infozip.zip")} + top, in), "infozip.zip");
  keep(runMaker(zip, QStringList{"-q", "-r", "-0", at("infozip-stored.zip")} + top, in),
       "infozip-stored.zip");
  keep(runMaker(zip, QStringList{"-q", "-r", "-fz", at("infozip-zip64.zip")} + top, in), "infozip-zip64.zip");
  // zip reads the archive comment from standard input up to a line with a single dot.
  keep(runMaker(zip, QStringList{"-q", "-r", "-z", at("infozip-comment.zip")} + top, in, "a comment\n.\n"),
       "infozip-comment.zip");
  {
    // Written to a pipe: sizes only in data descriptors after the data.
    QProcess p;
    p.setWorkingDirectory(in);
    p.setStandardOutputFile(at("infozip-streamed.zip"));
    p.start(zip, {"-q", "-r", "-", "docs", "photo.bin"});
    keep(p.waitForFinished(-1) && p.exitCode() == 0, "infozip-streamed.zip");
  }
  keep(runMaker(k7zz, QStringList{"a", "-tzip", "-bso0", "-bsp0", at("7zip.zip"), "--"} + top, in),
       "7zip.zip");
  keep(runMaker(kBsdtar, QStringList{"-cf", at("bsdtar.zip"), "--format", "zip"} + top, in), "bsdtar.zip");
  keep(makeWinZipAes(at("aes.zip"), in, top, "password"), "aes.zip");
  // Takes contents from `files` by position, 0 for the report and 2 for the photo, so reordering
  // that list changes what goes in here.
  ZipBuilder()
      .deflate()
      .zipCrypto("password")
      .folder("docs")
      .file("docs/report.txt", files[0].second)
      .file("photo.bin", files[2].second)
      .write(at("zipcrypto.zip"));
  made << at("zipcrypto.zip");
  // The length 4 is given because the literal starts with a zero byte, which would otherwise end
  // the string at once.
  ZipBuilder()
      .file("a.txt", "a")
      .folder("__MACOSX")
      .file("__MACOSX/._a.txt", QByteArray("\0\5\26\7", 4) + QByteArray(60, '\0'))
      .comment("with Mac metadata")
      .write(at("macmeta.zip"));
  made << at("macmeta.zip");
  writeFile(at("links.zip"), linkThenFileThroughItZip());
  made << at("links.zip");
  keep(makeSelfExtracting(at("infozip-stored.zip"), at("sfx.zip")), "sfx.zip");

  // 7z.
  keep(runMaker(k7zz, QStringList{"a", "-t7z", "-bso0", "-bsp0", at("plain.7z"), "--"} + top, in),
       "plain.7z");
  keep(makeEncrypted7z(at("encrypted.7z"), in, top, "password", false), "encrypted.7z");
  keep(makeEncrypted7z(at("hidden.7z"), in, top, "password", true), "hidden.7z");
  keep(makeSelfExtracting(at("plain.7z"), at("sfx.7z.elf")), "sfx.7z.elf");

  // RAR 5.
  if (QFileInfo(kRar).isExecutable()) {
    keep(runMaker(kRar, QStringList{"a", "-idq", "-r", at("plain.rar"), "--"} + top, in), "plain.rar");
    keep(makeEncryptedRar(at("encrypted.rar"), in, top, "password", false), "encrypted.rar");
    keep(makeEncryptedRar(at("hidden.rar"), in, top, "password", true), "hidden.rar");
    keep(makePartlyEncryptedRar(at("partly.rar"), "password"), "partly.rar");
    keep(makeHardLinkArchive(at("hardlink.rar"), "rar", "linked\n"), "hardlink.rar");
    QDir().mkpath(at("volumes"));
    const QStringList parts = makeRarVolumes(at("volumes/set.rar"), in, {"photo.bin", "docs"}, 8);
    // Only the first volume is listed; the others lie next to it under their numbered names.
    if (!parts.isEmpty()) made << parts.first();
  }

  // tar, cpio, ISO 9660, CAB.
  keep(makeHardLinkArchive(at("gnutar.tar"), "gnutar", "linked\n"), "gnutar.tar");
  keep(makeHardLinkArchive(at("newc.cpio"), "newc", "linked\n"), "newc.cpio");
  keep(runMaker(kBsdtar, QStringList{"-czf", at("bsdtar.tar.gz")} + top, in), "bsdtar.tar.gz");
  writeFile(at("links.tar"), linkThenFileThroughItTar());
  made << at("links.tar");
  keep(makeIso(at("image.iso"), in), "image.iso");
  keep(makeCab(at("cabinet.cab"), in, {"docs/report.txt", "photo.bin"}), "cabinet.cab");

  // Damaged: cut short and scrambled.
  for (const char* name : {"infozip.zip", "plain.7z", "bsdtar.tar.gz", "plain.rar"}) {
    const QByteArray good = readFile(at(name));
    // plain.rar does not exist where rar is not installed, and there is nothing to damage then.
    if (good.isEmpty()) continue;
    writeFile(at(QString("cut-") + name), cutShort(good));
    writeFile(at(QString("scrambled-") + name), scrambledMiddle(good));
    made << at(QString("cut-") + name) << at(QString("scrambled-") + name);
  }
  return made;
}

// Adds whole numbers until `size` is reached, so the result can run over by up to five bytes: at
// one byte short, "99999 " adds six.
QByteArray numbersText(int seed, int size) {
  QRandomGenerator generator{quint32(seed)};
  QByteArray data;
  while (data.size() < size) data += QByteArray::number(generator.bounded(100000)) + ' ';
  return data;
}

QByteArray cutShort(const QByteArray& good) {
  return good.left(good.size() / 2);
}

// Starts a third of the way in and keeps the length. For 300 bytes, 100 to 163 are overwritten,
// byte 100 with 700 mod 256 = 188. For 90 bytes the range stops at the end, after 60.
QByteArray scrambledMiddle(const QByteArray& good, int count) {
  QByteArray bad = good;
  for (qsizetype i = good.size() / 3; i < good.size() / 3 + count && i < good.size(); ++i)
    bad[i] = char(i * 7);
  return bad;
}

}  // namespace tarnwell::test
