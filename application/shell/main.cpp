// The tarnwell program. For now it knows one mode: "--selftest FOLDER".
#include <QCoreApplication>
#include <QFile>
#include <QStringList>
#include <cstdio>

#include "model/Prefs.h"
#include "platform/Utf8Locale.h"
#include "selftest/SelfTest.h"

int main(int argc, char** argv) {
  tarnwell::useUtf8Ctype();
  tarnwell::carryOverOldSettings();

  QStringList args;
  for (int i = 0; i < argc; ++i) args << QFile::decodeName(argv[i]);
  // The first exact "--selftest" decides; as the last argument it is ignored.
  const qsizetype at = args.indexOf(QStringLiteral("--selftest"));
  if (at >= 0 && at + 1 < args.size()) {
    QCoreApplication app(argc, argv);
    return tarnwell::runSelfTest(args.at(at + 1), app);
  }
  std::fputs(
      "tarnwell: the archive window is not built yet; \"tarnwell --selftest FOLDER\" runs the self-test.\n",
      stdout);
  return 0;
}
