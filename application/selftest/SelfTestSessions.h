#pragma once

#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

#include "engines/Engine.h"
#include "model/ArchiveFormat.h"
#include "model/CreateOptions.h"
#include "session/ArchiveSession.h"

namespace tarnwell {

// How the self-test's groups use the archive session: each operation with a
// job of its own.
namespace selftestSessions {

// createArchive with the given writer (none: the settings' writer); returns
// the archive file, or its parts in order.
QStringList make(const QString& at, ArchiveFormat format, const QStringList& items, Engine* engine,
                 const CreateOptions& options);
// A session on an existing archive or a part of a split set, not listed yet.
std::shared_ptr<ArchiveSession> session(const QString& url);
// The same, listed.
std::shared_ptr<ArchiveSession> opened(const QString& url);
void apply(ArchiveSession& session, const EditOp& operation);
// The session's current listing (an empty one before the first).
std::shared_ptr<const FolderIndex> index(const ArchiveSession& session);
// The listing's entry at the path, or none.
std::optional<ArchiveEntry> entry(const ArchiveSession& session, const QString& path);
// Every path of the listing (folders the index adds included), in plain
// string order.
QStringList sortedPaths(const ArchiveSession& session);
bool contains(const ArchiveSession& session, const QString& path);

// The options most groups make archives with: level 6, no password, the
// ZIP encryption, hidden names and hidden-file choice of the settings,
// Mac extras left out, one file.
CreateOptions sampleOptions();

}  // namespace selftestSessions
}  // namespace tarnwell
