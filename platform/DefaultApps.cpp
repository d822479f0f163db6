// GIO first: Qt's headers define `signals`, which GLib uses as a name.
#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

#include "platform/GioCalls.h"

#include "platform/DefaultApps.h"
#include "platform/DesktopEntrySetup.h"

#include <QElapsedTimer>
#include <QMimeDatabase>
#include <QThread>
#include <functional>
#include <mutex>

namespace tarnwell {

namespace {

// GIO gives null for a missing id; it becomes an empty string here, which the callers test for.
QString fromUtf8(const char* text) {
  return text ? QString::fromUtf8(text) : QString();
}

// The 8 is the length of “.desktop”: “org.gnome.FileRoller.desktop” becomes
// “org.gnome.FileRoller”. An id without the ending is returned unchanged.
QString withoutSuffix(const QString& id) {
  QString name = id;
  if (name.endsWith(QLatin1String(".desktop"))) name.chop(8);
  return name;
}

// Until `done`, or a few seconds have passed.
void waitFor(const std::function<bool()>& done) {
  // The condition is tested before the first sleep, so nothing is lost when it already holds.
  // Running out of time is not reported: the callers have written the file by then and count that
  // as success.
  QElapsedTimer clock;
  clock.start();
  while (!done() && clock.elapsed() < 3000) QThread::msleep(20);
}

class GioDefaultApps final : public DefaultApps {
public:
  std::optional<QString> defaultFor(const QString& mimeType) override {
    GAppInfo* info = g_app_info_get_default_for_type(mimeType.toUtf8().constData(), FALSE);
    if (!info) return std::nullopt;
    // The id belongs to `info`, so it has to be copied before the reference is given up.
    const QString id = fromUtf8(g_app_info_get_id(info));
    g_object_unref(info);
    // An application without an id cannot be named through this interface, so it counts as no
    // default.
    if (id.isEmpty()) return std::nullopt;
    return id;
  }

  QStringList appsFor(const QString& mimeType) override {
    QStringList ids;
    GList* list = g_app_info_get_all_for_type(mimeType.toUtf8().constData());
    for (GList* item = list; item; item = item->next) {
      const QString id = fromUtf8(g_app_info_get_id(G_APP_INFO(item->data)));
      if (!id.isEmpty() && !ids.contains(id)) ids << id;
    }
    g_list_free_full(list, g_object_unref);
    return ids;
  }

  std::optional<QString> setDefault(const QString& appId, const QString& mimeType,
                                    MimeappsEdits::Swap* swap) override {
    // Emptied first, so that each early return below leaves the caller with a swap that says
    // nothing was written.
    if (swap) *swap = MimeappsEdits::Swap();
    // Tested before the file is touched, so a refused id leaves the user's choices as they were.
    if (!isInstalled(appId))
      return QStringLiteral("The application “%1” is not installed.").arg(withoutSuffix(appId));
    const QString path = DesktopEntrySetup::choicesPath();
    MimeappsEdits::Swap done;
    QString problem;
    if (!MimeappsEdits::writeDefault(path, mimeType, appId, done, &problem))
      return QStringLiteral("“%1” could not be written: %2").arg(path, problem);
    if (swap) *swap = done;
    // GIO rereads the file when its monitor tells it the file changed.
    waitFor([&] { return defaultFor(mimeType) == appId; });
    return std::nullopt;
  }

  std::optional<QString> undo(const MimeappsEdits::Swap& swap, bool* undone) override {
    if (undone) *undone = false;
    const QString path = DesktopEntrySetup::choicesPath();
    // Has to be read before the file changes, since the wait below ends when the default differs
    // from it.
    const std::optional<QString> was = defaultFor(swap.type);
    bool done = false;
    QString problem;
    if (!MimeappsEdits::undoSwap(path, swap, &done, &problem))
      return QStringLiteral("“%1” could not be written: %2").arg(path, problem);
    if (undone) *undone = done;
    // Waits for any change, as the application that takes over may come from another list. If the
    // same one stays the default, the wait lasts its full 3 s.
    if (done) waitFor([&] { return defaultFor(swap.type) != was; });
    return std::nullopt;
  }

  QString displayName(const QString& appId) override {
    GDesktopAppInfo* info = g_desktop_app_info_new(appId.toUtf8().constData());
    if (!info) return withoutSuffix(appId);
    QString name = fromUtf8(g_app_info_get_display_name(G_APP_INFO(info)));
    g_object_unref(info);
    return name.isEmpty() ? withoutSuffix(appId) : name;
  }

  bool isInstalled(const QString& appId) override {
    // GIO also returns null for an entry whose program is missing, so such an application counts
    // as not installed.
    GDesktopAppInfo* info = g_desktop_app_info_new(appId.toUtf8().constData());
    if (!info) return false;
    g_object_unref(info);
    return true;
  }
};

// Guards the pointer below, not the calls made on the object it points to.
std::mutex sharedLock;
std::shared_ptr<DefaultApps> installed;

}  // namespace

DefaultApps& DefaultApps::shared() {
  std::lock_guard guard(sharedLock);
  if (!installed) installed = std::make_shared<GioDefaultApps>();
  return *installed;
}

void DefaultApps::install(std::shared_ptr<DefaultApps> apps) {
  std::lock_guard guard(sharedLock);
  // Drops this file's share of the old instance. A reference taken from shared() earlier stays
  // valid only while someone else holds a share.
  installed = std::move(apps);
}

bool DefaultApps::knowsType(const QString& mimeType) {
  const QMimeType type = QMimeDatabase().mimeTypeForName(mimeType);
  return type.isValid();
}

}  // namespace tarnwell
