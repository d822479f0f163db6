// GIO first: Qt's headers define `signals`, which GLib uses as a name.
#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

#include "platform/GioCalls.h"

#include "platform/DefaultApps.h"

#include <QMimeDatabase>
#include <mutex>

namespace tarnwell {

namespace {

QString fromUtf8(const char* text) {
  return text ? QString::fromUtf8(text) : QString();
}

QString withoutSuffix(const QString& id) {
  QString name = id;
  if (name.endsWith(QLatin1String(".desktop"))) name.chop(8);
  return name;
}

class GioDefaultApps final : public DefaultApps {
public:
  std::optional<QString> defaultFor(const QString& mimeType) override {
    GAppInfo* info = g_app_info_get_default_for_type(mimeType.toUtf8().constData(), FALSE);
    if (!info) return std::nullopt;
    const QString id = fromUtf8(g_app_info_get_id(info));
    g_object_unref(info);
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

  std::optional<QString> setDefault(const QString& appId, const QString& mimeType) override {
    GDesktopAppInfo* info = g_desktop_app_info_new(appId.toUtf8().constData());
    if (!info) return QStringLiteral("The application “%1” is not installed.").arg(withoutSuffix(appId));
    GError* error = nullptr;
    const bool done =
        g_app_info_set_as_default_for_type(G_APP_INFO(info), mimeType.toUtf8().constData(), &error);
    g_object_unref(info);
    if (done) {
      if (error) g_error_free(error);
      return std::nullopt;
    }
    QString message = error ? fromUtf8(error->message) : QString();
    if (error) g_error_free(error);
    if (message.isEmpty()) message = QStringLiteral("The desktop did not take the change.");
    return message;
  }

  QString displayName(const QString& appId) override {
    GDesktopAppInfo* info = g_desktop_app_info_new(appId.toUtf8().constData());
    if (!info) return withoutSuffix(appId);
    QString name = fromUtf8(g_app_info_get_display_name(G_APP_INFO(info)));
    g_object_unref(info);
    return name.isEmpty() ? withoutSuffix(appId) : name;
  }

  bool isInstalled(const QString& appId) override {
    GDesktopAppInfo* info = g_desktop_app_info_new(appId.toUtf8().constData());
    if (!info) return false;
    g_object_unref(info);
    return true;
  }
};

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
  installed = std::move(apps);
}

bool DefaultApps::knowsType(const QString& mimeType) {
  const QMimeType type = QMimeDatabase().mimeTypeForName(mimeType);
  return type.isValid();
}

}  // namespace tarnwell
