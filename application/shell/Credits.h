#pragma once

#include <QFont>
#include <QList>
#include <QString>
#include <QTextBlockFormat>
#include <QTextCharFormat>
#include <QUrl>
#include <memory>

class QTextCursor;
class QTextDocument;

namespace tarnwell {

class HelpMenus;

// The texts of the credits window, the About panel's credits block and the
// help window, built in code as rich text documents (runs with fonts and
// links, never HTML) from the build's facts. What a text says about this
// platform comes from platform/PlatformText.
namespace Credits {

// One row of a credits list: "• name: use — url".
struct Part {
  QString name;
  QString use;
  QString url;
};

// What the texts take from the build; standard() is this build's.
struct Inputs {
  QString version;
  QString build;
  QUrl site;
  // The line that ends the credits; empty for none.
  QString copyright;
  // The text size of the credits' body; the other sizes follow from it.
  QFont baseFont;

  static Inputs standard();
};

// The tagline shared by the credits, the About panel and the help page.
QString tagline();
// The credits text: the full text of the credits window, or with
// `aboutPanel` the short centred form (tagline, web site, beta note).
std::unique_ptr<QTextDocument> creditsText(bool aboutPanel, const Inputs& inputs = Inputs::standard());
// The help page, its menu paths and keys from `menus`.
std::unique_ptr<QTextDocument> helpText(const HelpMenus& menus, const Inputs& inputs = Inputs::standard());

// Appends one line per row at the cursor: "• ", the name, ": ", the use and
// " — " in `font`, then the address as a link, then a line break.
void appendPartList(QTextCursor& cursor, const QList<Part>& parts, const QTextBlockFormat& paragraph,
                    const QTextCharFormat& font);
// Appends `address` as a link run (its text and its target), or as plain
// text when it is not a URL.
void appendLink(QTextCursor& cursor, const QString& address, const QTextCharFormat& font);

// "Tarnwell 1.0 (build 7) — Credits, Licenses & Disclaimer" and "… — Help":
// the product's name, its version and build.
QString creditsWindowTitle(const QString& version, const QString& build);
QString helpWindowTitle(const QString& version, const QString& build);

}  // namespace Credits

}  // namespace tarnwell
