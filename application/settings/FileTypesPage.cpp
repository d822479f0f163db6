/*
 * Presents the file type choices as a tree of controls and turns user actions into calls of
 * FileTypes::set(). The page keeps no choice of its own: controls() reads the rows, busy state and
 * problem afresh, and each changed() from the model is passed on through announce().
 */
#include "settings/FileTypesPage.h"

#include "platform/PlatformText.h"

namespace tarnwell {

FileTypesPage::FileTypesPage(FileTypes* types, QObject* parent)
    : PageModel(parent), types_(types ? types : new FileTypes(this)) {
  // A model handed in is taken over as a child too, so it is deleted with the page and must not be
  // owned elsewhere.
  types_->setParent(this);
  connect(types_, &FileTypes::changed, this, &FileTypesPage::announce);
}

// The separator carries the dot of each following extension: a and b become ".a .b".
QString FileTypesPage::extensionsText(ArchiveFormat format) {
  return QStringLiteral(".") + format.extensions().join(QStringLiteral(" ."));
}

QStringList FileTypesPage::allIds() const {
  QStringList ids;
  for (const FileTypes::Row& row : types_->rows()) ids << row.id();
  return ids;
}

QList<Control> FileTypesPage::controls() const {
  using C = Control;
  QList<Control> rows;
  for (const FileTypes::Row& row : types_->rows()) {
    const QString current = row.isOurs ? QStringLiteral("Tarnwell")
                                       : QStringLiteral("now: ") +
                                             (row.app ? types_->appName(*row.app) : QStringLiteral("no app"));
    // The key is the prefix "type." followed by the row's id; toggle() relies on exactly this form
    // to find the format again.
    rows << C::row({
        C::toggle(QStringLiteral("type.") + row.id(), QStringLiteral("doc.zipper"), row.format.displayName(),
                  row.isOurs)
            .withWidth(140),
        C::label(extensionsText(row.format), C::secondary).withWidth(150),
        C::label(current, C::secondary),
        C::spacer(),
    });
  }
  QList<Control> buttons{
      C::button(QStringLiteral("useAll"), QStringLiteral("checkmark.circle"),
                QStringLiteral("Use Tarnwell for All")),
      C::button(QStringLiteral("giveAll"), QStringLiteral("arrow.uturn.backward.circle"),
                QStringLiteral("Give All Back")),
      C::spacer(),
  };
  if (types_->isBusy()) buttons << C::spinner();
  QList<Control> page{
      C::label(QStringLiteral("Open these archives with Tarnwell when they are double-clicked"), C::headline,
               QStringLiteral("hand.tap")),
      C::list(rows, 300),
      C::row(buttons).disabledUnless(!types_->isBusy()),
  };
  if (types_->problem()) page << C::label(*types_->problem(), C::small | C::red);
  page << C::note(platformText::fileTypesNote());
  return page;
}

void FileTypesPage::toggle(const QString& key, bool on) {
  if (!key.startsWith(QLatin1String("type."))) return;
  // Drops the five characters of the prefix, so "type.x" gives the id "x".
  types_->set(on, {key.mid(5)});
}

// Passing every id is fine, since set() skips the rows already in the wanted state.
void FileTypesPage::press(const QString& key) {
  if (key == QLatin1String("useAll")) {
    types_->set(true, allIds());
  } else if (key == QLatin1String("giveAll")) {
    types_->set(false, allIds());
  }
}

}  // namespace tarnwell
