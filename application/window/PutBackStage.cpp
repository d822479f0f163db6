#include "window/PutBackStage.h"

#include <unistd.h>
#include <QFile>
#include <QFileInfo>
#include <cerrno>

#include "model/FileMoves.h"
#include "model/FileSystemError.h"
#include "model/NativeNames.h"
#include "model/WorkFolders.h"
#include "session/SessionFiles.h"

namespace tarnwell {

PutBackStage::PutBackStage(std::vector<ChangedItem> items) : items_(std::move(items)) {
  int n = 0;
  try {
    for (ChangedItem& item : items_) {
      const QString name = SessionFiles::lastComponent(item.opened.path);
      if (QFileInfo(item.opened.url).fileName() == name) continue;
      if (!folder_) folder_ = makeWorkFolder(QStringLiteral("putback"));
      // One folder per stand-in: two entries may have come to share a name.
      const QString place = *folder_ + QLatin1Char('/') + QString::number(++n);
      SessionFiles::makeFolders(place);
      const QString standIn = place + QLatin1Char('/') + name;
      if (::link(NativeNames::encode(item.opened.url).constData(), NativeNames::encode(standIn).constData()) != 0)
        copyItem(item.opened.url, standIn);
      item.opened.url = standIn;
    }
  } catch (...) {
    if (folder_) SessionFiles::removeQuietly(*folder_);
    throw;
  }
}

}  // namespace tarnwell
