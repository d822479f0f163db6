/*
 * Turns a menu item's integer tag into a request built from the selection, or, by a separate
 * numbering, into a licence link handed to xdg-open.
 */
#include "finder-extension/FinderActions.h"

#include <QUrl>

#include "finder-extension/FinderMenu.h"
#include "finder-extension/ProcessStart.h"

namespace tarnwell {

std::optional<QString> verbForTag(int tag) {
  switch (tag) {
    case 1:
      return QStringLiteral("open");
    case 2:
      return QStringLiteral("unpackHere");
    case 3:
      return QStringLiteral("unpackFolder");
    case 4:
      return QStringLiteral("unpackTo");
    case 5:
      return QStringLiteral("compress");
    case 6:
      return QStringLiteral("join");
    case 7:
      return QStringLiteral("credits");
    default:
      break;
  }
  if (tag >= 100 && tag <= 106) return QStringLiteral("add");
  return std::nullopt;
}

std::optional<FinderRequest> requestForTag(int tag, const QStringList& selection) {
  if (selection.isEmpty()) return std::nullopt;
  const std::optional<QString> verb = verbForTag(tag);
  if (!verb) return std::nullopt;
  FinderRequest request;
  request.verb = *verb;
  request.paths = selection;
  request.name = suggestedName(selection);
  // verbForTag has already refused tags above 106, so the row is 0 to 6 (tag 103 takes row 3);
  // at() needs addToFormats to hold all seven.
  if (tag >= 100) request.format = addToFormats().at(tag - 100).id;
  return request;
}

bool openLink(int tag) {
  // Link tags index the list directly, so 1 is the second link here but "open" in verbForTag.
  if (tag < 0 || tag >= licenseLinks().size()) return true;
  const QUrl url(licenseLinks().at(tag).url, QUrl::StrictMode);
  // An address without a scheme can still parse as a valid relative URL, hence the second test.
  if (!url.isValid() || url.scheme().isEmpty()) return true;
  return startDetached(QStringLiteral("xdg-open"), {url.toString(QUrl::FullyEncoded)}, true);
}

}  // namespace tarnwell
