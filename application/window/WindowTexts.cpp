/*
 * Turns plain values into the finished wording an archive window shows: status line, banner, list
 * cells, questions, titles and password texts. The functions keep no state of their own and ask no
 * window, so each result follows from the arguments and the shared byte and date formatters. Names
 * placed in quotation marks go through quoted(), and paths are cut to their last part by
 * lastComponent(). The question builders fill an AlertSpec and return it; showing it and acting on
 * the answer is left to the caller.
 */
#include "window/WindowTexts.h"

#include <algorithm>
#include <cmath>

#include "model/Formatters.h"
#include "model/NativeNames.h"
#include "platform/PlatformText.h"
#include "platform/VisibleNames.h"

namespace tarnwell::windowText {

namespace {

const QString separator = QStringLiteral("  ·  ");

// Runs the name through visibleName itself, so callers hand over the plain name.
QString quoted(const QString& name) {
  return QStringLiteral("“") + visibleName(name) + QStringLiteral("”");
}

// Only exactly 1 takes the singular: 0 gives "0 items", 1 gives "1 item". The plural is a bare
// "s", so `word` must be one that forms it that way.
QString count(qint64 n, const QString& word) {
  return QString::number(n) + ' ' + word + (n == 1 ? QString() : QStringLiteral("s"));
}

}  // namespace

// Collects the parts that apply in a fixed order and joins them at the end, so a part left out
// leaves no stray separator. The row count and the archive part are there even when everything is
// zero.
QString statusLine(const StatusParts& p) {
  const ByteFormatter& bytes = byteFormatter();
  QStringList parts;
  parts << count(p.rows, QStringLiteral("item"));
  if (p.hidden > 0)
    parts << QString::number(p.hidden) + QStringLiteral(" hidden ") + platformText::hiddenItemsKeyHint();
  // selectedBytes counts only together with a selection; with none, it is ignored.
  if (p.selected > 0)
    parts << QString::number(p.selected) + QStringLiteral(" selected (") + bytes.string(p.selectedBytes) +
                 ')';
  QString archive = QStringLiteral("Archive: ") + count(p.fileCount, QStringLiteral("file")) +
                    QStringLiteral(", ") + bytes.string(p.totalSize);
  // The flag decides, not the total: with it set, a packed total of 0 is still shown.
  if (p.hasPackedSizes) archive += QStringLiteral(", packed ") + bytes.string(p.totalPacked);
  parts << archive;
  // The tools by their names, without the "(command line)" or "(API)" the
  // Tools tab tells them apart by; one part when one tool does both.
  const auto shortName = [](const QString& name) {
    // Cuts at the last " (", and only when the name ends with ")": "tool (x) (API)" becomes "tool
    // (x)". A name without such an ending, or with nothing before it, stays whole.
    const qsizetype open = name.lastIndexOf(QStringLiteral(" ("));
    return open > 0 && name.endsWith(QLatin1Char(')')) ? name.left(open) : name;
  };
  // Compares the full names, before shortening, and needs both to be set; otherwise each one
  // present gets its own part.
  if (p.readWith && p.changesWith && *p.readWith == *p.changesWith) {
    parts << QStringLiteral("read and changed with ") + shortName(*p.readWith);
  } else {
    if (p.readWith) parts << QStringLiteral("read with ") + shortName(*p.readWith);
    if (p.changesWith) parts << QStringLiteral("changes with ") + shortName(*p.changesWith);
  }
  if (p.memoryBytes > 0) parts << QStringLiteral("in memory ") + bytes.string(p.memoryBytes);
  if (p.busy) parts << QStringLiteral("working…");
  return parts.join(separator);
}

// The read-only reason wins over the "Inside" note, since the promise that changes are saved back
// would be false there. The other two notices are independent and can follow either: a new archive
// that is read only shows both texts.
QString banner(const std::optional<QString>& readOnlyReason, int levels, const QString& outermostName,
               bool isNew, bool anyEncrypted) {
  QStringList parts;
  if (readOnlyReason)
    parts << QStringLiteral("Read only — ") + *readOnlyReason;
  else if (levels > 1)
    parts << QStringLiteral("Inside ") + quoted(outermostName) +
                 QStringLiteral(": changes made here are saved back into it.");
  if (isNew) parts << QStringLiteral("New archive: it is made when you add the first files.");
  if (anyEncrypted) parts << QStringLiteral("🔒 Some files are protected by a password.");
  return parts.join(QStringLiteral("  "));
}

QString emptyNote(bool readOnly) {
  return readOnly ? QStringLiteral("This archive is empty.")
                  : QStringLiteral("Drag files and folders here to add them.");
}

// The code page conversion comes first, so that visibleName judges the characters that will really
// be shown.
QString shownName(const QString& name, bool codePage437) {
  return visibleName(codePage437 ? NativeNames::asCodePage437(name) : name);
}

// The lock goes after the name, which is used as given: no visibleName here.
QString nameText(const QString& name, bool encrypted) {
  return encrypted ? name + QStringLiteral(" 🔒") : name;
}

// Tells apart what looks alike: a folder gives "--", a link with no size or size 0 gives a long
// dash, an unknown size gives an empty cell. A regular file of 0 bytes has a known size and goes
// to the formatter.
QString sizeText(const ArchiveEntry& e) {
  if (e.isDirectory) return QStringLiteral("--");
  // A link's size is the length of the name it points to, where the
  // listing gives one; it holds no data of its own.
  if (e.isSymlink && (!e.size || *e.size == 0)) return QStringLiteral("—");
  if (!e.size) return {};
  return byteFormatter().string(*e.size);
}

// Empty means unknown or a folder; a known packed size of 0 is still written out.
QString packedText(const ArchiveEntry& e) {
  if (e.isDirectory || !e.packed) return {};
  return byteFormatter().string(*e.packed);
}

// The share saved, not the share left: 1000 bytes packed to 250 give 75%. Data that grew, such as
// 1000 to 1100, would come out at -10% and is held at 0%. Sizes below 1 are turned away before the
// division.
QString ratioText(const ArchiveEntry& e) {
  if (e.isDirectory || !e.size || !e.packed || *e.size < 1) return {};
  const double saved = std::max(0.0, 1.0 - double(*e.packed) / double(*e.size));
  return QString::number(qint64(std::round(100.0 * saved))) + '%';
}

QString modifiedText(const ArchiveEntry& e) {
  if (!e.modified || !e.modified->isValid()) return {};
  return dateFormatter().string(*e.modified);
}

// Without a "/", lastIndexOf gives -1 and the whole path comes back. "a/b.txt" gives "b.txt",
// while a path ending in "/" gives an empty string.
QString lastComponent(const QString& path) {
  return path.mid(path.lastIndexOf('/') + 1);
}

// Lists one bullet for each path, by its last component. topName is read only when going out. Both
// branches keep the same button order (update, leave without updating, cancel), so a position
// means the same answer in either.
AlertSpec changedFilesQuestion(const QStringList& paths, bool goingOut, const QString& topName) {
  AlertSpec alertSpec;
  const qsizetype n = paths.size();
  alertSpec.message =
      n == 1 ? QStringLiteral("1 opened file was changed but not put back.")
             : QString::number(n) + QStringLiteral(" opened files were changed but not put back.");
  QStringList lines;
  for (const QString& path : paths) lines << QStringLiteral("• ") + lastComponent(path);
  alertSpec.informative = lines.join('\n');
  if (goingOut) {
    alertSpec.informative += QStringLiteral("\n\nGoing out of ") + quoted(topName) +
                             QStringLiteral(" removes Tarnwell’s temporary copies.");
    alertSpec.buttons = {QStringLiteral("Update Archive and Go Out"),
                         QStringLiteral("Go Out Without Updating"), QStringLiteral("Cancel")};
  } else {
    alertSpec.informative += QStringLiteral("\n\nClosing removes Tarnwell’s temporary copies.");
    alertSpec.buttons = {QStringLiteral("Update Archive and Close"), QStringLiteral("Close Without Updating"),
                         QStringLiteral("Cancel")};
  }
  return alertSpec;
}

// The message names the file alone, but the text below gives the full path, because that is where
// the entry would be added again. Keep the button order in step with changedFileQuestion.
AlertSpec deletedFileQuestion(const QString& path, const QString& levelName) {
  AlertSpec alertSpec;
  alertSpec.message = quoted(lastComponent(path)) + QStringLiteral(" was changed.");
  alertSpec.informative = QStringLiteral("It was opened from ") + quoted(levelName) +
                          QStringLiteral(
                              " and saved in another app, but it has been deleted from the archive "
                              "since. Add it back as ") +
                          quoted(path) + QStringLiteral("?");
  alertSpec.buttons = {QStringLiteral("Add Back"), QStringLiteral("Not Now"),
                       QStringLiteral("Don’t Ask for This File")};
  return alertSpec;
}

// The counterpart of deletedFileQuestion for an entry that is still in the archive, so the path
// itself need not be spelled out.
AlertSpec changedFileQuestion(const QString& path, const QString& levelName) {
  AlertSpec alertSpec;
  alertSpec.message = quoted(lastComponent(path)) + QStringLiteral(" was changed.");
  alertSpec.informative =
      QStringLiteral("It was opened from ") + quoted(levelName) +
      QStringLiteral(" and saved in another app. Put the changed file back into the archive?");
  alertSpec.buttons = {QStringLiteral("Update Archive"), QStringLiteral("Not Now"),
                       QStringLiteral("Don’t Ask for This File")};
  return alertSpec;
}

// Sets no buttons, which leaves those a new AlertSpec starts with.
AlertSpec stillWorking() {
  AlertSpec alertSpec;
  alertSpec.message = QStringLiteral("Tarnwell is still working on this archive.");
  alertSpec.informative = QStringLiteral("Press Stop in the progress window, or wait for it to finish.");
  return alertSpec;
}

// The wording has no singular, so it reads right for two or more parts.
AlertSpec joinInstead(const QString& setName, int parts) {
  AlertSpec alertSpec;
  alertSpec.message = quoted(setName) + QStringLiteral(" is split into ") + QString::number(parts) +
                      QStringLiteral(" parts.");
  alertSpec.informative = QStringLiteral(
      "It is not an archive, so there is nothing to list. Join the parts into one file, next to them?");
  alertSpec.buttons = {QStringLiteral("Join"), QStringLiteral("Cancel")};
  return alertSpec;
}

QString cannotOpenTitle(const QString& fileName) {
  return QStringLiteral("Tarnwell cannot open ") + quoted(fileName) + '.';
}

QString cannotMakeTitle(const QString& fileName) {
  return QStringLiteral("Tarnwell cannot make ") + quoted(fileName) + '.';
}

// The name goes in without quotation marks and without visibleName, unlike in the two titles
// above.
QString openingTitle(const QString& name) {
  return QStringLiteral("Opening ") + name;
}

// Continues a title as a sentence: "Updating a.txt" becomes "Updating a.txt did not finish."
QString didNotFinish(const QString& title) {
  return title + QStringLiteral(" did not finish.");
}

// The size test also guards first(), which must not be called on an empty list; an empty list
// gives the bare "Updating".
QString updatingTitle(const QStringList& paths) {
  if (paths.size() == 1) return QStringLiteral("Updating ") + lastComponent(paths.first());
  return QStringLiteral("Updating");
}

QString puttingBack(const QString& innerName, const QString& outerName) {
  return QStringLiteral("Putting ") + quoted(innerName) + QStringLiteral(" back into ") + quoted(outerName) +
         QStringLiteral("…");
}

// Starts with "It", so it needs a context that already makes clear which archive is meant.
QString insideReadOnly(const QString& levelName) {
  return QStringLiteral("It is inside ") + quoted(levelName) +
         QStringLiteral(", which cannot be changed. You can open, drag out and unpack.");
}

// Pass the same `again` here and to passwordInformative, or the two halves of the prompt
// contradict each other.
QString passwordMessage(const QString& name, bool again) {
  if (again) return QStringLiteral("That password did not work for ") + quoted(name) + '.';
  return quoted(name) + QStringLiteral(" is protected by a password.");
}

QString passwordInformative(bool again) {
  return again ? QStringLiteral("Type it again (it is case-sensitive).")
               : QStringLiteral("Type the password to open it.");
}

}  // namespace tarnwell::windowText
