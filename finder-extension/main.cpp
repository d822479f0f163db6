// TarnwellFinder: the Tarnwell menu of the file managers. It prints the menu
// for a selection, carries out a chosen item by sending its request to the
// application (starting the application when it is not running), opens the
// licence pages, and writes or removes the file managers' menu files.
#include <unistd.h>
#include <QByteArrayView>
#include <QDir>
#include <QFileInfo>
#include <QStringDecoder>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "finder-extension/FinderActions.h"
#include "finder-extension/FinderMenu.h"
#include "finder-extension/MenuFiles.h"
#include "finder-extension/RequestDelivery.h"
#include "platform/Utf8Locale.h"

namespace {

using namespace tarnwell;

const char* const usage =
    "Usage:\n"
    "  TarnwellFinder --menu -- PATH...     print the Tarnwell menu for these items\n"
    "  TarnwellFinder --tag N -- PATH...    carry out the menu item with tag N\n"
    "  TarnwellFinder --link N              open licence page N in the web browser\n"
    "  TarnwellFinder --write-menus         write the menus of Dolphin, Nautilus, Nemo and Thunar\n"
    "  TarnwellFinder --remove-menus        remove them again\n"
    "  TarnwellFinder --menu-state          print \"+<TAB>PROGRAM\" for each program those menus\n"
    "                                       run, or \"-\" when there are none, then\n"
    "                                       \"=<TAB>FILE\" for each file of the user's own at the\n"
    "                                       name of one of them, which they leave alone\n"
    "Options:\n"
    "  --app PROGRAM   the Tarnwell to start when it is not running\n"
    "                  (else the one that belongs to this TarnwellFinder)\n";

// Converts to UTF-8 itself and writes by byte count, so the output does not depend on the locale's
// encoding.
void print(FILE* stream, const QString& text) {
  const QByteArray bytes = text.toUtf8();
  std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
}

// Returns 2 so that main() can pass it straight on; 1 is kept for an action that failed.
int usageError(const QString& why) {
  print(stderr, QStringLiteral("TarnwellFinder: ") + why + '\n');
  std::fputs(usage, stderr);
  return 2;
}

// Printable ASCII as it is, every other byte as \xNN.
QString escapedBytes(QByteArrayView bytes) {
  QString text;
  for (char c : bytes) {
    // Plain char may be signed: without the cast the byte 0xC3 would be negative and would not
    // come out as two hex digits. The two bytes C3 A9 become “\xc3\xa9”.
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte < 0x7f)
      text += QChar(byte);
    else
      text += QStringLiteral("\\x%1").arg(byte, 2, 16, QChar('0'));
  }
  return text;
}

// None when the bytes are not whole, valid UTF-8. Stateless makes a sequence cut off at the end
// count as an error instead of being kept for a next call.
std::optional<QString> strictUtf8(QByteArrayView bytes) {
  QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  // decode() only prepares the conversion; storing it in a QString runs it. hasError() means
  // nothing before that, so this must not become `auto`.
  QString text = decoder.decode(bytes);
  if (decoder.hasError()) return std::nullopt;
  return text;
}

// The selection as absolute paths, or none (with the message written) when a
// path cannot travel as JSON text unchanged.
std::optional<QStringList> selectionFrom(const QList<QByteArrayView>& raw) {
  // One bad path refuses the whole selection, so the menu and the request are never made for only
  // a part of what was chosen.
  QStringList paths;
  std::optional<QString> folder;
  for (QByteArrayView bytes : raw) {
    // An empty argument would otherwise count as a relative path and turn into the current folder
    // itself.
    if (bytes.isEmpty()) continue;
    std::optional<QString> path = strictUtf8(bytes);
    if (path && !path->startsWith('/')) {
      // The current folder is read at the first relative path and kept for the later ones; with
      // absolute paths alone it is not needed at all.
      if (!folder) {
        // With a null buffer and size 0, getcwd() allocates the result, which is why it is freed
        // here once its text has been copied.
        char* cwd = ::getcwd(nullptr, 0);
        folder = cwd ? strictUtf8(QByteArrayView(cwd, qsizetype(std::strlen(cwd)))) : std::nullopt;
        std::free(cwd);
        if (!folder) {
          print(stderr,
                QStringLiteral("TarnwellFinder: the current folder's path is not valid UTF-8, so the "
                               "relative path “%1” cannot be passed on to Tarnwell. Nothing was sent.\n")
                    .arg(escapedBytes(bytes)));
          return std::nullopt;
        }
      }
      // Works on the text alone: “../a.zip” in /home/u/docs becomes /home/u/a.zip, and symbolic
      // links are not resolved. Absolute paths skip this step and stay as they were given.
      path = QDir::cleanPath(*folder + '/' + *path);
    }
    if (!path) {
      print(stderr,
            QStringLiteral("TarnwellFinder: the path “%1” is not valid UTF-8, so it cannot be passed on "
                           "to Tarnwell unchanged. Nothing was sent.\n")
                .arg(escapedBytes(bytes)));
      return std::nullopt;
    }
    paths << *path;
  }
  return paths;
}

