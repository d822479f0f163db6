/*
 * Turns the raw argument bytes into a CommandLine and holds the fixed texts that go with it. parse
 * tries its cases in a set order (self-test, snapshot, unknown option, help, version, service,
 * plain files) and returns at the first that applies. Services and plain launches share readItems,
 * which fills the items and the problems. Nothing is printed here: the texts and the exit status
 * travel back in the struct for the caller to act on.
 */
#include "shell/CommandLine.h"

#ifndef TARNWELL_VERSION
#define TARNWELL_VERSION ""
#endif
#ifndef TARNWELL_DISPLAY_NAME
#define TARNWELL_DISPLAY_NAME "Tarnwell"
#endif

#include <unistd.h>
#include <QDir>
#include <QFileInfo>
#include <QStringDecoder>
#include <QUrl>
#include <cstdlib>
#include <cstring>

namespace tarnwell {

namespace {

// Stateless makes a sequence cut off at the end an error instead of keeping it for more input. A
// zero byte is valid UTF-8 but cannot be part of a path, so "%00" in a file URL is refused here as
// well.
std::optional<QString> strictUtf8(const QByteArray& bytes) {
  QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  QString text = decoder.decode(bytes);
  if (decoder.hasError() || bytes.contains('\0')) return std::nullopt;
  return text;
}

// Printable ASCII as it is, every other byte as \xNN, so that a name that is
// not text can still be named on one line.
QString escapedBytes(const QByteArray& bytes) {
  QString text;
  for (char c : bytes) {
    // Plain char may be signed, which would make bytes from 0x80 up negative; as unsigned, the
    // byte 0xE9 comes out as "\xe9".
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte < 0x7f)
      text += QChar(byte);
    else
      text += QStringLiteral("\\x%1").arg(byte, 2, 16, QChar('0'));
  }
  return text;
}

QString quoted(const QString& text) {
  return QStringLiteral("“") + text + QStringLiteral("”");
}

// Reads the file and service arguments: absolute existing paths and launch
// markers into `line.items`.
void readItems(CommandLine& line, const QList<QByteArray>& arguments, const QByteArray& workingFolder) {
  bool afterDashes = false;
  // The outer optional tells whether the working folder was decoded yet, the inner one whether it
  // was valid. It is decoded only when the first relative name needs it, so a bad folder name does
  // not disturb absolute paths.
  std::optional<std::optional<QString>> folder;
  for (const QByteArray& arg : arguments) {
    // Only the first "--" is the separator; a later one is read as a file name.
    if (!afterDashes && arg == "--") {
      afterDashes = true;
      continue;
    }
    if (!afterDashes && arg.startsWith('-')) {
      if (arg == "--finder-request") line.finderRequest = true;
      continue;
    }
    // Joined to the working folder, an empty name would turn into that folder itself.
    if (arg.isEmpty()) continue;
    const std::optional<QString> text = strictUtf8(arg);
    if (!text) {
      line.problems << QStringLiteral("tarnwell: the name %1 is not valid UTF-8, so it was skipped.")
                           .arg(quoted(escapedBytes(arg)));
      continue;
    }
    // Tested before the path cases, since a marker would otherwise be joined to the working folder
    // and reported as missing.
    if (CommandLine::isLaunchMarker(*text)) {
      line.items << *text;
      line.finderRequest = true;
      continue;
    }
    QString path;
    if (text->startsWith(QLatin1String("file:"))) {
      const QUrl url(*text, QUrl::StrictMode);
      const QString host = url.host();
      const std::optional<QString> decoded =
          url.isValid() ? strictUtf8(QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1()))
                        : std::nullopt;
      if (!url.isValid() || (!host.isEmpty() && host != QLatin1String("localhost")) || !decoded ||
          !decoded->startsWith('/')) {
        line.problems << QStringLiteral("tarnwell: %1 is not a file on this computer, so it was skipped.")
                             .arg(quoted(*text));
        continue;
      }
      path = QDir::cleanPath(*decoded);
    } else if (text->startsWith('/')) {
      path = QDir::cleanPath(*text);
    } else {
      if (!folder) folder = strictUtf8(workingFolder);
      if (!*folder || !(*folder)->startsWith('/')) {
        line.problems << QStringLiteral(
                             "tarnwell: the current folder's name is not valid UTF-8, so %1 was skipped.")
                             .arg(quoted(*text));
        continue;
      }
      // cleanPath works on the text alone and does not follow links: "../x.zip" from
      // "/home/me/docs" becomes "/home/me/x.zip".
      path = QDir::cleanPath(**folder + '/' + *text);
    }
    const QFileInfo info(path);
    // exists() follows a link to its target, so a link whose target is gone is accepted by the
    // second test.
    if (!info.exists() && !info.isSymLink()) {
      line.problems << QStringLiteral("tarnwell: %1 does not exist, so it was skipped.").arg(quoted(path));
      continue;
    }
    line.items << path;
  }
}

