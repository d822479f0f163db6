#pragma once

#include <QString>
#include <QStringList>

class QWidget;

namespace tarnwell {

// Access keys (the underlined letter that Alt+letter reaches) for the
// buttons, tabs, boxes and items of one window or menu, none twice. Plain.
namespace accessKeys {

// Each title with an access key marked ("&" before it; an "&" of the title
// itself doubled): the first letter of one of its words that is neither
// taken by an earlier title nor in `taken`, else the first such letter
// anywhere in it, else none. Letters compare without case.
QStringList assign(const QStringList& titles, const QString& taken = {});

// The title with `key` marked: at the first word that begins with it, else
// where it first appears (either case); the title unmarked when it has no
// such letter. An "&" of the title itself is doubled.
QString markAt(const QString& title, QChar key);

// The letter a marked text gives Alt (lower case), or a null QChar.
QChar keyOf(const QString& markedText);

// A title with its access key mark taken out ("&&" back to "&").
QString plain(const QString& markedText);

// Gives the buttons, check boxes, radio buttons and labelled fields of
// `window` that have none an access key that no other of them, nor
// `taken`, uses (the menu bar's letters go in `taken`): the buttons of its
// button box first, then the others in the order Tab visits them. The
// letters the window already had stay.
void assignWithin(QWidget* window, const QString& taken = {});

}  // namespace accessKeys
}  // namespace tarnwell
