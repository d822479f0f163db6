#pragma once

// What the bsdtar and 7-Zip engine tests share: awkward input trees and
// the modes and links found in them.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "EngineTestSupport.h"
#include "TestSupport.h"
#include "model/ArchiveError.h"

namespace tarnwell::test::cli {

using K = ArchiveError::Kind;

// A local time written as ISO text.
inline QDateTime local(const char* text) {
  return QDateTime::fromString(QString::fromLatin1(text), Qt::ISODate);
}

inline QString linkText(const QString& path) {
  QByteArray buffer(4096, '\0');
  const ssize_t n = ::readlink(QFile::encodeName(path).constData(), buffer.data(), buffer.size());
  return n < 0 ? QString() : QFile::decodeName(buffer.left(n));
}

inline int modeOf(const QString& path) {
  struct stat st {};
  ::stat(QFile::encodeName(path).constData(), &st);
  return int(st.st_mode & 07777);
}

// The awkward names every round trip carries; each file holds its own name.
// "a" and "ab", "q*?.txt" and "qab.txt", "br[1].txt" and "br1.txt" tell
// exact names from patterns; the leading "-" and "@" ones from switches and
// list files.
inline const QStringList& awkwardNames() {
  static const QStringList names = {
      QStringLiteral("a"),         QStringLiteral("ab"),      QStringLiteral("with space.txt"),
      QStringLiteral("br[1].txt"), QStringLiteral("br1.txt"), QStringLiteral("q*?.txt"),
      QStringLiteral("qab.txt"),   QStringLiteral("-x"),      QStringLiteral("-sdel"),
      QStringLiteral("-C"),        QStringLiteral("@list"),   QStringLiteral("Grüße é.txt"),
      QStringLiteral(" lead"),     QStringLiteral("trail "),  QStringLiteral("\"quoted\""),
  };
  return names;
}

// <root>/Tree with the awkward names, a folder with children, a link to a
// file and (with `loop`) a link loop inside.
inline QString makeTree(const QString& root, bool loop = true) {
  const QString tree = root + QStringLiteral("/Tree");
  for (const QString& name : awkwardNames()) writeFile(tree + '/' + name, name.toUtf8());
  writeFile(tree + QStringLiteral("/sub/inner.txt"), "inner");
  writeFile(tree + QStringLiteral("/sub/deeper/leaf.txt"), "leaf");
  makeLink(QStringLiteral("a"), tree + QStringLiteral("/link"));
  if (loop) makeLink(QStringLiteral(".."), tree + QStringLiteral("/sub/loop"));
  return tree;
}

}  // namespace tarnwell::test::cli
