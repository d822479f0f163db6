#pragma once

#include <QPointer>
#include <QWidget>
#include <memory>

#include "settings/PageModel.h"

namespace tarnwell {

class Prefs;
class SettingsServices;

// The Memory & Disk tab: how entries are unpacked for opening and dragging,
// the memory limit, the free space every job leaves, the temp folder, and
// the size of the temporary files with their removal.
//
// The shown size ("Temp files now:") is measured when the page is made and
// again only by "Remove Temp Files Now" and "Refresh". Stored numbers out of
// range show clamped (0–65536 MB, 0–1000 GB) and are written only when the
// user changes them.
class MemoryPage final : public PageModel {
  Q_OBJECT
public:
  MemoryPage(Prefs& prefs, std::shared_ptr<SettingsServices> services, QObject* parent = nullptr);

  QList<Control> controls() const override;
  void toggle(const QString& key, bool on) override;
  void pick(const QString& key, const QString& value) override;
  void press(const QString& key) override;
  void setNumber(const QString& key, qint64 value) override;

  qint64 usage() const { return usage_; }
  void setAlertParent(QWidget* parent) { alertParent_ = parent; }

  // The machine's physical memory in bytes; 0 when it cannot be told.
  static qint64 physicalMemory();

private:
  void chooseTempFolder();
  void measure();

  Prefs& p_;
  std::shared_ptr<SettingsServices> services_;
  qint64 usage_ = 0;
  QPointer<QWidget> alertParent_;
};

}  // namespace tarnwell
