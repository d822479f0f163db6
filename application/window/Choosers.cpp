/*
 * Modal choosers for items to add, a folder to extract into and an application to open with. Each
 * asks its answerer, when one is set, and returns that answer without showing a dialog; otherwise
 * it runs a dialog inside a NestedLoop and returns an empty optional when the user cancels. The
 * Add Files chooser is built here on a file system model and a tree, while the folder chooser
 * adapts Qt's own file dialog through showMessageAbove and fitOwnDialog. The answerers and the
 * last Add Files folder are function-local statics, so the whole process shares them.
 */
#include "window/Choosers.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIcon>
#include <QIdentityProxyModel>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QLocale>
#include <QPushButton>
#include <QShortcut>
#include <QStandardPaths>
#include <QStyle>
#include <QTreeView>
#include <QVBoxLayout>
#include <algorithm>

#include "model/Formatters.h"
#include "window/AccessKeys.h"
#include "window/CommandTexts.h"
#include "window/ModalLoops.h"

namespace tarnwell::choosers {

namespace {

// Returned by reference so that the setter can replace the function in place; it is empty until
// then, which the choosers test as false.
std::function<std::optional<QStringList>(const QString&)>& itemsAnswerer() {
  static std::function<std::optional<QStringList>(const QString&)> f;
  return f;
}

std::function<std::optional<QString>(const QString&, const QString&)>& folderAnswerer() {
  static std::function<std::optional<QString>(const QString&, const QString&)> f;
  return f;
}

std::function<std::optional<AppChoice>(const QString&, const QList<DesktopServices::App>&)>& appAnswerer() {
  static std::function<std::optional<AppChoice>(const QString&, const QList<DesktopServices::App>&)> f;
  return f;
}

// Blocks just the parent's window when that is on screen. With no visible parent there is no
// window to attach to, so the whole application is blocked.
int runModal(QDialog& dialog, QWidget* parent) {
  dialog.setWindowModality(parent && parent->isVisible() ? Qt::WindowModal : Qt::ApplicationModal);
  // Lives until exec has returned, so it spans the whole time the dialog runs.
  NestedLoop loop;
  return dialog.exec();
}

// Return or Enter typed in a field runs `go` and goes no further: it does
// not press the dialog's default button.
class ReturnKey final : public QObject {
public:
  ReturnKey(QObject* parent, std::function<void()> go) : QObject(parent), go_(std::move(go)) {}

protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    // Qt sends ShortcutOverride ahead of the key press. Accepting it keeps the key from firing a
    // shortcut, and go_ waits for the press itself, so it runs once per press. Modifiers are not
    // looked at: Ctrl+Return in the field runs go_ too, not the dialog's Ctrl+Return.
    if (event->type() == QEvent::KeyPress || event->type() == QEvent::ShortcutOverride) {
      const int key = static_cast<QKeyEvent*>(event)->key();
      if (key == Qt::Key_Return || key == Qt::Key_Enter) {
        if (event->type() == QEvent::KeyPress) go_();
        event->accept();
        return true;
      }
    }
    return QObject::eventFilter(watched, event);
  }

private:
  std::function<void()> go_;
};

// A size as the archive list writes it ("1 byte", "23 KB"), "--" for a
// folder.
QString listSize(const QFileSystemModel& files, const QModelIndex& index) {
  if (files.isDir(index)) return QStringLiteral("--");
  return byteFormatter().string(files.size(index));
}

// The file system as the Add Files chooser lists it, sizes as the list.
class ChooserFiles final : public QFileSystemModel {
public:
  using QFileSystemModel::QFileSystemModel;

  QVariant data(const QModelIndex& index, int role) const override {
    // Column 1 is the model's size column. Just the shown text is replaced; other roles and
    // columns keep the model's own values.
    if (index.isValid() && index.column() == 1 && role == Qt::DisplayRole) return listSize(*this, index);
    return QFileSystemModel::data(index, role);
  }
};

// Qt's own file dialog's files, sizes as the list.
class ListSizes final : public QIdentityProxyModel {
public:
  using QIdentityProxyModel::QIdentityProxyModel;

