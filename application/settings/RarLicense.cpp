/*
 * Finds RARLAB's licence texts on the user's disk and shows them in a window, or opens the licence
 * web page when the folder has none. find() asks files() about each candidate folder in turn.
 * show() lists its folder afresh, so files that went away since find() lead to the web page and
 * not to an empty window. The window is kept in licenseWindow, which show() replaces and window()
 * reads.
 */
#include "settings/RarLicense.h"

#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QScreen>
#include <QStringDecoder>
#include <QTextBrowser>
#include <QTextCursor>
#include <QUrl>

#include "engines/RarEngine.h"
#include "platform/DesktopServices.h"
#include "platform/PlatformText.h"

namespace tarnwell::RarLicense {

namespace {

// Becomes null by itself when the window is deleted, so show() and window() never meet a dangling
// pointer.
QPointer<QTextBrowser> licenseWindow;

}  // namespace

QStringList files(const QString& folder) {
  QStringList found;
  for (const char* name : {"license.txt", "acknow.txt"}) {
    const QFileInfo file(folder + QLatin1Char('/') + QLatin1String(name));
    // A folder of that name or an unreadable file is passed over; a missing folder gives an empty
    // list.
    if (file.isFile() && file.isReadable()) found << file.absoluteFilePath();
  }
  return found;
}

std::optional<Source> find(const std::optional<QString>& customRarLocation, const QString& rarDocFolder,
                           const QString& unrarDocFolder) {
  // A rar folder without licence files falls through to the packages, just as no rar folder does.
  if (const std::optional<QString> folder = RarEngine::rarFolder(customRarLocation);
      folder && !files(*folder).isEmpty())
    return Source{*folder, QStringLiteral("RARLAB License (from your rar folder)")};
  if (!files(rarDocFolder).isEmpty())
    return Source{rarDocFolder, QStringLiteral("RARLAB License (from the rar package)")};
  if (!files(unrarDocFolder).isEmpty())
    return Source{unrarDocFolder, QStringLiteral("RARLAB License (from the unrar package)")};
  return std::nullopt;
}

std::optional<Source> find(const std::optional<QString>& customRarLocation) {
  return find(customRarLocation, platformText::rarPackageDocFolder(), platformText::unrarPackageDocFolder());
}

QString readText(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  const QByteArray bytes = file.readAll();
  QStringDecoder utf8(QStringDecoder::Utf8);
  // Storing the result as a QString runs the decoding, which must happen before hasError() can
  // tell anything.
  QString text = utf8.decode(bytes);
  if (!utf8.hasError()) return text;
  // Latin 1 has a character for every byte, so this cannot fail: a lone byte E9, invalid as UTF-8,
  // becomes é.
  return QString::fromLatin1(bytes);
}

void show(const QString& folder) {
  const QStringList found = files(folder);
  if (found.isEmpty()) {
    DesktopServices::shared().openLink(QUrl(platformText::rarLicenseAddress()));
    return;
  }
  // Closing merely hides the window, because WA_DeleteOnClose is off, so it has to be deleted as
  // well.
  if (licenseWindow) {
    licenseWindow->close();
    licenseWindow->deleteLater();
  }
  auto* view = new QTextBrowser;
  view->setAttribute(Qt::WA_DeleteOnClose, false);
  view->setWindowTitle(QStringLiteral("RARLAB License — rar and unrar"));
  view->setReadOnly(true);
  view->setOpenLinks(false);
  view->document()->setDocumentMargin(14);

  QTextCharFormat heading;
  QFont headingFont = view->font();
  headingFont.setBold(true);
  heading.setFont(headingFont);
  QTextCharFormat body;
  QFont mono(QStringLiteral("monospace"));
  mono.setStyleHint(QFont::Monospace);
  mono.setPointSizeF(view->font().pointSizeF() - 1);
  body.setFont(mono);

  QTextCursor cursor(view->document());
  const QString address = QString(platformText::rarLicenseAddress()).remove(QStringLiteral("https://"));
  // insertText() takes plain text, so angle brackets in a licence are shown and not read as
  // markup.
  cursor.insertText(
      QStringLiteral("RARLAB’s license for rar and unrar (from ") + folder + QStringLiteral(").\n") +
          QStringLiteral("rar and unrar are not open source and are not under the GPL or LGPL. Tarnwell does "
                         "not include them; you installed them yourself and their license is between you and "
                         "RARLAB: rar is shareware (a license must be bought after the trial), unrar is "
                         "freeware. Online: ") +
          address + QStringLiteral("\n\n"),
      heading);
  for (const QString& path : found) {
    cursor.insertText(QStringLiteral("—— ") + QFileInfo(path).fileName() + QStringLiteral(" ——\n"), heading);
    cursor.insertText(readText(path) + QStringLiteral("\n\n"), body);
  }
  view->moveCursor(QTextCursor::Start);
  view->resize(680, 620);
  // Needs the size set above: on a free area of 1920 × 1040 at the origin, the centres (959, 519)
  // and (339, 309) put the corner at (620, 210).
  if (QScreen* screen = view->screen())
    view->move(screen->availableGeometry().center() - view->rect().center());
  licenseWindow = view;
  view->show();
  view->raise();
  view->activateWindow();
}

QWidget* window() {
  return licenseWindow;
}

}  // namespace tarnwell::RarLicense
