#pragma once

#include <QList>
#include <QMap>
#include <QString>

namespace tarnwell {

// What the help page says about the menus: where each command is and which
// keys give it, as this copy's menus show them. Commands are the menu
// actions' names ("newArchive", "goBack", "toggleJunk", …). The shell fills
// one from its menu actions when it builds the menus; standard() is the
// same for the menus of this build without looking at them (tests, and a
// help window made before the menus).
class HelpMenus {
public:
  struct Item {
    QString path;  // "File ▸ New Archive…"
    QString keys;  // "Ctrl+N", as the menu shows it; empty for none
  };

  void set(const QString& command, const QString& path, const QString& keys);
  bool contains(const QString& command) const { return items_.contains(command); }
  Item item(const QString& command) const { return items_.value(command); }

  // "File ▸ New Archive… (Ctrl+N)", or the path alone without keys; the
  // command's name when it is unknown.
  QString menu(const QString& command) const;
  QString keys(const QString& command) const { return items_.value(command).keys; }

  // The help page's Keyboard line: "Return or Ctrl+Down open · Ctrl+Up up ·
  // …", each command with keys in a fixed order; commands without keys are
  // left out.
  QString keyboardLine() const;

  // The commands of the Keyboard line, in order, each with what it does.
  static QList<std::pair<QString, QString>> keyboardCommands();
  // This build's menus: the application menu named `appName`.
  static HelpMenus standard(const QString& appName);

private:
  QMap<QString, Item> items_;
};

}  // namespace tarnwell
