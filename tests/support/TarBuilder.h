#pragma once

#include <QByteArray>
#include <QString>

namespace tarnwell::test {

// Writes a ustar archive byte by byte, entries exactly as given: names,
// link texts and order are never checked or cleaned, so that hostile
// archives (a link that leads outside, then a file written through it) can
// be made without any archiver's help.
class TarBuilder {
public:
  TarBuilder& file(const QByteArray& name, const QByteArray& data, int mode = 0644);
  TarBuilder& folder(const QByteArray& name, int mode = 0755);
  TarBuilder& symlink(const QByteArray& name, const QByteArray& target);
  // A hard link to the earlier entry `target`.
  TarBuilder& hardLink(const QByteArray& name, const QByteArray& target);

  // The archive, closed with its two empty blocks.
  QByteArray bytes() const;
  // Writes bytes() to the file; fails the test on error.
  void write(const QString& path) const;

private:
  void header(const QByteArray& name, char type, int mode, qint64 size, const QByteArray& link);
  QByteArray out_;
};

}  // namespace tarnwell::test
