/*
 * Sets the process up with a UTF-8 character type and picks the locale name for command-line
 * tools.
 */
#include "platform/Utf8Locale.h"

#include <langinfo.h>
#include <locale.h>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>

namespace tarnwell {

void useUtf8Ctype() {
  if (!std::getenv("TZ")) {
    ::setenv("TZ", ":/etc/localtime", 1);
    ::tzset();
  }
  const char* current = std::setlocale(LC_CTYPE, "");
  // The codeset is that of the locale just set, so this check must follow setlocale().
  if (current && std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0) return;
  if (!std::setlocale(LC_CTYPE, "C.UTF-8")) std::setlocale(LC_CTYPE, "en_US.UTF-8");
  // Children and Qt read the environment, so say the same there.
  ::setenv("LC_CTYPE", "C.UTF-8", 1);
}

QString toolLocale() {
  static QString chosen;
  static std::once_flag once;
  std::call_once(once, [] {
    // Created only to learn whether the locale is installed, then freed; the answer is kept for
    // later calls.
    locale_t probe = newlocale(LC_ALL_MASK, "en_US.UTF-8", locale_t(0));
    if (probe) {
      freelocale(probe);
      chosen = QStringLiteral("en_US.UTF-8");
    } else {
      chosen = QStringLiteral("C.UTF-8");
    }
  });
  return chosen;
}

}  // namespace tarnwell
