#pragma once

#include <sys/mount.h>

#include <QDir>
#include <QFile>
#include <QString>

namespace tarnwell::test {

// A small RAM volume of the test's own, unmounted when the object goes.
// Mounting needs root (or the right to mount); mounted() tells.
class SmallVolume {
public:
  SmallVolume(const QString& path, const char* options) : path_(path) {
    QDir().mkpath(path);
    mounted_ = ::mount("tarnwell-test", QFile::encodeName(path).constData(), "tmpfs", MS_NOSUID | MS_NODEV,
                       options) == 0;
  }
  ~SmallVolume() {
    if (mounted_) ::umount2(QFile::encodeName(path_).constData(), MNT_DETACH);
  }
  SmallVolume(const SmallVolume&) = delete;
  SmallVolume& operator=(const SmallVolume&) = delete;
  bool mounted() const { return mounted_; }

private:
  QString path_;
  bool mounted_ = false;
};

}  // namespace tarnwell::test
