#include "window/CommandTexts.h"

#include "platform/PlatformText.h"
#include "platform/VisibleNames.h"

namespace tarnwell::commandText {

namespace {

QString quoted(const QString& name) {
  return QStringLiteral("“") + visibleName(name) + QStringLiteral("”");
}

QString items(qint64 n) {
  return QString::number(n) + (n == 1 ? QStringLiteral(" item") : QStringLiteral(" items"));
}

AlertSpec info(const QString& message, const QString& informative = {}) {
  AlertSpec alertSpec;
  alertSpec.message = message;
  alertSpec.informative = informative;
  return alertSpec;
}

}  // namespace

// ---- Editing ---------------------------------------------------------------

AlertSpec deleteQuestion(const QStringList& names) {
  AlertSpec alertSpec;
  alertSpec.style = AlertSpec::Style::warning;
  alertSpec.message = names.size() == 1 ? QStringLiteral("Delete ") + quoted(names.first()) +
                                              QStringLiteral(" from the archive?")
                                        : QStringLiteral("Delete ") + QString::number(names.size()) +
                                              QStringLiteral(" items from the archive?");
  alertSpec.informative =
      names.size() == 1
          ? QStringLiteral("It is removed from the archive file itself. This cannot be undone.")
          : QStringLiteral("They are removed from the archive file itself. This cannot be undone.");
  alertSpec.buttons = {QStringLiteral("Delete"), QStringLiteral("Cancel")};
  alertSpec.destructive = 0;
  return alertSpec;
}

QString addFilesMessage(const QString& label) {
  return QStringLiteral("Choose files and folders to add to ") + quoted(label) + '.';
}

AlertSpec cannotChange(const QString& reason) {
  return info(QStringLiteral("This archive cannot be changed."), reason);
}

AlertSpec replaceItems(const QStringList& names) {
  AlertSpec alertSpec;
  alertSpec.message = QStringLiteral("Replace ") + items(names.size()) + QStringLiteral(" in the archive?");
  QStringList lines;
  for (qsizetype i = 0; i < names.size() && i < 5; ++i) lines << QStringLiteral("• ") + names[i];
  alertSpec.informative =
      QStringLiteral("These are already there and will be replaced:\n") + lines.join('\n');
  if (names.size() > 5) alertSpec.informative += QStringLiteral("\n…");
  alertSpec.buttons = {QStringLiteral("Replace"), QStringLiteral("Cancel")};
  // As in every question whose answer cannot be undone, Return cancels.
  alertSpec.destructive = 0;
  return alertSpec;
}

QString addingTitle(int count) {
  return QStringLiteral("Adding ") + items(count);
}

QString deletingTitle() {
  return QStringLiteral("Deleting");
}

QString newFolderTitle() {
  return QStringLiteral("New Folder");
}

QString renamingTitle() {
  return QStringLiteral("Renaming");
}

QString movingTitle() {
  return QStringLiteral("Moving");
}

QString readingTitle(const QString& name) {
  return QStringLiteral("Reading ") + name;
}

std::optional<AlertSpec> badName(const QString& name) {
  if (name.contains('/')) return info(QStringLiteral("Names cannot contain “/”."));
  // Entry paths read a backslash as a folder separator.
  if (name.contains('\\')) return info(QStringLiteral("Names cannot contain “\\”."));
  if (name == QLatin1String(".") || name == QLatin1String(".."))
    return info(quoted(name) + QStringLiteral(" cannot be used as a name."));
  return std::nullopt;
}

AlertSpec nameTaken(const QString& name) {
  return info(quoted(name) + QStringLiteral(" is already in this folder."));
}

AlertSpec moveConflict(const QString& place) {
  return info(QStringLiteral("An item with that name is already in ") + quoted(place) + '.');
}

// ---- Opening, extracting, testing --------------------------------------------

QString openingTitle(const QString& name) {
  return QStringLiteral("Opening ") + name;
}

AlertSpec noAppOpens(const QString& name, const std::optional<QString>& reason) {
  return info(QStringLiteral("No app opens ") + quoted(name) + '.',
              reason ? *reason : QStringLiteral("Use Open With… to choose one, or drag it out."));
}

QString openWithMessage(const QString& name) {
  return QStringLiteral("Choose an app to open ") + quoted(name) + QStringLiteral(" with.");
}

QString otherApplication() {
  return QStringLiteral("Other Application…");
}

QString extractMessage(const QStringList& names) {
  if (names.size() == 1)
    return QStringLiteral("Unpack ") + quoted(names.first()) + QStringLiteral(" into this folder.");
  return QStringLiteral("Unpack ") + items(names.size()) + QStringLiteral(" into this folder.");
}

QString extractAllMessage(const QString& displayName) {
  return QStringLiteral("Unpack all of ") + quoted(displayName) + QStringLiteral(" into this folder.");
}

QString extractingTitle() {
  return QStringLiteral("Extracting");
}

QString extractingAllTitle(const QString& displayName) {
  return QStringLiteral("Extracting ") + displayName;
}

QString couldNotUnpack(const QString& displayName) {
  return quoted(displayName) + QStringLiteral(" could not be unpacked.");
}

QString checkingTitle(const QString& displayName) {
  return QStringLiteral("Checking ") + displayName;
}

AlertSpec noProblems(const QString& displayName) {
  return info(QStringLiteral("No problems found in ") + quoted(displayName) + '.',
              QStringLiteral("Every file was read and checked."));
}

// ---- Saving as a new archive --------------------------------------------------

QString saveAsTitle(const QString& displayName) {
  return QStringLiteral("Save ") + quoted(displayName) + QStringLiteral(" As / Recompress");
}

QString compressOneTitle(const QString& name) {
  return QStringLiteral("Compress ") + quoted(name) + QStringLiteral(" to a New Archive");
}

QString compressManyTitle(int count) {
  return QStringLiteral("Compress ") + QString::number(count) + QStringLiteral(" Items to a New Archive");
}

QString compressPrompt() {
  return QStringLiteral("Compress");
}

QString savePrompt() {
  return QStringLiteral("Save");
}

QString compressingTitle(const QString& fileName) {
  return QStringLiteral("Compressing to ") + fileName;
}

QString wasNotMade(const QString& fileName) {
  return quoted(fileName) + QStringLiteral(" was not made.");
}

QString nothingToCompress() {
  return QStringLiteral("There is nothing to compress.");
}

AlertSpec chooseAnotherPlace(const QString& reason) {
  return info(QStringLiteral("Choose another name or place."), reason);
}

QString isTheOpenArchive(const QString& fileName) {
  return quoted(fileName) + QStringLiteral(" is the archive that is open in this window.");
}

// ---- Dragging ---------------------------------------------------------------

QString couldNotDragOut(const QString& name) {
  return quoted(name) + QStringLiteral(" could not be dragged out.");
}

// ---- Joining split sets ---------------------------------------------------------

QString notSplitPartsTitle() {
  return QStringLiteral("These are not split parts.");
}

QString notSplitPartsText() {
  return QStringLiteral(
      "Split parts end in .001, .002 … or .z01, .z02 … (with the .zip), or .r00 … / .part1.rar … (RAR).");
}

QString joiningTitle(const QString& setName) {
  return QStringLiteral("Joining ") + setName;
}

QString joiningSetsTitle(int count) {
  return QStringLiteral("Joining ") + QString::number(count) + QStringLiteral(" split sets");
}

QString couldNotJoin() {
  return QStringLiteral("The parts could not be joined.");
}

// ---- The new-archive dialog -----------------------------------------------------

AlertSpec passwordsDiffer() {
  return info(QStringLiteral("The two passwords do not match."),
              QStringLiteral("Type the same password in both boxes, or turn Password off."));
}

AlertSpec noWriter(const QString& formatName) {
  return info(platformText::noWriterForFormat(formatName),
              QStringLiteral("Settings ▸ Tools shows where to get one."));
}

QString cannotEncrypt(const QString& toolName, const QString& formatName) {
  return toolName + QStringLiteral(" cannot add passwords to ") + formatName +
         QStringLiteral(". Choose another tool in Settings ▸ Tools.");
}

AlertSpec replaceFile(const QString& fileName) {
  AlertSpec alertSpec;
  alertSpec.style = AlertSpec::Style::warning;
  alertSpec.message = quoted(fileName) + QStringLiteral(" already exists. Replace it?");
  alertSpec.informative =
      QStringLiteral("The file there is replaced once the new archive is made and checked.");
  alertSpec.buttons = {QStringLiteral("Replace"), QStringLiteral("Cancel")};
  alertSpec.destructive = 0;
  return alertSpec;
}

QString isAFolder(const QString& fileName) {
  return QStringLiteral("A folder named ") + quoted(fileName) + QStringLiteral(" is already there.");
}

QString insideSource(const QString& fileName, const QString& sourceName) {
  return quoted(fileName) + QStringLiteral(" would be inside ") + quoted(sourceName) +
         QStringLiteral(", which is being packed into it.");
}

}  // namespace tarnwell::commandText
