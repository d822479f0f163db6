#pragma once

#include <QPointer>
#include <QWidget>
#include <memory>

#include "engines/Engines.h"
#include "settings/PageModel.h"
#include "settings/ToolSnapshot.h"

namespace tarnwell {

class Prefs;
class SettingsServices;

// The Tools tab: which engine opens and which makes each format, whether
// reading falls back to the other engines, and one row per engine with its
// state, credits, location, version and links, where the user points
// Tarnwell at a tool of their own or goes back to the default search.
//
// Everything about the engines comes from a ToolSnapshot taken on a worker
// thread (finding a tool may start it); until it arrives the page says
// "Looking for the tools…". A new one is taken whenever the tool locations
// change (a tool row's buttons, a reset); an older one that arrives late is
// dropped. The reader and writer choices are read from the settings as the
// page is drawn.
class ToolsPage final : public PageModel {
  Q_OBJECT
public:
  ToolsPage(Prefs& prefs, std::shared_ptr<SettingsServices> services,
            Engines::EngineList engines = Engines::all(), QObject* parent = nullptr);

  QList<Control> controls() const override;
  void toggle(const QString& key, bool on) override;
  void pick(const QString& key, const QString& value) override;
  void press(const QString& key) override;

  // None while the tools are being looked for.
  const std::shared_ptr<const ToolSnapshot>& snapshot() const { return snapshot_; }
  void setAlertParent(QWidget* parent) { alertParent_ = parent; }

  // The entries of a reader or writer picker for these engines of the
  // snapshot: "none" (value "") when there are none, else each engine by
  // its name, with " — not installed" when it is not available.
  static QList<Control::Item> pickerItems(const std::vector<const ToolSnapshot::EngineState*>& engines);

signals:
  // A snapshot was taken and is shown (tests wait for it).
  void snapshotArrived();

protected:
  void settingChanged(const QString& key) override;

private:
  void remake();
  QList<Control> formatTable() const;
  Control toolRow(const ToolSnapshot::EngineState& state) const;
  const Engine* engineOf(EngineID id) const;
  void chooseRarFolder();
  void chooseTool(EngineID id);
  void storeCustomPath(EngineID id, const std::optional<QString>& path);
  void alert(const QString& message);

  Prefs& p_;
  std::shared_ptr<SettingsServices> services_;
  Engines::EngineList engines_;
  std::shared_ptr<const ToolSnapshot> snapshot_;
  quint64 generation_ = 0;
  bool remakeQueued_ = false;
  QPointer<QWidget> alertParent_;
};

}  // namespace tarnwell
