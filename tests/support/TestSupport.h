#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace tarnwell::test {

// A fresh folder under the test's private TMPDIR, removed with everything in
// it when the object goes.
class TempDir {
public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const QString& path() const { return path_; }
  // path() + "/" + relative
  QString file(const QString& relative) const;

private:
  QString path_;
};

// Writes bytes to a file, making its folders; fails the test on error.
void writeFile(const QString& path, const QByteArray& bytes);
QByteArray readFile(const QString& path);

// The shared fixtures folder (../shared/fixtures beside the checkout).
QString fixturesDir();

}  // namespace tarnwell::test
