/*
 * Checks archives from outside with unzip, works out where a list's rows lie from two window
 * pictures, and catches the file that the program hands to another application. For the last,
 * makeNotingEditor writes a script, makes it the default text editor and returns the path where
 * the script will note its argument. openInEditor then presses the keys and waits for that path to
 * appear, so the editor has to be set up first.
 */
#include "RealDisplay.h"

#include <QFile>
#include <QStandardPaths>

namespace tarnwell::test {

QStringList zipNames(const QString& zip) {
  QProcess p;
  p.start(QStringLiteral("unzip"), {"-Z1", zip});
  // The message comes back as the only name, so a comparison in a test fails and shows the reason.
  if (!p.waitForFinished(30000)) return {"unzip did not finish"};
  QStringList names = QString::fromUtf8(p.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
  names.sort();
  return names;
}

QByteArray zipEntry(const QString& zip, const QString& name) {
  QProcess p;
  p.start(QStringLiteral("unzip"), {"-p", zip, name});
  if (!p.waitForFinished(30000)) return "unzip did not finish";
  return p.readAllStandardOutput();
}

Rows rowsBetween(const QImage& firstSelected, const QImage& lastSelected) {
  Rows rows;
  if (firstSelected.isNull() || firstSelected.size() != lastSelected.size()) return rows;
  // The lines where the two differ over a wide stretch: the two highlights.
  QList<int> lines;
  QMap<int, int> leftOf;  // line → its first differing pixel
  for (int y = 0; y < firstSelected.height(); ++y) {
    int differing = 0;
    int left = -1;
    for (int x = 0; x < firstSelected.width(); ++x)
      if (firstSelected.pixel(x, y) != lastSelected.pixel(x, y)) {
        ++differing;
        if (left < 0) left = x;
      }
    // In a picture 900 pixels wide a line counts from 301 differing pixels.
    if (differing > firstSelected.width() / 3) {
      lines << y;
      leftOf[y] = left;
    }
  }
  // The runs of such lines; the highlights are the tallest, as tall as
  // each other (a changed status text or button is a thinner run).
  QList<std::pair<int, int>> runs;  // first line, height
  for (int y : lines) {
    if (!runs.isEmpty() && runs.last().first + runs.last().second == y)
      ++runs.last().second;
    else
      runs.append({y, 1});
  }
  for (const auto& [top, height] : runs)
    if (height > rows.height) rows.height = height;
  // The first run of the greatest height is the first row's: from (60, 20), (160, 20) and (400, 6)
  // come top 60 and height 20.
  for (const auto& [top, height] : runs)
    if (height == rows.height) {
      rows.top = top;
      for (int y = top; y < top + height; ++y)
        if (rows.left < 0 || leftOf[y] < rows.left) rows.left = leftOf[y];
      break;
    }
  return rows;
}

bool haveXTools() {
  // zip is looked for at this fixed path because RealWindow runs it from there.
  return PrivateXServer::toolsInstalled() && !QStandardPaths::findExecutable("xdotool").isEmpty() &&
         QFileInfo::exists("/usr/bin/zip") && !QStandardPaths::findExecutable("unzip").isEmpty();
}

void makeDefaultTextEditor(const QString& program) {
  const QString apps = qEnvironmentVariable("XDG_DATA_HOME") + "/applications";
  test::writeFile(apps + "/tarnwell-test-editor.desktop",
                  QStringLiteral("[Desktop Entry]\nType=Application\nName=Test Editor\nExec=%1 %f\n"
                                 "MimeType=text/plain;\n")
                      .arg(program)
                      .toUtf8());
  test::writeFile(qEnvironmentVariable("XDG_CONFIG_HOME") + "/mimeapps.list",
                  "[Default Applications]\ntext/plain=tarnwell-test-editor.desktop;\n");
}

QString makeNotingEditor(test::TempDir& dir) {
  const QString given = dir.file("given.txt");
  const QString editor = dir.file("editor.sh");
  // The script writes to a .part file and renames it, so the noted path is complete as soon as it
  // exists.
  test::writeFile(
      editor,
      QStringLiteral("#!/bin/sh\nprintf '%s' \"$1\" > '%1.part' && mv '%1.part' '%1'\n").arg(given).toUtf8());
  QFile::setPermissions(editor, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  makeDefaultTextEditor(editor);
  return given;
}

QString openInEditor(RealWindow& w, const QString& given) {
  w.x().xdotool({"key", "--clearmodifiers", "n"});
  w.x().xdotool({"key", "--clearmodifiers", "Return"});
  // Only existence is tested, so a note left from an earlier opening would end the wait at once.
  if (!waitFor([&] { return QFileInfo::exists(given); }, 30000)) return {};
  return QString::fromUtf8(test::readFile(given));
}

bool aloneAgain(RealWindow& w) {
  // xdotool prints one window per line, so a second visible window makes the text differ from the
  // single id.
  return waitFor(
             [&] {
               return w.x()
                          .xdotool({"search", "--onlyvisible", "--pid", QString::number(w.app().pid())})
                          .value_or(QString()) == w.window;
             },
             30000) &&
         w.x().focus(w.window);
}

}  // namespace tarnwell::test