  QVariant data(const QModelIndex& index, int role) const override {
    // listSize needs the file system model and an index of that model, hence the cast and
    // mapToSource. With another source model the value passes through unchanged.
    if (index.isValid() && index.column() == 1 && role == Qt::DisplayRole)
      if (const auto* files = qobject_cast<const QFileSystemModel*>(sourceModel()))
        return listSize(*files, mapToSource(index));
    return QIdentityProxyModel::data(index, role);
  }
};

// The file list's columns wide enough for what they hold, as a user expects
// of a file chooser: every size as the list writes it ("1,023 bytes") and
// every date as the file system model writes it, whole; the type at a
// readable width; the name takes the rest of the list's width.
void fitColumns(QTreeView& tree) {
  QHeaderView* header = tree.header();
  // Sections 0 to 3 are addressed below: name, size, type and date. A header without a model has
  // none of them yet.
  if (header->count() < 4) return;
  const QFontMetrics text = tree.fontMetrics();
  const QFontMetrics titles = header->fontMetrics();
  // Room for the cell's margins, and for the sort arrow beside a title.
  const int cellRoom = 2 * tree.style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, &tree) + 12;
  const int titleRoom = 2 * header->style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, header) +
                        header->style()->pixelMetric(QStyle::PM_HeaderMarkSize, nullptr, header) + 8;
  // Starts from the title's width and grows to the widest sample, so neither the title nor a value
  // is cut.
  const auto widthFor = [&](int column, const QStringList& samples) {
    int width =
        titles.horizontalAdvance(tree.model()->headerData(column, Qt::Horizontal).toString()) + titleRoom;
    for (const QString& sample : samples) width = std::max(width, text.horizontalAdvance(sample) + cellRoom);
    return width;
  };
  QStringList sizes = {QStringLiteral("--")};
  // The samples sit just below the steps to a larger unit, in decimal and in binary counting:
  // 999,999 is one below a million, and 1023 << 10 is 1,047,552, or 1023 times 1024.
  for (qint64 size : {qint64(999), qint64(1023), qint64(999'999), qint64(1023) << 10, qint64(999'999'999),
                      qint64(1023) << 20, qint64(999'999'999'999), qint64(1023) << 30})
    sizes << byteFormatter().string(size);
  // Each month's name, on a day and at a time of the widest digits.
  QStringList dates;
  // Month names differ in width, so all twelve are measured; day 28 exists in each of them.
  for (int month = 1; month <= 12; ++month)
    dates << QLocale::system().toString(QDateTime(QDate(2028, month, 28), QTime(20, 58, 58)),
                                        QLocale::ShortFormat);
  // A stretched last section would take the spare width for the dates; it has to go to the name
  // column instead.
  header->setStretchLastSection(false);
  header->setSectionResizeMode(0, QHeaderView::Stretch);
  header->resizeSection(1, widthFor(1, sizes));
  // At least twenty times the width of an "x", since the type names are not known ahead.
  header->resizeSection(2,
                        std::max(widthFor(2, {QStringLiteral("Folder")}), text.horizontalAdvance('x') * 20));
  header->resizeSection(3, widthFor(3, dates));
}

// The folder the last Add Files chooser of this run ended in.
QString& lastAddFolder() {
  static QString folder;
  return folder;
}

// Plain text, so that a name holding "<b>" is shown as it is and not read as markup. Word wrap
// lets a long message grow downwards.
QLabel* messageLabel(const QString& message, QWidget* parent) {
  auto* label = new QLabel(message, parent);
  label->setWordWrap(true);
  label->setTextFormat(Qt::PlainText);
  QFont bold = label->font();
  bold.setBold(true);
  label->setFont(bold);
  return label;
}

}  // namespace

std::optional<QStringList> chooseItems(const QString& message, const QString& startFolder, QWidget* parent) {
  // An answerer gets the message alone, and the remembered folder is neither used nor changed.
  if (itemsAnswerer()) return itemsAnswerer()(message);

  QDialog dialog(parent);
  dialog.setObjectName(QStringLiteral("addFilesChooser"));
  dialog.setWindowTitle(QStringLiteral("Add Files"));
  dialog.resize(720, 480);
  auto* layout = new QVBoxLayout(&dialog);
  layout->setContentsMargins(14, 14, 14, 14);
  layout->setSpacing(10);
  layout->addWidget(messageLabel(message, &dialog));

  // A folder at a time, as the file manager shows one: the tree opens
  // folders in place; Up and the place box go elsewhere.
  auto* files = new ChooserFiles(&dialog);
  // Hidden entries stay out until the check box below adds them. System keeps special files and
  // broken links in the list.
  files->setFilter(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::AllDirs | QDir::System);
  files->setReadOnly(true);
  auto* places = new QHBoxLayout;
  places->setSpacing(6);
  auto* up = new QPushButton(
      QIcon::fromTheme(QStringLiteral("go-up"), dialog.style()->standardIcon(QStyle::SP_FileDialogToParent)),
      QString(), &dialog);
  up->setToolTip(QStringLiteral("Enclosing folder (Alt+Up)"));
  up->setShortcut(QKeySequence(Qt::ALT | Qt::Key_Up));
  // Push buttons in a dialog are auto-default unless told otherwise: with the focus on it, this
  // one would take Return over from Add.
  up->setAutoDefault(false);
  auto* place = new QComboBox(&dialog);
  place->setObjectName(QStringLiteral("place"));
  place->setEditable(true);
  // A typed path is shown but does not join the list of places.
  place->setInsertPolicy(QComboBox::NoInsert);
  place->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  for (QStandardPaths::StandardLocation where :
       {QStandardPaths::HomeLocation, QStandardPaths::DesktopLocation, QStandardPaths::DocumentsLocation,
        QStandardPaths::DownloadLocation, QStandardPaths::PicturesLocation}) {
    const QString path = QStandardPaths::writableLocation(where);
    // Two standard locations can be the same folder, and one may not exist; each path is listed
    // once and only if it is a folder.
    if (!path.isEmpty() && QFileInfo(path).isDir() && place->findText(path) < 0) place->addItem(path);
  }
  place->addItem(QStringLiteral("/"));
  places->addWidget(up);
  places->addWidget(place, 1);
  layout->addLayout(places);

  auto* tree = new QTreeView(&dialog);
  tree->setObjectName(QStringLiteral("items"));
  tree->setModel(files);
  tree->setSelectionMode(QAbstractItemView::ExtendedSelection);
  tree->setSelectionBehavior(QAbstractItemView::SelectRows);
  tree->setSortingEnabled(true);
  tree->sortByColumn(0, Qt::AscendingOrder);
  tree->setUniformRowHeights(true);
  // Comes after setModel, because the header has no sections before that and fitColumns would
  // return without doing anything.
  fitColumns(*tree);
  layout->addWidget(tree, 1);
  // The one way this chooser changes folder, so the tree, the place box and the Up button stay in
  // step. "/usr/share/../lib" is cleaned to "/usr/lib" first. A path that is no folder changes
  // nothing, and the typed text stays for correcting.
  const auto showFolder = [files, tree, place, up](const QString& wanted) {
    const QString path = QDir::cleanPath(wanted);
    if (!QFileInfo(path).isDir()) return;
    tree->setRootIndex(files->setRootPath(path));
    // Rows selected in the former folder would otherwise stay selected out of sight and be added
    // with the new ones.
    tree->clearSelection();
    place->setEditText(QDir::toNativeSeparators(path));
    up->setEnabled(path != QLatin1String("/"));
  };
  QObject::connect(place, &QComboBox::textActivated, &dialog, showFolder);
  // A folder typed into the place box is shown at Return, like one picked
  // from its list. The box itself has the focus and hands keys straight to
  // its field, past the field's filters: both are watched.
  auto* typed = new ReturnKey(place, [place, showFolder] { showFolder(place->lineEdit()->text()); });
  place->installEventFilter(typed);
  place->lineEdit()->installEventFilter(typed);
  // absolutePath gives the folder that holds the path: from "/home/a" it goes to "/home".
  QObject::connect(up, &QPushButton::clicked, &dialog,
                   [files, showFolder] { showFolder(QFileInfo(files->rootPath()).absolutePath()); });
  // Double-click or Return goes into a folder, as in the file manager;
  // Return on files adds them, and Ctrl+Return (or Alt+A) adds whatever is
  // selected, folders too.
  tree->setExpandsOnDoubleClick(false);
  QObject::connect(tree, &QTreeView::activated, &dialog,
                   [files, showFolder, tree, &dialog](const QModelIndex& index) {
                     if (files->isDir(index)) {
                       showFolder(files->filePath(index));
                       return;
                     }
                     // Return on a file does nothing while a folder is selected as well; such a
                     // mix is added with the Add button or Ctrl+Return.
                     for (const QModelIndex& row : tree->selectionModel()->selectedRows())
                       if (files->isDir(row)) return;
                     dialog.accept();
                   });
  // The archive's folder the first time, then the one the last chooser
  // ended in.
  const QString last = lastAddFolder();
  // A remembered folder that has since been removed falls through to startFolder, and a missing
  // startFolder to the home folder.
  if (!last.isEmpty() && QFileInfo(last).isDir())
    showFolder(last);
  else if (!startFolder.isEmpty() && QFileInfo(startFolder).isDir())
    showFolder(startFolder);
  else
    showFolder(QDir::homePath());

  auto* bottom = new QHBoxLayout;
  auto* hidden = new QCheckBox(QStringLiteral("Show &hidden files"), &dialog);
  // The filter is built anew at each toggle, so its base flags must match those set on the model
  // above; otherwise unticking would not bring the first listing back.
  QObject::connect(hidden, &QCheckBox::toggled, files, [files](bool on) {
    QDir::Filters filter = QDir::AllEntries | QDir::NoDotAndDotDot | QDir::AllDirs | QDir::System;
    if (on) filter |= QDir::Hidden;
    files->setFilter(filter);
  });
  bottom->addWidget(hidden);
  auto* buttons = new QDialogButtonBox(&dialog);
  buttons->addButton(QDialogButtonBox::Cancel);
  QPushButton* add = buttons->addButton(QStringLiteral("&Add"), QDialogButtonBox::AcceptRole);
  add->setDefault(true);
  buttons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("&Cancel"));
  // Return and the keypad's Enter are different keys to Qt, so each gets its own shortcut.
  for (const QKeySequence& keys :
       {QKeySequence(Qt::CTRL | Qt::Key_Return), QKeySequence(Qt::CTRL | Qt::Key_Enter)})
    QObject::connect(new QShortcut(keys, &dialog), &QShortcut::activated, &dialog, [add] {
      if (add->isEnabled()) add->click();
    });
  bottom->addWidget(buttons, 1);
  layout->addLayout(bottom);
  QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
  QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
  auto enable = [tree, add] { add->setEnabled(!tree->selectionModel()->selectedRows().isEmpty()); };
  // setModel gives the view a new selection model, so this connection has to be made after it.
  QObject::connect(tree->selectionModel(), &QItemSelectionModel::selectionChanged, &dialog, enable);
  // No selection change has been reported yet, so Add gets its first state here: off while nothing
  // is selected.
  enable();

  accessKeys::assignWithin(&dialog);
  const int answer = runModal(dialog, parent);
  // Stored before the answer is looked at, so a cancelled chooser also decides where the next one
  // starts.
  lastAddFolder() = files->rootPath();
  if (answer != QDialog::Accepted) return std::nullopt;
  QStringList chosen;
  for (const QModelIndex& i : tree->selectionModel()->selectedRows()) chosen << files->filePath(i);
  // An accepted dialog thus never returns an empty list; callers see that case as a cancel.
  if (chosen.isEmpty()) return std::nullopt;
  return chosen;
}

std::optional<QString> chooseFolder(const QString& message, const QString& startFolder, QWidget* parent) {
  if (folderAnswerer()) return folderAnswerer()(message, startFolder);

  QFileDialog dialog(parent, QStringLiteral("Extract"), startFolder);
  dialog.setObjectName(QStringLiteral("folderChooser"));
  // Our own panel rather than the desktop's, which has no room for the
  // message.
  dialog.setOption(QFileDialog::DontUseNativeDialog, true);
  dialog.setFileMode(QFileDialog::Directory);
  dialog.setOption(QFileDialog::ShowDirsOnly, true);
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  dialog.setLabelText(QFileDialog::Accept, QStringLiteral("Extract"));
  // Both calls work on the widgets of Qt's own dialog, which exist once DontUseNativeDialog has
  // been set, so they must stay below that option.
  showMessageAbove(dialog, message);
  fitOwnDialog(dialog);
  dialog.resize(720, 480);
  dialog.setWindowModality(Qt::ApplicationModal);
  int result;
  {
    // The block ends the NestedLoop as soon as the dialog has closed, before its result is read.
    NestedLoop loop;
    result = dialog.exec();
  }
  // The empty test has to come before first(), which needs at least one element.
  if (result != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
  return dialog.selectedFiles().first();
}

// The choice holds either a listed application or the path of a picked file, never both when it
// comes from the dialog.
std::optional<AppChoice> chooseApp(const QString& message, const QString& mimeType, QWidget* parent) {
  DesktopServices& desktop = DesktopServices::shared();
  QList<DesktopServices::App> apps = desktop.apps(mimeType);
  // A file of no known type may be anything: every application is offered,
  // as the file managers do.
  if (apps.isEmpty() || mimeType == QLatin1String("application/octet-stream"))
    for (const DesktopServices::App& app : desktop.allApps())
      if (!apps.contains(app)) apps << app;
  // Removed before it is put in front, so the default application appears once, and it leads the
  // list even if the lookup by type left it out.
  if (const std::optional<DesktopServices::App> preferred = desktop.defaultApp(mimeType)) {
    apps.removeAll(*preferred);
    apps.prepend(*preferred);
  }
  // Asked only now, so that the answerer sees the finished list in the order the dialog would
  // show.
  if (appAnswerer()) return appAnswerer()(message, apps);

  QDialog dialog(parent);
  dialog.setObjectName(QStringLiteral("appChooser"));
  dialog.setWindowTitle(QStringLiteral("Open With"));
  dialog.resize(420, 380);
  auto* layout = new QVBoxLayout(&dialog);
  layout->setContentsMargins(14, 14, 14, 14);
  layout->setSpacing(10);
  layout->addWidget(messageLabel(message, &dialog));
  auto* list = new QListWidget(&dialog);
  list->setObjectName(QStringLiteral("apps"));
  list->setIconSize(QSize(24, 24));
  // One row per application in the same order: the Open handler uses the row number as an index
  // into apps.
  for (const DesktopServices::App& app : apps) {
    auto* item = new QListWidgetItem(
        QIcon::fromTheme(app.iconName, QIcon::fromTheme(QStringLiteral("application-x-executable"))),
        app.name.isEmpty() ? app.id : app.name, list);
    item->setToolTip(app.id.isEmpty() ? app.desktopFile : app.id);
  }
  // Row 0 is the default application if there is one, so Return opens with it at once.
  if (list->count() > 0) list->setCurrentRow(0);
  layout->addWidget(list, 1);
  if (apps.isEmpty()) {
    auto* none = new QLabel(QStringLiteral("No application here says it opens this kind of file."), &dialog);
    none->setWordWrap(true);
    layout->addWidget(none);
  }

  auto* bottom = new QHBoxLayout;
  auto* other = new QPushButton(commandText::otherApplication(), &dialog);
  other->setAutoDefault(false);
  bottom->addWidget(other);
  auto* buttons = new QDialogButtonBox(&dialog);
  buttons->addButton(QDialogButtonBox::Cancel);
  QPushButton* open = buttons->addButton(QStringLiteral("Open"), QDialogButtonBox::AcceptRole);
  open->setDefault(true);
  // With an empty list Open stays off, and the other button is the only way to a choice.
  open->setEnabled(list->count() > 0);
  bottom->addWidget(buttons, 1);
  layout->addLayout(bottom);

  std::optional<AppChoice> choice;
  // The captures are references to locals of this function, which outlive the dialog's loop.
  // Without a current row the dialog stays open.
  QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, [&] {
    const int row = list->currentRow();
    if (row < 0 || row >= apps.size()) return;
    choice = AppChoice{apps[row], {}};
    dialog.accept();
  });
  // Activating a row takes the same path as Open, including the row check.
  QObject::connect(list, &QListWidget::itemActivated, &dialog, [&] { emit buttons->accepted(); });
  QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
  QObject::connect(other, &QPushButton::clicked, &dialog, [&] {
    QString file;
    {
      // A second nested loop inside the one that runs this dialog; it covers just the file dialog.
      NestedLoop loop;
      file = QFileDialog::getOpenFileName(&dialog, commandText::otherApplication(),
                                          QStringLiteral("/usr/share/applications"),
                                          QStringLiteral("Applications (*.desktop);;All files (*)"));
    }
    // Cancelling the file dialog leads back to the application list, which is still open.
    if (file.isEmpty()) return;
    choice = AppChoice{std::nullopt, file};
    dialog.accept();
  });

  accessKeys::assignWithin(&dialog);
  // Both handlers set choice right before they accept, so an accepted dialog has one.
  if (runModal(dialog, parent) != QDialog::Accepted) return std::nullopt;
  return choice;
}

// Frees row 0 of the dialog's grid by moving each item one row down, then puts the message there
// across all columns. A dialog without a grid layout, or an empty message, is left as it is.
void showMessageAbove(QFileDialog& dialog, const QString& message) {
  auto* grid = qobject_cast<QGridLayout*>(dialog.layout());
  if (!grid || message.isEmpty()) return;
  struct Placed {
    QLayoutItem* item;
    int row, column, rows, columns;
  };
  QList<Placed> placed;
  // Taking an item out shifts the indexes after it, so the loop runs from the end. The position is
  // read first, since the grid forgets it with the item.
  for (int i = grid->count() - 1; i >= 0; --i) {
    Placed p{nullptr, 0, 0, 0, 0};
    grid->getItemPosition(i, &p.row, &p.column, &p.rows, &p.columns);
    p.item = grid->takeAt(i);
    placed.append(p);
  }
  // An item at row 2, column 1 goes to row 3 with its column and spans unchanged. takeAt handed
  // the items over to this function; addItem gives them back to the grid.
  for (const Placed& p : placed) grid->addItem(p.item, p.row + 1, p.column, p.rows, p.columns);
  QLabel* label = messageLabel(message, &dialog);
  label->setObjectName(QStringLiteral("message"));
  grid->addWidget(label, 0, 0, 1, std::max(1, grid->columnCount()));
}

void fitOwnDialog(QFileDialog& dialog) {
  // Only Qt's own dialog has a list and buttons of ours to fit.
  if (!dialog.testOption(QFileDialog::DontUseNativeDialog) && !dialog.findChild<QDialogButtonBox*>()) return;
  // Set before the columns are fitted, because fitColumns reads the titles and sections of the
  // model the tree then shows. The dialog is the proxy's parent and deletes it.
  dialog.setProxyModel(new ListSizes(&dialog));
  // This name and those below are object names inside Qt's dialog. Each lookup is tested for null,
  // so a widget not found is skipped.
  if (auto* tree = dialog.findChild<QTreeView*>(QStringLiteral("treeView"))) fitColumns(*tree);
  // Its place, name and type boxes are named by the labels beside them (Qt
  // leaves the name's label, "Directory:" for a folder, without one).
  for (const auto& [label, box] :
       {std::pair{"lookInLabel", "lookInCombo"}, std::pair{"fileNameLabel", "fileNameEdit"},
        std::pair{"fileTypeLabel", "fileTypeCombo"}}) {
    auto* shown = dialog.findChild<QLabel*>(QLatin1String(label));
    auto* field = dialog.findChild<QWidget*>(QLatin1String(box));
    // A label that already has a buddy keeps it.
    if (shown && field && !shown->buddy()) shown->setBuddy(field);
  }
  // Has to run after the buddies are set and before the texts are copied below, or the dialog's
  // stored labels would lack the letters.
  accessKeys::assignWithin(&dialog);
  // The dialog sets its buttons' titles again as the selection changes:
  // from its labels, which keep the letters now.
  if (auto* box = dialog.findChild<QDialogButtonBox*>()) {
    const QList<QAbstractButton*> buttons = box->buttons();
    for (QAbstractButton* b : buttons) {
      // The role tells which stored label a button belongs to, whatever its caption says; buttons
      // with other roles are left alone.
      const QDialogButtonBox::ButtonRole role = box->buttonRole(b);
      if (role == QDialogButtonBox::AcceptRole)
        dialog.setLabelText(QFileDialog::Accept, b->text());
      else if (role == QDialogButtonBox::RejectRole)
        dialog.setLabelText(QFileDialog::Reject, b->text());
    }
  }
  // The same copying for the labels beside the fields.
  for (const auto& [label, name] :
       {std::pair{QFileDialog::LookIn, "lookInLabel"}, std::pair{QFileDialog::FileName, "fileNameLabel"},
        std::pair{QFileDialog::FileType, "fileTypeLabel"}})
    if (auto* shown = dialog.findChild<QLabel*>(QLatin1String(name)))
      dialog.setLabelText(label, shown->text());
}

// The next Add Files chooser then starts in its startFolder again, as in a fresh run.
void forgetLastFolder() {
  lastAddFolder().clear();
}

// Stays in force until it is replaced; an empty function brings the dialog back. The same holds
// for the two setters below.
void setItemsAnswerer(std::function<std::optional<QStringList>(const QString&)> answerer) {
  itemsAnswerer() = std::move(answerer);
}

void setFolderAnswerer(std::function<std::optional<QString>(const QString&, const QString&)> answerer) {
  folderAnswerer() = std::move(answerer);
}

// This answerer is handed the applications too, the default one first.
void setAppAnswerer(
    std::function<std::optional<AppChoice>(const QString&, const QList<DesktopServices::App>&)> answerer) {
  appAnswerer() = std::move(answerer);
}

}  // namespace tarnwell::choosers
