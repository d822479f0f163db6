#include "shell/Credits.h"

#include <QGuiApplication>
#include <QPalette>
#include <QTextCursor>
#include <QTextDocument>

#include "platform/PlatformText.h"
#include "shell/AppInfo.h"
#include "shell/HelpMenus.h"

namespace tarnwell::Credits {

namespace {

// The fonts and paragraph of one text. Sizes are the base font's size
// scaled, so that the texts follow the desktop's font setting.
struct Style {
  QTextCharFormat title;
  QTextCharFormat heading;
  QTextCharFormat body;
  QTextBlockFormat paragraph;
};

QTextCharFormat runFormat(const QFont& base, double scale, bool bold) {
  QFont font = base;
  // A font set in pixels reports a point size of -1, so 10 points stand in for it. With an 11
  // point base, the scale 13/11 gives 13 points.
  font.setPointSizeF(base.pointSizeF() > 0 ? base.pointSizeF() * scale : 10.0 * scale);
  font.setBold(bold);
  QTextCharFormat format;
  format.setFont(font);
  return format;
}

// Sizes relative to the credits' body size: 13/11/11 for the credits, 15/13/12
// for the help page, as points of the original design.
Style creditsStyle(const QFont& base, bool centred) {
  Style s;
  s.title = runFormat(base, 13.0 / 11.0, true);
  s.heading = runFormat(base, 1.0, true);
  s.body = runFormat(base, 1.0, false);
  s.paragraph.setBottomMargin(4);
  s.paragraph.setAlignment(centred ? Qt::AlignHCenter : Qt::AlignLeft);
  return s;
}

Style helpStyle(const QFont& base) {
  Style s;
  s.title = runFormat(base, 15.0 / 11.0, true);
  s.heading = runFormat(base, 13.0 / 11.0, true);
  s.body = runFormat(base, 12.0 / 11.0, false);
  s.paragraph.setBottomMargin(5);
  s.paragraph.setAlignment(Qt::AlignLeft);
  return s;
}

// Writes runs at the end of a document; a "\n" in a run starts a new
// paragraph in the text's paragraph style.
class Writer {
public:
  // A new document already holds one empty paragraph that no insertBlock made, so it gets its
  // format here. The style is kept by reference and must outlive the writer.
  Writer(QTextDocument& document, const Style& style) : cursor_(&document), style_(style) {
    cursor_.movePosition(QTextCursor::End);
    cursor_.setBlockFormat(style_.paragraph);
  }