// Whether `arg` is an option this program knows: its own, or one of the
// options Qt's windowing reads from every program's command line.
bool knownOption(const QByteArray& arg) {
  // These are compared whole, dashes included, so "-help" and "--help=x" are not known.
  static const QList<QByteArray> own{"--finder-request", "--service",  "--help",    "-h",
                                     "--version",        "--selftest", "--snapshot"};
  static const QList<QByteArray> qt{"platform",
                                    "platformpluginpath",
                                    "platformtheme",
                                    "plugin",
                                    "qwindowgeometry",
                                    "qwindowicon",
                                    "qwindowtitle",
                                    "reverse",
                                    "session",
                                    "display",
                                    "geometry",
                                    "style",
                                    "stylesheet",
                                    "widgetcount",
                                    "nograb",
                                    "dograb",
                                    "sync",
                                    "name",
                                    "title",
                                    "visual",
                                    "qmljsdebugger"};
  if (own.contains(arg)) return true;
  // Qt's options count with one dash or two and with a value attached: "--style=fusion" is cut to
  // "style" before the lookup.
  QByteArray bare = arg.mid(1);
  if (bare.startsWith('-')) bare = bare.mid(1);
  const qsizetype equals = bare.indexOf('=');
  if (equals >= 0) bare.truncate(equals);
  return qt.contains(bare);
}

}  // namespace

const QStringList& CommandLine::serviceNames() {
  // The order matters: parse picks the two services that need files by their places, 0 and 1.
  static const QStringList names{QStringLiteral("openFiles"), QStringLiteral("compressFiles"),
                                 QStringLiteral("extractHere"), QStringLiteral("extractToFolder")};
  return names;
}

QString CommandLine::launchMarkerPrefix() {
  return QStringLiteral("tarnwell-finder:");
}

bool CommandLine::isLaunchMarker(const QString& item) {
  return item.startsWith(launchMarkerPrefix());
}

QString CommandLine::usageText() {
  return QStringLiteral(
      "Usage: tarnwell [FILE…]\n"
      "       tarnwell --service NAME [--] PATH…\n"
      "       tarnwell --selftest FOLDER\n"
      "       tarnwell --snapshot ARCHIVE FOLDER\n"
      "\n"
      "Opens each FILE, an archive, in a window of Tarnwell (in the copy that runs\n"
      "already, if there is one); without files, shows the start window.\n"
      "\n"
      "  --service NAME      runs a file-manager command on the paths; NAME is\n"
      "                      openFiles, compressFiles, extractHere or extractToFolder\n"
      "  --selftest FOLDER   checks every tool and engine on archives made in FOLDER\n"
      "  --snapshot ARCHIVE FOLDER\n"
      "                      writes pictures of the main windows, ARCHIVE open, into FOLDER\n"
      "  --help              prints this text\n"
      "  --version           prints the version\n");
}

QString CommandLine::noFilesText() {
  return QStringLiteral("No files were passed to Tarnwell.");
}

// The self-test and snapshot modes are not told apart here; every mode but service gives a
// "launch".
FinderRequest CommandLine::request(const CommandLine& line) {
  FinderRequest request;
  if (line.mode == Mode::service) {
    request.verb = QStringLiteral("service");
    request.name = line.serviceName;
  } else {
    request.verb = QStringLiteral("launch");
  }
  request.paths = line.items;
  return request;
}

QString CommandLine::notTakenText() {
  return QStringLiteral("tarnwell: the running Tarnwell did not take the request in time.");
}

