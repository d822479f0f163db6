#pragma once

#include <QString>

namespace tarnwell {

// The process converts file and entry names through LC_CTYPE (libarchive does,
// and so does Qt's file-name codec), so every program starts with a UTF-8 one.
// Keeps the environment's own LC_CTYPE when it already is UTF-8.
// Also pins the local time zone to /etc/localtime when TZ is unset: without
// it glibc looks at that file again on every date conversion, which made
// listing a large archive several times slower.
void useUtf8Ctype();

// The locale the command-line tools run under: English messages and month
// names, UTF-8 names. "en_US.UTF-8" where this machine has it, else
// "C.UTF-8" (always present on Debian).
QString toolLocale();

}  // namespace tarnwell
