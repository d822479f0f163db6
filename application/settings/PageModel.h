#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include "settings/Control.h"
#include "settings/QueuedTarget.h"

namespace tarnwell {

class Prefs;

// The model behind one Settings page: builds the page's control tree from
// the settings and its own state, and takes the user's actions by key.
// Showing a page only reads; only the action functions change anything.
//
// It lives on the main thread. Settings changes (heard from any thread) and
// the results of its workers come back to it queued, and each burst of them
// becomes one changed() on the next turn of the event loop.
class PageModel : public QObject {
  Q_OBJECT
public:
  explicit PageModel(QObject* parent = nullptr);
  ~PageModel() override;

  virtual QList<Control> controls() const = 0;
  // Whether the page sits in a scroll view (all but File Types).
  virtual bool scrolls() const { return true; }

  // User actions, by the control's key. Unknown keys are ignored.
  virtual void toggle(const QString& key, bool on);
  virtual void pick(const QString& key, const QString& value);
  virtual void press(const QString& key);
  virtual void setNumber(const QString& key, qint64 value);
  // The page came on screen.
  virtual void appeared() {}

signals:
  void changed();

protected:
  // Rebuild soon: one changed() per turn of the event loop, however many
  // calls came.
  void announce();
  // Hears every settings change (any thread) and announces it; subclasses
  // that need the keys override settingChanged (main thread).
  void watchPrefs(Prefs& prefs);
  virtual void settingChanged(const QString& key) {}

  const QueuedTarget& queued() const { return queued_; }

private:
  QueuedTarget queued_;
  Prefs* prefs_ = nullptr;
  int observer_ = 0;
  bool announcing_ = false;
};

}  // namespace tarnwell
