#pragma once

#include <QPointer>
#include <QWidget>
#include <memory>

#include "settings/FinderMenuSwitch.h"
#include "settings/PageModel.h"

namespace tarnwell {

class Prefs;
class SettingsServices;

// The General tab: the file managers' menu switch, the choices about
// opening, unpacking, compressing and checking, and Reset All Settings.
// Every control stores its setting at once; "Show hidden files" then has
// the archive windows follow, and the reset also makes the engines look for
// their tools again.
class GeneralPage final : public PageModel {
  Q_OBJECT
public:
  GeneralPage(Prefs& prefs, std::shared_ptr<SettingsServices> services, QObject* parent = nullptr);

  QList<Control> controls() const override;
  void toggle(const QString& key, bool on) override;
  void pick(const QString& key, const QString& value) override;
  void press(const QString& key) override;
  void setNumber(const QString& key, qint64 value) override;
  // Reads the menu's state again, each time the page comes on screen.
  void appeared() override;

  FinderMenuSwitch& menuSwitch() { return menu_; }
  // Where alerts are shown (the Settings window).
  void setAlertParent(QWidget* parent) { alertParent_ = parent; }

private:
  Prefs& p_;
  std::shared_ptr<SettingsServices> services_;
  FinderMenuSwitch menu_;
  QPointer<QWidget> alertParent_;
};

}  // namespace tarnwell
