#pragma once

#include <QString>
#include <QStringList>
#include <optional>

#include "platform/FinderRequest.h"

namespace tarnwell {

// What a chosen menu item does. Command items become a FinderRequest for the
// selection as it is when the item is chosen; licence links are opened here.

// The verb of a command tag (1 to 7, 100 to 106); none for any other tag.
std::optional<QString> verbForTag(int tag);

// The request of a command tag for `selection` (absolute paths, in the
// selection's order): "paths" the whole selection, "name" its suggested
// name, and for 100 to 106 the verb "add" with the row's format id. None for
// an empty selection or a tag outside the table.
std::optional<FinderRequest> requestForTag(int tag, const QStringList& selection);

// Opens licence link `tag` (0 to 6) in the default web browser through
// xdg-open, started directly in a session of its own. A tag outside 0 to 6,
// or an address that does not form a URL, does nothing. Returns false only
// when xdg-open could not be started.
bool openLink(int tag);

}  // namespace tarnwell
