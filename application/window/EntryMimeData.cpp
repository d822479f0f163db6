/*
 * Offers dragged rows in two forms: the constructor stores the private type's bytes at once, while
 * formats() merely announces the uri-list and retrieveData() makes it at the first request.
 * written_ keeps that answer for later requests.
 */
#include "window/EntryMimeData.h"

#include "window/ArchiveWindowController.h"
#include "window/DropRules.h"

namespace tarnwell {

namespace {

// A count, not a flag: nested scopes on one thread stay active until the outermost ends, and other
// threads see their own count.
thread_local int dragWrites = 0;

const QString uriList = QStringLiteral("text/uri-list");

}  // namespace

QString EntryMimeData::entryType() {
  return QStringLiteral("application/x-com.orbelinworks.tarnwell.entry");
}

EntryMimeData::EntryMimeData(ArchiveWindowController* source, QStringList paths, bool offerFiles)
    : source_(source), paths_(std::move(paths)), offerFiles_(offerFiles) {
  // Window number 0 stands for no source.
  setData(entryType(), DropRules::encodeRows(source ? source->windowID() : 0, paths_));
}

QStringList EntryMimeData::formats() const {
  QStringList list{entryType()};
  if (offerFiles_) list << uriList;
  return list;
}

bool EntryMimeData::hasFormat(const QString& mimeType) const {
  return formats().contains(mimeType);
}

QVariant EntryMimeData::retrieveData(const QString& mimeType, QMetaType type) const {
  if (mimeType != uriList) return QMimeData::retrieveData(mimeType, type);
  if (!offerFiles_) return {};
  if (!written_) {
    // A target that asks again while the copies are being made gets
    // nothing this time.
    if (writing_ || !source_) return {};
    writing_ = true;
    const QStringList files = source_->writeDragOut(paths_);
    writing_ = false;
    QList<QUrl> urls;
    for (const QString& file : files) urls << QUrl::fromLocalFile(file);
    // An empty list is kept too, so a write that gave no files is not tried again.
    written_ = urls;
  }
  if (written_->isEmpty()) return {};
  QVariantList list;
  for (const QUrl& url : *written_) list << url;
  return list;
}

DragWriteScope::DragWriteScope() {
  ++dragWrites;
}

DragWriteScope::~DragWriteScope() {
  --dragWrites;
}

bool DragWriteScope::active() {
  return dragWrites > 0;
}

}  // namespace tarnwell
