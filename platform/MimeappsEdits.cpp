/*
 * Sets default applications in the "[Default Applications]" section of a text file and takes those
 * edits out again later. withDefault and withDefaults work on text alone and note what they did in
 * a Swap (one type, replacing its line if it has one) or a Record (several types, adding only
 * missing ones). withSwapUndone and withoutRecord use those notes to undo just that, leaving lines
 * changed since then as they are. writeDefault, undoSwap, writeDefaults and removeRecorded wrap
 * them with reading and writing, and hand a note to the caller only once the file is written.
 */
#include "platform/MimeappsEdits.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QSaveFile>

namespace tarnwell::MimeappsEdits {

namespace {

const QByteArray kSection = "[Default Applications]";

// Lines with their end, so that joining them gives the text back.
QList<QByteArray> splitKeepingEnds(const QByteArray& text) {
  QList<QByteArray> lines;
  qsizetype start = 0;
  while (start < text.size()) {
    const qsizetype end = text.indexOf('\n', start);
    // Without a further newline the last line runs to the end of the text: "a\nb" gives "a\n" and
    // "b", and empty text gives no lines.
    const qsizetype next = end < 0 ? text.size() : end + 1;
    lines << text.mid(start, next - start);
    start = next;
  }
  return lines;
}

// Trimming also drops a "\r", so files with Windows line ends match too.
QByteArray bare(const QByteArray& line) {
  return line.trimmed();
}

bool isHeader(const QByteArray& line) {
  const QByteArray t = bare(line);
  return t.startsWith('[') && t.endsWith(']');
}

// Empty for a line without "=". Spaces around the key do not count, and a comment such as "#
// text/plain=x" gives "# text/plain", which matches no type.
QByteArray keyOf(const QByteArray& line) {
  const QByteArray t = bare(line);
  const qsizetype equals = t.indexOf('=');
  return equals < 0 ? QByteArray() : t.left(equals).trimmed();
}

// The index of the section's header line, -1 when there is none.
qsizetype sectionAt(const QList<QByteArray>& lines) {
  // The first header counts; a second section of the same name is not looked at.
  for (qsizetype i = 0; i < lines.size(); ++i)
    if (bare(lines.at(i)) == kSection) return i;
  return -1;
}

// The end (exclusive) of the section whose header is at `header`.
qsizetype sectionEnd(const QList<QByteArray>& lines, qsizetype header) {
  qsizetype i = header + 1;
  while (i < lines.size() && !isHeader(lines.at(i))) ++i;
  return i;
}

bool readFile(const QString& path, QByteArray& text, QString* problem) {
  QFile in(path);
  if (!in.open(QIODevice::ReadOnly)) {
    if (problem) *problem = in.errorString();
    return false;
  }
  text = in.readAll();
  return true;
}

// QSaveFile writes a temporary file and puts it in place at commit(), so a failed or short write
// leaves the old content whole. The permissions are read before that, while the old file is still
// there, and set again afterwards.
bool writeFile(const QString& path, const QByteArray& text, QString* problem) {
  const QFileInfo info(path);
  const bool existed = info.exists();
  const QFileDevice::Permissions permissions = info.permissions();
  QSaveFile out(path);
  if (!out.open(QIODevice::WriteOnly) || out.write(text) != text.size() || !out.commit()) {
    if (problem) *problem = out.errorString();
    return false;
  }
  if (existed) QFile::setPermissions(path, permissions);
  return true;
}

// A link to the list kept elsewhere is followed to its file, which is edited.
QString target(const QString& path) {
  const QFileInfo info(path);
  if (!info.isSymLink()) return path;
  // Empty when the link leads to nothing, which the callers test before using the path.
  return info.canonicalFilePath();
}

// The index of the type's first line in the section at `header`, -1 when
// it has none.
qsizetype lineOf(const QList<QByteArray>& lines, qsizetype header, const QByteArray& key) {
  // Lets callers pass sectionAt's result straight in, even when there is no section.
  if (header < 0) return -1;
  const qsizetype end = sectionEnd(lines, header);
  for (qsizetype i = header + 1; i < end; ++i)
    if (keyOf(lines.at(i)) == key) return i;
  return -1;
}

// Only the newline goes: a "\r" stays with the line, so a Swap's `before` can give it back.
QByteArray withoutEnd(const QByteArray& line) {
  return line.endsWith('\n') ? line.chopped(1) : line;
}

QByteArray endOf(const QByteArray& line) {
  return line.endsWith('\n') ? QByteArray("\n") : QByteArray();
}

bool writeWhole(const QString& path, const QByteArray& text, QString* problem) {
  if (!QDir().mkpath(QFileInfo(path).absolutePath())) {
    if (problem) *problem = QStringLiteral("Its folder could not be made.");
    return false;
  }
  return writeFile(path, text, problem);
}

// The file `path` stands for (through its links) and what it holds now;
// false, with the problem said, when the path is a link to nothing or the
// file cannot be read.
bool readCurrent(const QString& path, QString& file, bool& existed, QByteArray& text, QString* problem) {
  file = target(path);
  if (file.isEmpty()) {
    if (problem) *problem = QStringLiteral("“%1” is a link to nothing.").arg(path);
    return false;
  }
  existed = QFileInfo::exists(file);
  // A file that does not exist yet is no failure: `text` stays as the caller passed it and
  // `existed` is false.
  return !existed || readFile(file, text, problem);
}

}  // namespace

QJsonValue Swap::toJson() const {
  QJsonObject object;
  object.insert(QStringLiteral("type"), type);
  object.insert(QStringLiteral("written"), written);
  // Left out when the type had no line before, so that fromJson can tell this from an earlier line
  // that was empty.
  if (before) object.insert(QStringLiteral("before"), *before);
  object.insert(QStringLiteral("madeFile"), madeFile);
  object.insert(QStringLiteral("madeSection"), madeSection);
  object.insert(QStringLiteral("sectionPrefix"), QString::fromUtf8(sectionPrefix));
  return object;
}

std::optional<Swap> Swap::fromJson(const QJsonValue& value) {
  // A value that is not an object becomes an empty one and is refused by the test below. Only the
  // two texts are required; missing flags read as false.
  const QJsonObject object = value.toObject();
  if (!object.value(QStringLiteral("type")).isString() || !object.value(QStringLiteral("written")).isString())
    return std::nullopt;
  Swap swap;
  swap.type = object.value(QStringLiteral("type")).toString();
  swap.written = object.value(QStringLiteral("written")).toString();
  if (object.value(QStringLiteral("before")).isString())
    swap.before = object.value(QStringLiteral("before")).toString();
  swap.madeFile = object.value(QStringLiteral("madeFile")).toBool();
  swap.madeSection = object.value(QStringLiteral("madeSection")).toBool();
  swap.sectionPrefix = object.value(QStringLiteral("sectionPrefix")).toString().toUtf8();
  return swap;
}

Record Swap::asRecord() const {
  Record record;
  // A swap that replaced a line has nothing to remove, so its record stays empty. Only an added
  // line is passed on to withoutRecord.
  if (before || written.isEmpty()) return record;
  record.lines << written;
  record.madeFile = madeFile;
  record.madeSection = madeSection;
  record.sectionPrefix = sectionPrefix;
  return record;
}

QByteArray withDefault(const QByteArray& text, bool existed, const QString& type, const QString& app,
                       Swap& swap) {
  swap = Swap();
  swap.type = type;
  const QByteArray key = type.toUtf8();
  const QByteArray line = key + '=' + app.toUtf8();
  QList<QByteArray> lines = splitKeepingEnds(text);
  const qsizetype at = lineOf(lines, sectionAt(lines), key);
  // The type has a line already, so it is replaced where it stands. With b.desktop,
  // "text/plain=a.desktop;" becomes "text/plain=b.desktop", and the old line goes into `before`.
  if (at >= 0) {
    const QByteArray old = lines.at(at);
    if (bare(old) == line) return text;
    swap.written = QString::fromUtf8(line);
    swap.before = QString::fromUtf8(withoutEnd(old));
    // The old line's end is kept, so a last line without a newline stays without one.
    lines[at] = line + endOf(old);
    return lines.join();
  }
  // No line for this type: withDefaults adds it, and the section and file too if needed. `before`
  // stays unset, which marks the line as added.
  Record record;
  const QByteArray out = withDefaults(text, existed, {{type, app}}, record);
  swap.written = QString::fromUtf8(line);
  swap.madeFile = record.madeFile;
  swap.madeSection = record.madeSection;
  swap.sectionPrefix = record.sectionPrefix;
  return out;
}

std::optional<Removal> withSwapUndone(const QByteArray& text, const Swap& swap) {
  if (swap.isEmpty()) return std::nullopt;
  QList<QByteArray> lines = splitKeepingEnds(text);
  const qsizetype at = lineOf(lines, sectionAt(lines), swap.type.toUtf8());
  // Undone only while the line still reads as it was written; a choice made since then by someone
  // else stays.
  if (at < 0 || QString::fromUtf8(bare(lines.at(at))) != swap.written) return std::nullopt;
  // An added line is removed rather than restored, and the section header made for it may go too.
  if (!swap.before) return withoutRecord(text, swap.asRecord());
  lines[at] = swap.before->toUtf8() + endOf(lines.at(at));
  Removal removal;
  removal.text = lines.join();
  return removal;
}

bool writeDefault(const QString& path, const QString& type, const QString& app, Swap& swap,
                  QString* problem) {
  swap = Swap();
  QString file;
  bool existed = false;
  QByteArray text;
  if (!readCurrent(path, file, existed, text, problem)) return false;
  // Filled apart from `swap`, so that after a failed write, or when nothing had to change, the
  // caller holds a blank one.
  Swap done;
  const QByteArray edited = withDefault(text, existed, type, app, done);
  if (edited == text) return true;
  if (!writeWhole(file, edited, problem)) return false;
  swap = done;
  return true;
}

// True with `undone` false means that there was nothing to undo: no file, or a line that has
// changed since. False is kept for a failed read, write or removal.
bool undoSwap(const QString& path, const Swap& swap, bool* undone, QString* problem) {
  if (undone) *undone = false;
  const QFileInfo info(path);
  if (!info.exists()) return true;
  const QString file = target(path);
  if (file.isEmpty()) return true;
  QByteArray text;
  if (!readFile(file, text, problem)) return false;
  const std::optional<Removal> removal = withSwapUndone(text, swap);
  if (!removal) return true;
  // Only a file at `path` itself is deleted. Behind a link the file stays and is written empty, so
  // the link does not end up pointing at nothing.
  if (removal->removeFile && file == path) {
    if (!QFile::remove(file)) {
      if (problem) *problem = QStringLiteral("It could not be removed.");
      return false;
    }
  } else if (!writeFile(file, removal->text, problem)) {
    return false;
  }
  if (undone) *undone = true;
  return true;
}

void Record::merge(const Record& later) {
  // Worked out before the lines are added, which would make it false. The flags describe the first
  // write: if that made the file, a second write finds it there and reports madeFile false, which
  // must not replace the true.
  const bool wroteNothing = lines.isEmpty() && !madeFile && !madeSection;
  for (const QString& line : later.lines)
    if (!lines.contains(line)) lines << line;
  if (wroteNothing) {
    madeFile = later.madeFile;
    madeSection = later.madeSection;
    sectionPrefix = later.sectionPrefix;
  }
  madeCache = madeCache || later.madeCache;
}

QJsonValue Record::toJson() const {
  QJsonObject object;
  object.insert(QStringLiteral("lines"), QJsonArray::fromStringList(lines));
  object.insert(QStringLiteral("madeFile"), madeFile);
  object.insert(QStringLiteral("madeSection"), madeSection);
  object.insert(QStringLiteral("sectionPrefix"), QString::fromUtf8(sectionPrefix));
  object.insert(QStringLiteral("madeCache"), madeCache);
  return object;
}

Record Record::fromJson(const QJsonValue& value) {
  Record record;
  const QJsonObject object = value.toObject();
  for (const QJsonValue& line : object.value(QStringLiteral("lines")).toArray())
    if (line.isString()) record.lines << line.toString();
  record.madeFile = object.value(QStringLiteral("madeFile")).toBool();
  record.madeSection = object.value(QStringLiteral("madeSection")).toBool();
  record.sectionPrefix = object.value(QStringLiteral("sectionPrefix")).toString().toUtf8();
  record.madeCache = object.value(QStringLiteral("madeCache")).toBool();
  return record;
}

QByteArray withDefaults(const QByteArray& text, bool existed, const QList<std::pair<QString, QString>>& pins,
                        Record& record) {
  QList<QByteArray> lines = splitKeepingEnds(text);
  qsizetype header = sectionAt(lines);
  // Types the section already has, then those added here: an existing default is left alone, and
  // of two pins for one type the first wins.
  QList<QByteArray> taken;
  if (header >= 0) {
    for (qsizetype i = header + 1; i < sectionEnd(lines, header); ++i) taken << keyOf(lines.at(i));
  }
  QList<QByteArray> added;
  for (const auto& [type, app] : pins) {
    const QByteArray key = type.toUtf8();
    if (taken.contains(key)) continue;
    taken << key;
    added << key + '=' + app.toUtf8() + '\n';
  }
  if (added.isEmpty()) return text;
  if (header < 0) {
    QByteArray prefix;
    // Leaves one blank line before the new header: text ending in "a\n" gets "\n", text ending in
    // "a" gets "\n\n", and empty text gets none. It is recorded so that withoutRecord can cut off
    // exactly this much.
    if (!text.isEmpty()) prefix = text.endsWith('\n') ? QByteArray("\n") : QByteArray("\n\n");
    // Goes by `existed`, not by empty text: a file that was there but empty is not ours to delete
    // later.
    if (!existed) record.madeFile = true;
    record.madeSection = true;
    record.sectionPrefix = prefix;
    QByteArray out = text + prefix + kSection + '\n';
    for (const QByteArray& line : added) {
      out += line;
      record.lines << QString::fromUtf8(line.chopped(1));
    }
    return out;
  }
  // Right under the header: where they are found again.
  if (!lines.at(header).endsWith('\n')) lines[header] += '\n';
  for (qsizetype i = 0; i < added.size(); ++i) {
    lines.insert(header + 1 + i, added.at(i));
    // Recorded without the newline, since withoutRecord compares with trimmed lines.
    record.lines << QString::fromUtf8(added.at(i).chopped(1));
  }
  return lines.join();
}

Removal withoutRecord(const QByteArray& text, const Record& record) {
  QList<QByteArray> lines = splitKeepingEnds(text);
  const qsizetype header = sectionAt(lines);
  Removal removal;
  // The section has gone since, so no line is ours to remove; a file we made is still deleted if
  // it is now empty.
  if (header < 0) {
    removal.text = text;
    removal.removeFile = record.madeFile && text.isEmpty();
    return removal;
  }
  // Each recorded line is used up by one match: if the section holds the same line twice and it
  // was recorded once, the second stays.
  QStringList left = record.lines;
  qsizetype end = sectionEnd(lines, header);
  for (qsizetype i = header + 1; i < end;) {
    const QString line = QString::fromUtf8(bare(lines.at(i)));
    if (left.contains(line)) {
      left.removeOne(line);
      lines.removeAt(i);
      // The next line moves into place `i`, so `i` stays put and the section's end comes one
      // closer.
      --end;
    } else {
      ++i;
    }
  }
  // A blank or comment line left in the section counts as content and keeps the header.
  if (record.madeSection && end == header + 1) {
    // Nothing else under our header: it goes, with the blank line written
    // before it.
    lines.removeAt(header);
    QByteArray before;
    for (qsizetype i = 0; i < header; ++i) before += lines.at(i);
    QByteArray after;
    for (qsizetype i = header; i < lines.size(); ++i) after += lines.at(i);
    // The blank line is cut only when our section ended the text; otherwise it still separates
    // what stands before and after. For "a\n", the added "\n", the header and one line come off
    // and "a\n" is left.
    if (!record.sectionPrefix.isEmpty() && before.endsWith(record.sectionPrefix) && after.isEmpty())
      before.chop(record.sectionPrefix.size());
    removal.text = before + after;
  } else {
    removal.text = lines.join();
  }
  // A file we made goes only if nothing else has been put in it.
  removal.removeFile = record.madeFile && removal.text.isEmpty();
  return removal;
}

bool writeDefaults(const QString& path, const QList<std::pair<QString, QString>>& pins, Record& record,
                   QString* problem) {
  QString file;
  bool existed = false;
  QByteArray text;
  if (!readCurrent(path, file, existed, text, problem)) return false;
  // Merged into the caller's record only after the write, so a failure records no lines that are
  // not in the file.
  Record written;
  const QByteArray edited = withDefaults(text, existed, pins, written);
  if (edited == text) return true;
  if (!writeWhole(file, edited, problem)) return false;
  record.merge(written);
  return true;
}

bool removeRecorded(const QString& path, const Record& record, QString* problem) {
  if (record.lines.isEmpty() && !record.madeSection) return true;
  const QFileInfo info(path);
  if (!info.exists()) return true;
  const QString file = target(path);
  if (file.isEmpty()) return true;
  QByteArray text;
  if (!readFile(file, text, problem)) return false;
  const Removal removal = withoutRecord(text, record);
  if (removal.removeFile && file == path) {
    if (QFile::remove(file)) return true;
    if (problem) *problem = QStringLiteral("It could not be removed.");
    return false;
  }
  // Tested after the removal above, because a file we made that is already empty has unchanged
  // text but must still be deleted.
  if (removal.text == text) return true;
  return writeFile(file, removal.text, problem);
}

}  // namespace tarnwell::MimeappsEdits
