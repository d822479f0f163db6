#include "shell/Panels.h"

#include <QAbstractItemView>
#include <QDir>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QListView>
#include <QTreeView>

#include "window/Choosers.h"

namespace tarnwell {

namespace {

constexpr int kTitleLength = 48;

Panels::Answerer& answerer() {
  static Panels::Answerer a;
  return a;
}

// An open panel in which files and folders can be chosen together: Qt's own
// dialog, whose views take a multiple selection, and whose accepting button
// takes the selected rows as they are instead of entering a chosen folder.
class ItemsDialog final : public QFileDialog {
public:
  using QFileDialog::QFileDialog;

  QStringList chosen;

  void prepare() {
    setOption(QFileDialog::DontUseNativeDialog);
    setFileMode(QFileDialog::ExistingFiles);
    for (auto* view : findChildren<QAbstractItemView*>())
      if (qobject_cast<QListView*>(view) || qobject_cast<QTreeView*>(view))
        view->setSelectionMode(QAbstractItemView::ExtendedSelection);
  }

  void accept() override {
    QStringList paths;
    if (auto* view = findChild<QListView*>(QStringLiteral("listView"))) {
      const QModelIndexList rows =
          view->selectionModel() ? view->selectionModel()->selectedIndexes() : QModelIndexList();
      for (const QModelIndex& index : rows) {
        if (index.column() != 0) continue;
        const QString path = index.data(QFileSystemModel::FilePathRole).toString();
        if (!path.isEmpty() && !paths.contains(path)) paths << path;
      }
    }
    if (paths.isEmpty()) {
      // Typed names, or nothing selected in the list.
      for (const QString& file : selectedFiles())
        if (QFileInfo::exists(file)) paths << file;
    }
    if (paths.isEmpty()) return;
    chosen = paths;
    done(QDialog::Accepted);
  }
};

// A message short enough to be a window title is shown whole there: the
// desktop's own chooser (through Qt's platform theme or the desktop portal,
// where one is present) then does. A longer one needs room of its own.
bool fitsInTitle(const QString& message) {
  return message.size() <= kTitleLength && !message.contains(QLatin1Char('\n'));
}

QString titleFor(PanelSpec::Kind kind) {
  switch (kind) {
    case PanelSpec::Kind::openFiles:
      return QStringLiteral("Choose a File");
    case PanelSpec::Kind::openItems:
      return QStringLiteral("Choose Files and Folders");
    case PanelSpec::Kind::chooseFolder:
      return QStringLiteral("Choose a Folder");
    case PanelSpec::Kind::save:
      return QStringLiteral("Save");
  }
  return {};
}

// Qt's own dialog with the message above the folders, titled by its kind.
void putMessageAbove(QFileDialog& dialog, const PanelSpec& panelSpec) {
  dialog.setOption(QFileDialog::DontUseNativeDialog, true);
  dialog.setWindowTitle(titleFor(panelSpec.kind));
  choosers::showMessageAbove(dialog, panelSpec.message);
  dialog.resize(720, 480);
}

}  // namespace

void Panels::setAnswerer(Answerer a) {
  answerer() = std::move(a);
}

std::optional<QStringList> Panels::run(const PanelSpec& panelSpec, QWidget* parent) {
  if (answerer()) return answerer()(panelSpec);

  if (panelSpec.kind == PanelSpec::Kind::openItems) {
    ItemsDialog dialog(parent, panelSpec.message, panelSpec.startFolder);
    dialog.prepare();
    if (!fitsInTitle(panelSpec.message)) putMessageAbove(dialog, panelSpec);
    dialog.setLabelText(QFileDialog::Accept, panelSpec.prompt);
    choosers::fitOwnDialog(dialog);
    if (dialog.exec() != QDialog::Accepted || dialog.chosen.isEmpty()) return std::nullopt;
    return dialog.chosen;
  }

  QFileDialog dialog(parent, panelSpec.message, panelSpec.startFolder);
  switch (panelSpec.kind) {
    case PanelSpec::Kind::openFiles:
      dialog.setFileMode(panelSpec.multiple ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
      break;
    case PanelSpec::Kind::chooseFolder:
      dialog.setFileMode(QFileDialog::Directory);
      dialog.setOption(QFileDialog::ShowDirsOnly);
      dialog.setOption(QFileDialog::ReadOnly, !panelSpec.canCreateFolders);
      break;
    case PanelSpec::Kind::save:
      dialog.setAcceptMode(QFileDialog::AcceptSave);
      dialog.setFileMode(QFileDialog::AnyFile);
      if (!panelSpec.suggestedName.isEmpty()) dialog.selectFile(panelSpec.suggestedName);
      break;
    case PanelSpec::Kind::openItems:
      break;
  }
  if (!fitsInTitle(panelSpec.message)) putMessageAbove(dialog, panelSpec);
  dialog.setLabelText(QFileDialog::Accept, panelSpec.prompt);
  choosers::fitOwnDialog(dialog);
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  QStringList paths;
  for (const QString& file : dialog.selectedFiles()) paths << QDir::cleanPath(file);
  if (paths.isEmpty()) return std::nullopt;
  if (!panelSpec.multiple && panelSpec.kind != PanelSpec::Kind::openItems) paths = paths.mid(0, 1);
  return paths;
}

}  // namespace tarnwell
