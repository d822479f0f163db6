#include "session/WrittenNames.h"

#include <QSet>
#include <algorithm>

#include "formats/zip/ZipWholeness.h"
#include "model/ArchiveError.h"
#include "model/EntryPaths.h"
#include "model/FileMoves.h"
#include "model/NativeNames.h"
#include "session/SessionFiles.h"
#include "session/WholeListing.h"

namespace tarnwell {

namespace {

namespace SF = SessionFiles;

bool ascii(const QString& text) {
  return std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() < 0x80; });
}

bool beyondLatin1(const QString& text) {
  return std::any_of(text.begin(), text.end(), [](QChar c) { return c.unicode() > 0xFF; });
}

// A reader may write the entry under another name than its path.
bool mayDiffer(const ArchiveEntry& entry) {
  return entry.codePage437 || entry.nameNotAsStored || (entry.raw && entry.raw->contains(QLatin1Char('\\'))) ||
         !ascii(entry.path);
}

qsizetype depth(const QString& path) {
  return path.count(QLatin1Char('/'));
}

QString lastOf(const QString& path) {
  return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

// The entry path of a name, with "\" kept as a character: as the readers
// write it that do not read it as a separator.
std::optional<QString> keepingBackslashes(const QString& raw) {
  const QChar standIn(0xE000);
  QString text = raw;
  text.replace(QLatin1Char('\\'), standIn);
  std::optional<QString> path = normalizeEntryPath(text);
  if (path) path->replace(standIn, QLatin1Char('\\'));
  return path;
}

}  // namespace

WrittenNames::WrittenNames(std::shared_ptr<const FolderIndex> index, const ArchiveRef& ref, Form form)
    : index_(std::move(index)), ref_(ref), form_(form) {}

QString WrittenNames::pathOf(const ArchiveEntry& entry) const {
  return form_ == Form::shown ? entry.decodedPath() : entry.path;
}

QStringList WrittenNames::formsOf(const ArchiveEntry& entry) const {
  QStringList forms;
  const QString wanted = pathOf(entry);
  const auto add = [&](const QString& form) {
    if (form != wanted && !forms.contains(form)) forms.append(form);
  };
  // As stored: what every reader writes that keeps a name's bytes.
  add(entry.path);
  if (entry.raw && entry.raw->contains(QLatin1Char('\\')))
    if (const std::optional<QString> kept = keepingBackslashes(*entry.raw)) add(*kept);
  if (ref_.format == ArchiveFormat::xar && beyondLatin1(entry.path)) {
    QStringList parts = entry.path.split(QLatin1Char('/'));
    for (QString& part : parts)
      if (beyondLatin1(part)) part = QString::fromLatin1(part.toUtf8().toBase64());
    add(parts.join(QLatin1Char('/')));
  }
  return forms;
}

void WrittenNames::settle(const QString& folder, const Engine& reader,
                          const std::optional<std::vector<ArchiveEntry>>& entries, bool strict) const {
  if (!entries) removeInvented(folder, reader);
  const std::vector<ArchiveEntry>& unpacked = entries ? *entries : index_->all();
  // The entries whose name may be written otherwise, with the folders above
  // them: a chosen entry's folders are written with it, under their forms.
  std::vector<const ArchiveEntry*> looked;
  QSet<QString> taken;
  for (const ArchiveEntry& entry : unpacked) {
    if (!mayDiffer(entry) || taken.contains(entry.path)) continue;
    taken.insert(entry.path);
    looked.push_back(&entry);
    if (!entries) continue;
    for (QString up = entry.parentPath(); !up.isEmpty(); up = entryParentPath(up)) {
      if (taken.contains(up)) break;
      const ArchiveEntry* folder = index_->entry(up);
      if (!folder) break;
      taken.insert(up);
      if (mayDiffer(*folder)) looked.push_back(folder);
    }
  }
  if (looked.empty()) return;
  // A folder before what it holds.
  std::stable_sort(looked.begin(), looked.end(), [&](const ArchiveEntry* a, const ArchiveEntry* b) {
    return depth(a->path) < depth(b->path);
  });

  for (const ArchiveEntry* entry : looked) {
    const QString wanted = pathOf(*entry);
    QString target;
    try {
      target = SF::contained(folder, wanted);
    } catch (const ArchiveError&) {
      continue;  // a link on the way: nothing is moved through it
    }
    if (SF::existsNoFollow(target)) continue;
    const QString parent = entryParentPath(wanted);
    bool found = false;
    for (const QString& form : formsOf(*entry)) {
      // Where the reader put it, or there inside the folder above once that
      // got its own name.
      QStringList places{form};
      if (!parent.isEmpty()) places.append(parent + QLatin1Char('/') + lastOf(form));
      for (const QString& place : places) {
        QString source;
        try {
          source = SF::contained(folder, place);
        } catch (const ArchiveError&) {
          continue;
        }
        if (source == target || !SF::existsNoFollow(source)) continue;
        SF::makeFolders(SF::parentOf(target));
        moveItem(source, target);
        found = true;
        break;
      }
      if (found) break;
    }
    if (found || !strict || entry->synthesized || (ascii(wanted) && !entry->nameNotAsStored)) continue;
    // unar leaves a Mac's resource forks out (it keeps no forks).
    if (reader.id() == EngineID::unar && isMacJunkPath(entry->path)) continue;
    throw ArchiveError::unsupported(reader.info().name + QStringLiteral(" did not write “") +
                                    NativeNames::shown(wanted) +
                                    QStringLiteral("” under the name the archive lists."));
  }
}

void WrittenNames::removeInvented(const QString& folder, const Engine& reader) const {
  if (ref_.format != ArchiveFormat::zip || !ref_.volumes.isEmpty()) return;
  const QString invented = WholeListing::inventedName(reader.id(), ref_.url);
  if (invented.isEmpty() || index_->entry(invented)) return;
  const QString path = folder + QLatin1Char('/') + invented;
  if (!SF::isRegularFile(path)) return;
  const std::optional<ZipWholeness::Directory> directory = ZipWholeness::check(ref_.url);
  if (directory && directory->emptyNames > 0) SF::removeIgnoringErrors(path);
}

}  // namespace tarnwell
