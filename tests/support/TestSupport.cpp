#include "TestSupport.h"

#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>
#include <filesystem>

namespace tarnwell::test {

TempDir::TempDir() {
  QString base = qEnvironmentVariable("TMPDIR", QStringLiteral("/tmp"));
  path_ = base + "/t-" + QUuid::createUuid().toString(QUuid::WithoutBraces).left(8);
  QDir().mkpath(path_);
}

TempDir::~TempDir() {
  std::error_code ignored;
  const auto root = std::filesystem::path(path_.toStdString());
  // Tests make read-only items on purpose; open them up before removing.
  for (auto it = std::filesystem::recursive_directory_iterator(root, ignored);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
    if (!it->is_symlink(ignored))
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, ignored);
  }
  std::filesystem::remove_all(root, ignored);
}

QString TempDir::file(const QString& relative) const {
  return path_ + "/" + relative;
}

void writeFile(const QString& path, const QByteArray& bytes) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
  ASSERT_EQ(f.write(bytes), bytes.size());
}

QByteArray readFile(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return {};
  return f.readAll();
}

QString fixturesDir() {
  return QStringLiteral(TARNWELL_FIXTURES_DIR);
}

bool haveOutsideSamples() {
  return QFileInfo(fixturesDir() + QStringLiteral("/libarchive")).isDir();
}

QString outsideSample(const QString& name) {
  return fixturesDir() + QStringLiteral("/libarchive/") + name;
}

}  // namespace tarnwell::test
