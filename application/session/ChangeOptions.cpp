/*
 * Reads how an archive's files are stored and turns that into the options for writing a change, so
 * of() feeds forChange().
 */
#include "session/ChangeOptions.h"

#include "formats/zip/ZipDirectory.h"

namespace tarnwell::ChangeOptions {

using F = ArchiveFormat;

Stored of(const ArchiveRef& ref) {
  Stored stored;
  if (ref.format != F::zip || !ref.volumes.isEmpty()) return stored;
  if (const std::optional<ZipDirectory::Methods> m = ZipDirectory::methods(ref.url)) {
    // A ZIP where neither flag is set counts as compressed, so forChange() picks level 0 only when
    // stored files were seen and no compressed ones.
    stored.compressed = m->compressed || !m->stored;
    if (m->zipCrypto && !m->aes && !m->strong) stored.encryption = Prefs::ZipEncryption::zipCrypto;
    if (m->aes && !m->zipCrypto && !m->strong) stored.encryption = Prefs::ZipEncryption::aes256;
  }
  return stored;
}

int defaultLevel(ArchiveFormat format) {
  return format == F::tbz2 || format == F::bz2 ? 9 : 6;
}

CreateOptions forChange(CreateOptions options, ArchiveFormat format, const Stored& stored) {
  options.level = stored.compressed ? defaultLevel(format) : 0;
  if (stored.encryption) options.zipEncryption = *stored.encryption;
  return options;
}

}  // namespace tarnwell::ChangeOptions