const char* kindName(FinderMenuItem::Kind kind) {
  switch (kind) {
    case FinderMenuItem::Kind::command:
      return "command";
    case FinderMenuItem::Kind::link:
      return "link";
    case FinderMenuItem::Kind::submenu:
      return "submenu";
    case FinderMenuItem::Kind::separator:
      return "separator";
  }
  return "";
}

// A title on one line: a tab or a line break in a file name would end its
// field or its line.
QString oneLine(const QString& title) {
  QString text = title;
  // Each such character is replaced by one U+FFFD rather than removed, so the title keeps its
  // length and shows where something stood.
  for (QChar& c : text)
    if (c < ' ' || c == QChar(0x7f) || c == QChar::LineSeparator || c == QChar::ParagraphSeparator)
      c = QChar::ReplacementCharacter;
  return text;
}

// One line per item: depth, kind, tag ("-" for none), the image's icon name
// ("-" for none) and title, separated by tabs.
void printMenu(const FinderMenuItem& item, int depth) {
  // A negative tag marks an item that cannot be chosen by number.
  const QString tag = item.tag >= 0 ? QString::number(item.tag) : QStringLiteral("-");
  const QString icon =
      item.kind == FinderMenuItem::Kind::separator ? QStringLiteral("-") : menuIconName(item.symbol);
  // The texts go in with a single arg() call, which fills all places in one pass. Chained calls
  // would also replace a “%1” that is part of a file name in the title.
  print(stdout, QStringLiteral("%1\t%2\t%3\t%4\t%5\n")
                    .arg(depth)
                    .arg(QLatin1String(kindName(item.kind)), tag, icon, oneLine(item.title)));
  // Children follow their parent directly, one level deeper, so the order of the lines and their
  // depth are enough to rebuild the tree.
  for (const FinderMenuItem& child : item.items) printMenu(child, depth + 1);
}

// The whole text has to be a number that fits an int: “12x”, an empty text and 99999999999 give
// none. Negative numbers pass; the code that uses the value has to deal with them.
std::optional<int> number(const char* text) {
  bool ok = false;
  const int value = QByteArray(text).toInt(&ok);
  return ok ? std::optional<int>(value) : std::nullopt;
}

// Resolves the link to the program's real file, because the menu files need a path that still
// holds after this process has ended.
QString ownPath() {
  return QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
}

}  // namespace

