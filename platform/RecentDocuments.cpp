/*
 * Changes the stored list by reading it whole through paths(), editing that copy and handing it to
 * store(), which writes it back and then runs the observers. One mutex guards both the stored list
 * and the observer table. New entries go in as keyOf() gives them, so duplicates are found by
 * plain text comparison.
 */
#include "platform/RecentDocuments.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>

#include "platform/UserDefaults.h"

namespace tarnwell {

namespace {

const QString storeKey = QStringLiteral("TarnwellRecentDocuments");

}  // namespace

RecentDocuments& RecentDocuments::shared() {
  static RecentDocuments* documents = new RecentDocuments(UserDefaults::standard());
  return *documents;
}

RecentDocuments::RecentDocuments(std::shared_ptr<UserDefaults> defaults) : defaults_(std::move(defaults)) {}

QString RecentDocuments::keyOf(const QString& path) {
  const QFileInfo info(path);
  const QString canonical = info.canonicalFilePath();
  return canonical.isEmpty() ? QDir::cleanPath(info.absoluteFilePath()) : canonical;
}

QStringList RecentDocuments::paths() const {
  std::lock_guard guard(lock_);
  QStringList list;
  for (const QJsonValue& value : defaults_->object(storeKey).toArray())
    if (value.isString() && !value.toString().isEmpty()) list.append(value.toString());
  list.removeDuplicates();
  return list;
}

void RecentDocuments::note(const QString& path) {
  if (!QFileInfo::exists(path)) return;
  const QString key = keyOf(path);
  QStringList list = paths();
  list.removeAll(key);
  list.prepend(key);
  while (list.size() > limit) list.removeLast();
  store(list);
}

void RecentDocuments::forget(const QString& path) {
  QStringList list = paths();
  // A deleted file no longer resolves to its canonical path, so the path as given is tried too.
  // Without a match nothing is written and no observer runs.
  if (list.removeAll(keyOf(path)) + list.removeAll(path) == 0) return;
  store(list);
}

void RecentDocuments::clear() {
  store({});
}

void RecentDocuments::store(const QStringList& list) {
  {
    // The inner scope frees the mutex before changed() locks it again; std::mutex is not
    // recursive.
    std::lock_guard guard(lock_);
    defaults_->set(storeKey, QJsonArray::fromStringList(list));
  }
  changed();
}

int RecentDocuments::addObserver(std::function<void()> observer) {
  std::lock_guard guard(lock_);
  const int id = nextObserver_++;
  observers_.emplace_back(id, std::move(observer));
  return id;
}

void RecentDocuments::removeObserver(int id) {
  std::lock_guard guard(lock_);
  std::erase_if(observers_, [id](const auto& o) { return o.first == id; });
}

void RecentDocuments::changed() {
  // Copied so that observers run unlocked and may call paths() or removeObserver() themselves.
  std::vector<std::function<void()>> calls;
  {
    std::lock_guard guard(lock_);
    for (const auto& o : observers_) calls.push_back(o.second);
  }
  for (const auto& call : calls) call();
}

}  // namespace tarnwell
