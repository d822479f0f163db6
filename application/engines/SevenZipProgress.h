#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>
#include <optional>

namespace tarnwell {

// What 7-Zip's progress output (-bsp1 on a pipe) says while it packs. 7zz
// writes each figure as "  45% 3 + name" (the percentage, the number of
// files so far, how the file is taken: "+" added, "U" updated, and its
// name), then moves back over it with backspaces and blanks it out before
// the next one; its other lines end in line feeds. The output comes in
// pieces cut anywhere, so a figure counts once whatever ends it has come.
//
// The percentage is 7-Zip's own account of the input it has packed, which
// moves while it packs a large block without reading or writing a byte.
//
// Plain; one thread at a time.
class SevenZipProgress {
public:
  struct Reading {
    int percent = 0;
    // The file being packed, as 7-Zip shows it (it may shorten a long name);
    // empty when it names none.
    QString name;
    bool operator==(const Reading&) const = default;
  };

  // Takes the next piece of standard output. The newest figure completed in
  // it when that differs from the last one given; none otherwise.
  std::optional<Reading> feed(const char* data, qsizetype size);

  // The progress panel's text: "Packing name… 45%", or "Packing… 45%"
  // without a name.
  static QString statusText(const Reading& reading);

  // One figure as 7-Zip writes it, without its backspaces; none for any
  // other text.
  static std::optional<Reading> parse(const QByteArray& text);

private:
  // More than this between two ends is no figure: it is dropped.
  static constexpr qsizetype maxFigure = 4096;

  QByteArray pending_;
  bool overflowed_ = false;
  std::optional<Reading> last_;
};

}  // namespace tarnwell
