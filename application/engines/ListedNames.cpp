/*
 * Plain substring tests let a well-formed name through unchanged; a name that fails one gets
 * whatever normalizeEntryPath answers.
 */
#include "engines/ListedNames.h"

#include "model/EntryPaths.h"

namespace tarnwell {

std::optional<QString> normalizeListedName(const QString& name) {
  // A ".." component is not looked for: "a/../b" passes and comes back as it is.
  const bool normal = !name.isEmpty() && !name.contains(QLatin1Char('\\')) &&
                      !name.startsWith(QLatin1Char('/')) && !name.endsWith(QLatin1Char('/')) &&
                      !name.contains(QLatin1String("//")) && name != QLatin1String(".") &&
                      !name.startsWith(QLatin1String("./")) && !name.endsWith(QLatin1String("/.")) &&
                      !name.contains(QLatin1String("/./"));
  if (normal) return name;
  return normalizeEntryPath(name);
}

}  // namespace tarnwell
