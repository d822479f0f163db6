#pragma once

#include <QString>
#include <QStringList>
#include <optional>

class QWidget;

namespace tarnwell {

// RARLAB's licence texts for rar and unrar, which are not open source and
// which Tarnwell does not include: the user's own copy brings them as
// "license.txt" and "acknow.txt".
namespace RarLicense {

// The readable licence files in the folder, "license.txt" before
// "acknow.txt".
QStringList files(const QString& folder);

// Where the Tools tab finds licence texts to show, and the link's text.
struct Source {
  QString folder;
  QString linkText;
  bool operator==(const Source&) const = default;
};
// The rar folder the user chose (the folder of the custom rar location)
// when it holds licence files: "RARLAB License (from your rar folder)";
// else the documentation folder of Debian's rar package, then of its unrar
// package. None when no folder holds them.
std::optional<Source> find(const std::optional<QString>& customRarLocation);
std::optional<Source> find(const std::optional<QString>& customRarLocation, const QString& rarDocFolder,
                           const QString& unrarDocFolder);

// A file's text: UTF-8 when it is valid UTF-8, else ISO Latin 1; empty when
// it cannot be read.
QString readText(const QString& path);

// Shows the licence texts of the folder in the one RAR licence window
// (replacing an earlier one), or, when the folder holds none, opens RARLAB's
// licence page. Main thread.
void show(const QString& folder);
// The RAR licence window now, or null.
QWidget* window();

}  // namespace RarLicense

}  // namespace tarnwell