int main(int argc, char** argv) {
  tarnwell::useUtf8Ctype();

  enum class Mode { none, menu, tag, link, writeMenus, removeMenus, menuState };
  Mode mode = Mode::none;
  int tag = -1;
  std::optional<QString> app;
  // Views into argv, which lives as long as main(). The paths stay raw bytes until selectionFrom()
  // so that invalid UTF-8 can still be told from valid text.
  QList<QByteArrayView> raw;

  const QString chooseOne =
      QStringLiteral("choose one of --menu, --tag, --link, --write-menus, --remove-menus, --menu-state.");
  // True only for the first mode option. A second one, even the same again, makes the caller stop
  // with a usage error.
  auto setMode = [&](Mode m) {
    const bool first = mode == Mode::none;
    mode = m;
    return first;
  };
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (std::strcmp(arg, "--") == 0) {
      // Everything after “--” is a path, even a name such as “-old.zip”. The inner loop uses up
      // the outer loop's index, so no argument is read twice.
      for (++i; i < argc; ++i) raw << QByteArrayView(argv[i], qsizetype(std::strlen(argv[i])));
      break;
    }
    if (std::strcmp(arg, "--menu") == 0 || std::strcmp(arg, "--write-menus") == 0 ||
        std::strcmp(arg, "--remove-menus") == 0 || std::strcmp(arg, "--menu-state") == 0) {
      // Once --menu and --menu-state are ruled out, the third character tells --write-menus from
      // --remove-menus. Another option added to this condition needs its own test here.
      const Mode m = std::strcmp(arg, "--menu") == 0         ? Mode::menu
                     : std::strcmp(arg, "--menu-state") == 0 ? Mode::menuState
                     : arg[2] == 'w'                         ? Mode::writeMenus
                                                             : Mode::removeMenus;
      if (!setMode(m)) return usageError(chooseOne);
    } else if (std::strcmp(arg, "--tag") == 0 || std::strcmp(arg, "--link") == 0) {
      if (i + 1 >= argc) return usageError(QStringLiteral("%1 needs a number.").arg(QLatin1String(arg)));
      // Takes the next argument as the number whatever it looks like, so “--tag -1” is read as a
      // value and not as an unknown option.
      const std::optional<int> value = number(argv[++i]);
      if (!value) return usageError(QStringLiteral("%1 needs a number.").arg(QLatin1String(arg)));
      if (!setMode(arg[2] == 't' ? Mode::tag : Mode::link)) return usageError(chooseOne);
      // Shared by both modes: the menu item's tag for --tag, the page number for --link.
      tag = *value;
    } else if (std::strcmp(arg, "--app") == 0) {
      if (i + 1 >= argc) return usageError(QStringLiteral("--app needs a program."));
      // May be given with any mode and more than once, the last one counting; only --tag uses it.
      app = QFile::decodeName(argv[++i]);
    } else if (std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0) {
      std::fputs(usage, stdout);
      return 0;
    } else if (arg[0] == '-') {
      return usageError(QStringLiteral("unknown option %1.").arg(QString::fromLocal8Bit(arg)));
    } else {
      // Paths work without “--” too, as long as they do not start with a dash.
      raw << QByteArrayView(arg, qsizetype(std::strlen(arg)));
    }
  }

  switch (mode) {
    case Mode::none:
      return usageError(QStringLiteral("nothing to do."));

    case Mode::menu: {
      const std::optional<QStringList> selection = selectionFrom(raw);
      if (!selection) return 1;
      // A selection without a menu prints nothing and still counts as success.
      if (const std::optional<FinderMenuItem> menu = finderMenu(*selection)) printMenu(*menu, 0);
      return 0;
    }

    case Mode::tag: {
      const std::optional<QStringList> selection = selectionFrom(raw);
      if (!selection) return 1;
      // An empty selection or a tag outside the menu sends nothing.
      const std::optional<FinderRequest> request = requestForTag(tag, *selection);
      if (!request) return 0;
      // A program given with --app goes first; the search runs only without it. If that finds
      // nothing either, the request is still sent, but no application is started.
      if (!app) app = applicationPath();
      return deliverRequest(request->toJson(), app) ? 0 : 1;
    }

    case Mode::link:
      if (!openLink(tag)) {
        print(stderr, QStringLiteral("TarnwellFinder: xdg-open could not be started to show the page.\n"));
        return 1;
      }
      return 0;

    case Mode::writeMenus:
    case Mode::removeMenus: {
      const MenuFileTargets targets = MenuFileTargets::fromEnvironment();
      // Both calls return one text per problem, and an empty list means success. Every problem is
      // printed before the exit status is chosen.
      const QStringList problems =
          mode == Mode::writeMenus ? writeMenuFiles(ownPath(), targets) : removeMenuFiles(targets);
      for (const QString& problem : problems)
        print(stderr, QStringLiteral("TarnwellFinder: ") + problem + '\n');
      return problems.isEmpty() ? 0 : 1;
    }

    case Mode::menuState: {
      const MenuFileState state = menuFileState(MenuFileTargets::fromEnvironment());
      // A state that could not be found out prints nothing to standard output, so a reader cannot
      // take the failure for the “-” that means no programs.
      if (!state.known) {
        for (const QString& problem : state.problems)
          print(stderr, QStringLiteral("TarnwellFinder: ") + problem + '\n');
        return 1;
      }
      // The “-” speaks of programs only; “=” lines may still follow it.
      if (state.programs.isEmpty()) print(stdout, QStringLiteral("-\n"));
      for (const QString& program : state.programs) print(stdout, QStringLiteral("+\t") + program + '\n');
      for (const QString& file : state.leftAlone) print(stdout, QStringLiteral("=\t") + file + '\n');
      return 0;
    }
  }
  return 0;
}
