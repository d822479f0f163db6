#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <optional>

namespace tarnwell {

// The one-way message from the file-manager menu to the application: a JSON
// object with "verb" (the command), "paths" (every selected item, in the
// selection's order), "name" (the base name the menu showed) and, only with
// the verb "add", "format" (an archive format's stored id).
struct FinderRequest {
  QString verb;
  QStringList paths;
  QString name;
  std::optional<QString> format;

  // Compact UTF-8 JSON; "format" is written only with the verb "add".
  QByteArray toJson() const;
  // Any standard JSON object with "verb" as text and "paths" as an array of
  // texts; none for anything else. A "name" or "format" that is missing or
  // not text is left empty / none.
  static std::optional<FinderRequest> fromJson(const QByteArray& bytes);

  bool operator==(const FinderRequest&) const = default;
};

}  // namespace tarnwell
