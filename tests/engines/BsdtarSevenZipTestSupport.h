#pragma once

// What the bsdtar and 7-Zip engine tests share: awkward input trees, error
// probes and a watcher of the running programs' argument vectors.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <atomic>
#include <chrono>
#include <thread>

#include "EngineTestSupport.h"
#include "TestSupport.h"
#include "model/ArchiveError.h"
#include "model/CreateOptions.h"

namespace tarnwell::test::cli {

using K = ArchiveError::Kind;

inline CreateOptions plainOptions(int level = 6) {
  CreateOptions o;
  o.level = level;
  o.leaveOutJunk = false;
  return o;
}

inline void makeLink(const QString& target, const QString& link) {
  ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(link).constData()), 0)
      << link.toStdString();
}

inline bool isLink(const QString& path) {
  struct stat st {};
  return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISLNK(st.st_mode);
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

template <typename F>
ArchiveError::Kind errorKindOf(F&& f) {
  try {
    f();
  } catch (const ArchiveError& e) {
    return e.kind();
  }
  ADD_FAILURE() << "no ArchiveError thrown";
  return K::failed;
}

template <typename F>
QString errorTextOf(F&& f) {
  try {
    f();
  } catch (const ArchiveError& e) {
    return e.description();
  }
  ADD_FAILURE() << "no ArchiveError thrown";
  return {};
}

inline const ArchiveEntry* findEntry(const std::vector<ArchiveEntry>& entries, const QString& path) {
  for (const ArchiveEntry& e : entries)
    if (e.path == path) return &e;
  return nullptr;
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

inline QByteArray randomBytes(qsizetype size) {
  QByteArray bytes(size, Qt::Uninitialized);
  QRandomGenerator generator(4711);
  for (qsizetype i = 0; i + 4 <= size; i += 4) {
    const quint32 v = generator.generate();
    memcpy(bytes.data() + i, &v, 4);
  }
  return bytes;
}

// Reads /proc/<pid>/cmdline of every process, over and over, while it
// lives; remembers whether any held the secret and how many processes of
// the given program it saw.
class ArgvWatcher {
public:
  ArgvWatcher(QByteArray secret, QByteArray program)
      : secret_(std::move(secret)), program_(std::move(program)), thread_([this] { loop(); }) {}
  ~ArgvWatcher() { stop(); }
  void stop() {
    done_ = true;
    if (thread_.joinable()) thread_.join();
  }
  bool sawSecret() const { return sawSecret_; }
  int programSeen() const { return programSeen_; }

private:
  void loop() {
    while (!done_) {
      QDirIterator it(QStringLiteral("/proc"), QDir::Dirs | QDir::NoDotAndDotDot);
      while (it.hasNext()) {
        const QString dir = it.next();
        bool numeric = false;
        QFileInfo(dir).fileName().toInt(&numeric);
        if (!numeric) continue;
        QFile file(dir + QStringLiteral("/cmdline"));
        if (!file.open(QIODevice::ReadOnly)) continue;
        const QByteArray argv = file.readAll();
        if (argv.contains(secret_)) sawSecret_ = true;
        const QByteArray first = argv.left(argv.indexOf('\0'));
        if (first.endsWith(program_)) ++programSeen_;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  QByteArray secret_;
  QByteArray program_;
  std::atomic<bool> done_{false};
  std::atomic<bool> sawSecret_{false};
  std::atomic<int> programSeen_{0};
  std::thread thread_;
};

}  // namespace tarnwell::test::cli
