#pragma once

#include <QByteArray>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>
#include <utility>

namespace tarnwell {

// The lines Tarnwell itself writes into the user's mimeapps.list, and taking
// exactly those out again.
//
// Our desktop entry, once written, would become the implicit default of every
// type it claims that the user never chose an application for. To keep
// those types where they were, a "type=app.desktop" line goes into the
// [Default Applications] section for each of them, and nothing else: no
// added associations, no other section touched. A record says which lines
// were written, and whether the file and the section were ours, so that
// taking them out gives the file back as it was, byte for byte, when nobody
// changed it in between.
namespace MimeappsEdits {

struct Record {
  // "type=app.desktop", as written.
  QStringList lines;
  // The file did not exist before our first line.
  bool madeFile = false;
  // The section header was ours; `sectionPrefix` holds the bytes written in
  // front of it (the blank line that set it apart).
  bool madeSection = false;
  QByteArray sectionPrefix;
  // mimeinfo.cache of the applications folder did not exist before our
  // entry was listed.
  bool madeCache = false;

  bool isEmpty() const { return lines.isEmpty() && !madeFile && !madeSection && !madeCache; }
  // What two setups wrote, the earlier one's facts about the file first.
  void merge(const Record& later);
  QJsonValue toJson() const;
  static Record fromJson(const QJsonValue& value);
};

// The text with one line per (type, app) in its [Default Applications]
// section, which is added at the end when there is none. A type that already
// has a line there is left as it is. `existed` says whether the file was
// there. Returns the new text; `record` gets what was written.
QByteArray withDefaults(const QByteArray& text, bool existed, const QList<std::pair<QString, QString>>& pins,
                        Record& record);

struct Removal {
  QByteArray text;
  // Nothing is left of a file that was ours.
  bool removeFile = false;
};
// The text without the record's lines (each still exactly as written, in
// its section), and without the section header when it was ours and holds
// nothing else.
Removal withoutRecord(const QByteArray& text, const Record& record);

// The same on a file: writes the lines into the mimeapps.list at `path`
// (replacing it atomically). False, with `problem`, when it cannot.
bool writeDefaults(const QString& path, const QList<std::pair<QString, QString>>& pins, Record& record,
                   QString* problem);
// Takes the record's lines out of the file at `path`, removing the file
// when nothing else is in it and it was ours. A link stays a link: its file
// is edited. False, with `problem`, when it cannot.
bool removeRecorded(const QString& path, const Record& record, QString* problem);

// One type's [Default Applications] line set to an application, and what
// stood there before, so that exactly that can be put back: the line it
// replaced, as it stood, or none (and then whether the file and the section
// were made for it).
struct Swap {
  QString type;
  // "type=app.desktop", as written; empty when nothing was written.
  QString written;
  std::optional<QString> before;
  bool madeFile = false;
  bool madeSection = false;
  QByteArray sectionPrefix;

  bool isEmpty() const { return written.isEmpty(); }
  QJsonValue toJson() const;
  // None when the value is not a swap.
  static std::optional<Swap> fromJson(const QJsonValue& value);
  // What a swap that added its line (none before) leaves to take out.
  Record asRecord() const;
};

// The text with the type's line in [Default Applications] naming `app`:
// the type's first line there is replaced, or one is added as
// withDefaults() adds it. `swap` gets what was done.
QByteArray withDefault(const QByteArray& text, bool existed, const QString& type, const QString& app,
                       Swap& swap);
// The text with the swap undone, while the type's line is still exactly as
// written; none when it is not (the line is someone else's now).
std::optional<Removal> withSwapUndone(const QByteArray& text, const Swap& swap);

// The same on the file at `path`, a link followed to its file. False, with
// `problem`, when it cannot.
bool writeDefault(const QString& path, const QString& type, const QString& app, Swap& swap, QString* problem);
// `undone` says whether the line was still as written and so was put back;
// a file that was made for it goes when nothing else is in it.
bool undoSwap(const QString& path, const Swap& swap, bool* undone, QString* problem);

}  // namespace MimeappsEdits

}  // namespace tarnwell