  void text(const QString& text, const QTextCharFormat& format) {
    const QStringList lines = text.split('\n');
    // A break opens a paragraph between two pieces, so "A\n" splits into "A" and "": it writes A
    // and leaves the cursor in a new empty paragraph, where the next run goes on.
    for (qsizetype i = 0; i < lines.size(); ++i) {
      if (i > 0) cursor_.insertBlock(style_.paragraph, format);
      if (!lines.at(i).isEmpty()) cursor_.insertText(lines.at(i), format);
    }
  }
  void body(const QString& t) { text(t, style_.body); }
  void link(const QString& address) { appendLink(cursor_, address, style_.body); }
  // A heading on a line of its own after an empty line.
  void heading(const QString& t) { text('\n' + t + '\n', style_.heading); }
  void section(const platformText::TextSection& s) {
    heading(s.heading);
    body(s.body + '\n');
  }
  void parts(const QList<Part>& list) { appendPartList(cursor_, list, style_.paragraph, style_.body); }
  // Without a joiner every link gets the bullet and a line of its own. With one, all share a line:
  // two links and " · " give "A: url · B: url", and only the last adds the break.
  void links(const QList<platformText::LinkLine>& list, const QString& bullet, const QString& joiner) {
    for (qsizetype i = 0; i < list.size(); ++i) {
      body((i == 0 || joiner.isEmpty() ? bullet : joiner) + list.at(i).label + QStringLiteral(": "));
      link(list.at(i).url);
      if (joiner.isEmpty() || i + 1 == list.size()) body(QStringLiteral("\n"));
    }
  }

private:
  QTextCursor cursor_;
  const Style& style_;
};

std::unique_ptr<QTextDocument> newDocument(const QFont& base) {
  auto document = std::make_unique<QTextDocument>();
  document->setDefaultFont(base);
  // The document is filled by many small insertions, which would otherwise each be recorded for
  // undo.
  document->setUndoRedoEnabled(false);
  return document;
}

QString disclaimer() {
  return QStringLiteral(
      "Tarnwell is beta software. It may have errors, crash, or damage or lose files and archives. It is "
      "provided as is, without warranty of any kind, express or implied, including the warranties of "
      "merchantability and fitness for a particular purpose. Keep copies of the archives and files you care "
      "about; you use Tarnwell at your own risk. The author is not liable for any loss or damage that comes "
      "from using it.");
}

QList<Part> asParts(const QList<platformText::CreditRow>& rows) {
  QList<Part> parts;
  for (const platformText::CreditRow& row : rows) parts << Part{row.name, row.use, row.url};
  return parts;
}

}  // namespace

// The text builders read these values from their argument and not from AppInfo, so a caller can
// have the documents made with other values.
Inputs Inputs::standard() {
  return {AppInfo::appVersion(), AppInfo::appBuild(), AppInfo::siteURL(), AppInfo::copyrightLine(),
          QGuiApplication::font()};
}

QString tagline() {
  return QStringLiteral(
      "Archive packer and unpacker; Old school, a plain list, every file draggable in and out");
}

QString creditsWindowTitle(const QString& version, const QString& build) {
  return AppInfo::appDisplayName() + ' ' + version + QStringLiteral(" (build ") + build +
         QStringLiteral(") — Credits, Licenses & Disclaimer");
}

QString helpWindowTitle(const QString& version, const QString& build) {
  return AppInfo::appDisplayName() + ' ' + version + QStringLiteral(" (build ") + build +
         QStringLiteral(") — Help");
}

void appendLink(QTextCursor& cursor, const QString& address, const QTextCharFormat& font) {
  // An address that does not parse strictly or has no scheme, such as "tarnwell.example", is
  // written as plain text, since a link without a scheme would be relative.
  const QUrl url(address, QUrl::StrictMode);
  if (!url.isValid() || url.scheme().isEmpty() || url.isRelative()) {
    cursor.insertText(address, font);
    return;
  }
  // Works on a copy, so the caller's format stays free of the anchor and the text after the link
  // is not part of it.
  QTextCharFormat link = font;
  link.setAnchor(true);
  // Only the target is encoded; the reader sees the address as it was given.
  link.setAnchorHref(url.toString(QUrl::FullyEncoded));
  link.setForeground(QGuiApplication::palette().brush(QPalette::Link));
  link.setFontUnderline(true);
  cursor.insertText(address, link);
}

// Each part becomes a line "• name: use — url". The paragraph opened after the last one leaves the
// cursor on an empty line for whatever follows.
void appendPartList(QTextCursor& cursor, const QList<Part>& parts, const QTextBlockFormat& paragraph,
                    const QTextCharFormat& font) {
  for (const Part& part : parts) {
    cursor.insertText(
        QStringLiteral("• ") + part.name + QStringLiteral(": ") + part.use + QStringLiteral(" — "), font);
    appendLink(cursor, part.url, font);
    cursor.insertBlock(paragraph, font);
  }
}

std::unique_ptr<QTextDocument> creditsText(bool aboutPanel, const Inputs& inputs) {
  auto document = newDocument(inputs.baseFont);
  const Style style = creditsStyle(inputs.baseFont, aboutPanel);
  Writer w(*document, style);
  // The about panel's text leaves the version line out and is centred; the full credits are
  // aligned left.
  if (!aboutPanel)
    w.text(inputs.version + QStringLiteral(" (build ") + inputs.build + QStringLiteral(")\n"), style.title);
  w.body(tagline() + '\n');
  w.body(QStringLiteral("Website: "));
  w.link(inputs.site.toString());
  w.body(QStringLiteral("\n"));
  // The short form ends here, with a pointer to the full text in place of the disclaimer and
  // licenses.
  if (aboutPanel) {
    w.body(
        QStringLiteral("\nBeta: provided as is, without warranty. Help ▸ Credits, Licenses & Disclaimer has "
                       "the details, the "
                       "licenses and the links.\n"));
    return document;
  }
  w.section({QStringLiteral("Beta"), disclaimer()});
  w.section(platformText::creditsAffiliation());

  w.section(platformText::creditsFrameworks());
  w.parts(asParts(platformText::creditsFrameworkRows(inputs.site.host())));

  w.heading(QStringLiteral("Open source"));
  w.parts(asParts(platformText::creditsOpenSourceRows()));

  w.section(platformText::creditsSevenZip());
  // These links share one line; the optional tools' links further down get a bulleted line each.
  w.links(platformText::creditsSevenZipLinks(), QString(), QStringLiteral(" · "));

  w.section(platformText::creditsOptionalTools());
  for (const QString& bullet : platformText::creditsOptionalToolBullets())
    w.body(QStringLiteral("• ") + bullet + '\n');
  w.body(platformText::creditsNothingBundled() + '\n');
  w.links(platformText::creditsOptionalToolLinks(), QStringLiteral("• "), QString());

  w.section(platformText::creditsOtherNames());
  if (!inputs.copyright.isEmpty()) w.body('\n' + inputs.copyright + '\n');
  return document;
}

std::unique_ptr<QTextDocument> helpText(const HelpMenus& menus, const Inputs& inputs) {
  auto document = newDocument(inputs.baseFont);
  const Style style = helpStyle(inputs.baseFont);
  Writer w(*document, style);
  w.text(inputs.version + QStringLiteral(" (build ") + inputs.build + QStringLiteral(")\n"), style.title);
  w.body(tagline() + '\n');
  // The help sections ask for menu places and keys through these two functions, so the wording
  // follows what `menus` reports. Both hold it by reference and must not be kept beyond this call.
  const auto menu = [&menus](const QString& command) { return menus.menu(command); };
  const auto keys = [&menus](const QString& command) { return menus.keys(command); };
  for (const platformText::TextSection& section :
       platformText::helpSections(menu, keys, menus.keyboardLine()))
    w.section(section);
  // The last section ended with a break, so the one in front sets the disclaimer apart by an empty
  // line.
  w.body('\n' + disclaimer() + '\n');
  return document;
}

}  // namespace tarnwell::Credits
