#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

class QWidget;

namespace tarnwell {

// The application's one file panel: the open panels of its commands (choose
// archives, files and folders to compress, split parts, a folder to unpack
// into) and the save panel of a new archive, over QFileDialog. A short
// message is the panel's title (and the desktop's own chooser is used where
// the platform has one); a longer one is shown whole above the folders in
// Qt's own panel, titled by its kind. The prompt is its accepting button. Tests answer
// panels through setAnswerer instead of showing them.
struct PanelSpec {
  enum class Kind {
    // Existing files (several when `multiple`).
    openFiles,
    // Existing files and folders together.
    openItems,
    // One existing folder; `canCreateFolders` offers a new one.
    chooseFolder,
    // A name for a new file in a folder.
    save,
  };

  Kind kind = Kind::openFiles;
  QString message;
  QString prompt;
  // Where it opens; empty for the panel's own choice.
  QString startFolder;
  // The name a save panel suggests.
  QString suggestedName;
  bool multiple = false;
  bool canCreateFolders = false;

  bool operator==(const PanelSpec&) const = default;
};

namespace Panels {

// Runs the panel modally and returns the chosen paths (absolute, in the
// order chosen), or none when it was cancelled. Main thread.
std::optional<QStringList> run(const PanelSpec& panelSpec, QWidget* parent = nullptr);

using Answerer = std::function<std::optional<QStringList>(const PanelSpec&)>;
// Answers panels without showing them (tests); none puts real ones back.
void setAnswerer(Answerer answerer);

}  // namespace Panels

}  // namespace tarnwell
