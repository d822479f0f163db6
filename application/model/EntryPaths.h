#pragma once

#include <QString>
#include <optional>

namespace tarnwell {

// The normal form of an entry path: "/"-separated components, "\" read as
// "/", leading "./" dropped, no empty or "." component, no leading or
// trailing "/". ".." components pass through unchanged: the code that
// unpacks refuses them (never resolve them here). None when nothing is left.
// A name in normal form already comes back as it is, sharing its text.
std::optional<QString> normalizeEntryPath(const QString& raw);

// The text before the last "/", or "" (the top level).
QString entryParentPath(const QString& path);

// True when a component of the path is ".." (it would lead out of the
// folder it is joined to).
bool hasParentComponent(const QString& path);

// Mac extras: a component "__MACOSX" or ".DS_Store", or one that begins "._".
bool isMacJunkPath(const QString& path);

// True when the item's own name is a Mac extra.
bool isMacJunkName(const QString& name);

// Removes the Mac extras below a folder, deepest first. Never follows a
// symbolic link; errors are ignored.
void removeMacJunk(const QString& folder);

}  // namespace tarnwell