CommandLine CommandLine::parse(const QList<QByteArray>& arguments, const QByteArray& workingFolder) {
  CommandLine line;
  // Drops the program's own name; an empty list simply stays empty.
  const QList<QByteArray> rest = arguments.mid(1);

  // Looked for before the options are checked, so nothing else on the line can stop it. The folder
  // is kept as given, neither made absolute nor tested for existence.
  const qsizetype selfTest = rest.indexOf(QByteArray("--selftest"));
  if (selfTest >= 0 && selfTest + 1 < rest.size()) {
    line.mode = Mode::selfTest;
    line.selfTestFolder = QFile::decodeName(rest.at(selfTest + 1));
    return line;
  }
  const qsizetype snapshot = rest.indexOf(QByteArray("--snapshot"));
  // Both values must follow: in "--snapshot a.zip out" the index is 0 and 0 + 2 < 3 holds; without
  // "out" it is 2 < 2, and parsing goes on as if for files.
  if (snapshot >= 0 && snapshot + 2 < rest.size()) {
    line.mode = Mode::snapshot;
    line.snapshotArchive = QFile::decodeName(rest.at(snapshot + 1));
    line.snapshotFolder = QFile::decodeName(rest.at(snapshot + 2));
    return line;
  }

  // "--service", "--help" and "--version" count only among the options,
  // before any "--".
  qsizetype dashes = rest.indexOf(QByteArray("--"));
  if (dashes < 0) dashes = rest.size();
  const QList<QByteArray> options = rest.mid(0, dashes);
  // An option it does not know is named before anything else is done (a
  // missing display included): the user mistyped one.
  for (const QByteArray& arg : options) {
    // The size test lets an empty argument and a lone "-" pass; readItems skips both later.
    if (arg.size() < 2 || !arg.startsWith('-') || knownOption(arg)) continue;
    line.problems << QStringLiteral("tarnwell: there is no option %1; tarnwell --help lists them.")
                         .arg(quoted(escapedBytes(arg)));
    // Only the first unknown option is reported, and no file is looked at.
    line.exitStatus = 2;
    return line;
  }
  if (options.contains(QByteArray("--help")) || options.contains(QByteArray("-h"))) {
    line.output = usageText();
    line.exitStatus = 0;
    return line;
  }
  if (options.contains(QByteArray("--version"))) {
    // The pieces are joined by the compiler, so both macros must be string literals.
    line.output = QStringLiteral(TARNWELL_DISPLAY_NAME " " TARNWELL_VERSION "\n");
    line.exitStatus = 0;
    return line;
  }
  const qsizetype service = rest.indexOf(QByteArray("--service"));
  // A "--service" after the dashes is a file name.
  if (service >= 0 && service < dashes) {
    line.mode = Mode::service;
    line.finderRequest = true;
    const QStringList& names = serviceNames();
    const QString list = QStringLiteral("openFiles, compressFiles, extractHere and extractToFolder");
    // A "--" in the name's place means that the name was left out.
    if (service + 1 >= rest.size() || rest.at(service + 1) == "--") {
      line.problems << QStringLiteral("tarnwell: --service needs the name of a service: %1.").arg(list);
      line.exitStatus = 2;
      return line;
    }
    const QString name = QString::fromUtf8(rest.at(service + 1));
    if (!names.contains(name)) {
      line.problems << QStringLiteral("tarnwell: there is no service %1; the services are %2.")
                           .arg(quoted(escapedBytes(rest.at(service + 1))), list);
      line.exitStatus = 2;
      return line;
    }
    line.serviceName = name;
    // Takes out "--service" and its name but leaves any "--" in place for readItems: "--service
    // extractHere -- -a.zip" leaves "-- -a.zip", so "-a.zip" is read as a file.
    QList<QByteArray> others = rest.mid(0, service) + rest.mid(service + 2);
    readItems(line, others, workingFolder);
    // Markers mean nothing to a service.
    line.items.removeIf([](const QString& item) { return isLaunchMarker(item); });
    // Tested once the markers are gone, so a service given nothing but markers counts as having no
    // files. The two extract services go on with an empty list.
    if (line.items.isEmpty() && (name == names.at(0) || name == names.at(1))) {
      line.problems << noFilesText();
      line.exitStatus = 1;
    }
    return line;
  }

  // Skipped files leave their lines in `problems` but set no exit status, so the launch still goes
  // ahead with the rest.
  readItems(line, rest, workingFolder);
  return line;
}

CommandLine CommandLine::fromMain(int argc, char** argv) {
  QList<QByteArray> arguments;
  for (int i = 0; i < argc; ++i) arguments << QByteArray(argv[i]);
  QByteArray folder;
  // Given no buffer, getcwd allocates one of the right size, which must go back through free. When
  // it fails the folder stays empty: relative names are then skipped with a problem line, and
  // absolute ones still work.
  if (char* cwd = ::getcwd(nullptr, 0)) {
    folder = QByteArray(cwd);
    std::free(cwd);
  }
  return parse(arguments, folder);
}

}  // namespace tarnwell
