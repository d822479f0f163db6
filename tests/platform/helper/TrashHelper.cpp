// Moves the file named on the command line to the trash through the real
// desktop, in a process of its own, so that the test chooses the folders
// GIO reads once per process. Prints the reason and exits 1 on failure.
#include <QCoreApplication>
#include <cstdio>

#include "platform/DesktopServices.h"

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  if (argc != 2) return 2;
  const std::optional<QString> reason =
      tarnwell::DesktopServices::shared().moveToTrash(QString::fromLocal8Bit(argv[1]));
  if (!reason) return 0;
  std::fprintf(stderr, "%s\n", reason->toLocal8Bit().constData());
  return 1;
}
