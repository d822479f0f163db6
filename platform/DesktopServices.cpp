// GIO first: Qt's headers define `signals`, which GLib uses as a name.
#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

#include "platform/GioCalls.h"

#include "platform/DesktopServices.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusReply>
#include <QDir>
#include <QFileInfo>
#include <QMimeDatabase>
#include <mutex>

namespace tarnwell {

namespace {

QString fromUtf8(const char* text) {
  return text ? QString::fromUtf8(text) : QString();
}

// Owns one GObject reference.
template <typename T>
struct Ref {
  T* p = nullptr;
  explicit Ref(T* object = nullptr) : p(object) {}
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  ~Ref() {
    if (p) g_object_unref(p);
  }
  explicit operator bool() const { return p != nullptr; }
};

QString takeMessage(GError* error, const QString& fallback) {
  if (!error) return fallback;
  QString message = fromUtf8(error->message);
  g_error_free(error);
  return message.isEmpty() ? fallback : message;
}

// GIO tells the session bus of every program it starts, over its shared
// connection to the bus, and that connection ends the whole process with
// SIGTERM when the bus goes away (its exit-on-close). Held across each
// start: that same connection, told to let us live (a session bus that
// restarts, or ends while the start is still being told, must not end
// Tarnwell).
class QuietSessionBus {
public:
  QuietSessionBus() : bus_(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
    if (bus_) g_dbus_connection_set_exit_on_close(bus_, FALSE);
  }
  ~QuietSessionBus() {
    if (bus_) g_object_unref(bus_);
  }
  QuietSessionBus(const QuietSessionBus&) = delete;
  QuietSessionBus& operator=(const QuietSessionBus&) = delete;

private:
  GDBusConnection* bus_;
};

// The session bus that DBUS_SESSION_BUS_ADDRESS names now. Qt's own
// session connection is made once and stays with the first bus it met, even
// when that bus has gone and another has taken its place; without an
// address, Qt's.
QDBusConnection currentSessionBus() {
  const QString address = qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS");
  if (address.isEmpty()) return QDBusConnection::sessionBus();
  const QString name = QStringLiteral("tarnwell-session ") + address;
  QDBusConnection bus = QDBusConnection::connectToBus(address, name);
  if (!bus.isConnected()) {
    QDBusConnection::disconnectFromBus(name);
    bus = QDBusConnection::connectToBus(address, name);
  }
  return bus;
}

DesktopServices::App appFrom(GAppInfo* info) {
  DesktopServices::App app;
  app.id = fromUtf8(g_app_info_get_id(info));
  app.name = fromUtf8(g_app_info_get_display_name(info));
  if (GIcon* icon = g_app_info_get_icon(info)) {
    if (gchar* text = g_icon_to_string(icon)) {
      app.iconName = fromUtf8(text);
      g_free(text);
    }
  }
  if (app.id.isEmpty() && G_IS_DESKTOP_APP_INFO(info))
    app.desktopFile = fromUtf8(g_desktop_app_info_get_filename(G_DESKTOP_APP_INFO(info)));
  return app;
}

// The GIO object for an application, or none when it is no longer there.
GAppInfo* infoFor(const DesktopServices::App& app, QString* problem) {
  if (!app.id.isEmpty()) {
    if (GDesktopAppInfo* info = g_desktop_app_info_new(app.id.toUtf8().constData())) return G_APP_INFO(info);
    *problem = QStringLiteral("The application “%1” is no longer installed.")
                   .arg(app.name.isEmpty() ? app.id : app.name);
    return nullptr;
  }
  if (!app.desktopFile.isEmpty()) {
    if (GDesktopAppInfo* info =
            g_desktop_app_info_new_from_filename(QFile::encodeName(app.desktopFile).constData()))
      return G_APP_INFO(info);
    *problem = QStringLiteral("“%1” is not a usable application entry.").arg(app.desktopFile);
    return nullptr;
  }
  if (!app.program.isEmpty()) {
    // The launch goes through GIO's own launcher, which reports no failure of
    // the program itself: look first.
    const QFileInfo program(app.program);
    if (!program.isFile() || !program.isExecutable()) {
      *problem = QStringLiteral("The program “%1” is not there or cannot be started.").arg(app.program);
      return nullptr;
    }
    gchar* quoted = g_shell_quote(QFile::encodeName(app.program).constData());
    GError* error = nullptr;
    const QByteArray name = (app.name.isEmpty() ? QFileInfo(app.program).fileName() : app.name).toUtf8();
    GAppInfo* info =
        g_app_info_create_from_commandline(quoted, name.constData(), G_APP_INFO_CREATE_NONE, &error);
    g_free(quoted);
    if (!info)
      *problem = takeMessage(error, QStringLiteral("“%1” cannot be started.").arg(app.program));
    else if (error)
      g_error_free(error);
    return info;
  }
  *problem = QStringLiteral("No application was chosen.");
  return nullptr;
}

// Why GIO refused a .desktop file: its program missing, or no program at all.
QString entryProblem(const QString& path) {
  const QString name = QFileInfo(path).fileName();
  GKeyFile* keys = g_key_file_new();
  QString problem = QStringLiteral("“%1” is not a usable application entry.").arg(name);
  if (g_key_file_load_from_file(keys, QFile::encodeName(path).constData(), G_KEY_FILE_NONE, nullptr)) {
    gchar* exec = g_key_file_get_string(keys, "Desktop Entry", "Exec", nullptr);
    gchar** argv = nullptr;
    if (!exec || !*exec || !g_shell_parse_argv(exec, nullptr, &argv, nullptr)) {
      problem = QStringLiteral("“%1” names no program to start.").arg(name);
    } else if (gchar* found = g_find_program_in_path(argv[0])) {
      g_free(found);
    } else {
      problem = QStringLiteral("Its program “%1” is not installed.").arg(fromUtf8(argv[0]));
    }
    g_strfreev(argv);
    g_free(exec);
  }
  g_key_file_free(keys);
  return problem;
}

QString fileManagerName() {
  return QStringLiteral("org.freedesktop.FileManager1");
}

// A file manager answers ShowItems now, or is started by the bus for it.
bool fileManagerOnBus(QDBusConnection& bus) {
  QDBusConnectionInterface* names = bus.interface();
  if (!names) return false;
  if (names->isServiceRegistered(fileManagerName()).value()) return true;
  const QDBusReply<QStringList> activatable = names->call(QStringLiteral("ListActivatableNames"));
  return activatable.isValid() && activatable.value().contains(fileManagerName());
}

QDBusMessage showItemsCall(const QStringList& paths) {
  QDBusMessage call =
      QDBusMessage::createMethodCall(fileManagerName(), QStringLiteral("/org/freedesktop/FileManager1"),
                                     fileManagerName(), QStringLiteral("ShowItems"));
  QStringList uris;
  for (const QString& path : paths)
    uris << QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath()).toString(QUrl::FullyEncoded);
  call << uris << QString();
  return call;
}

// Opens each folder that holds one of the paths with the folders' default
// application; false when none could be opened.
bool openFolders(const QStringList& paths) {
  GAppInfo* info = g_app_info_get_default_for_type("inode/directory", FALSE);
  if (!info) return false;
  QStringList folders;
  for (const QString& path : paths) {
    const QString folder = QFileInfo(path).absolutePath();
    if (!folders.contains(folder)) folders << folder;
  }
  bool shown = false;
  for (const QString& folder : folders) {
    GFile* file = g_file_new_for_path(QFile::encodeName(folder).constData());
    GList* files = g_list_append(nullptr, file);
    const QuietSessionBus quiet;
    if (g_app_info_launch(info, files, nullptr, nullptr)) shown = true;
    g_list_free_full(files, g_object_unref);
  }
  g_object_unref(info);
  return shown;
}

class GioDesktop final : public DesktopServices {
public:
  std::optional<App> defaultApp(const QString& mimeType) override {
    Ref<GAppInfo> info(g_app_info_get_default_for_type(mimeType.toUtf8().constData(), FALSE));
    if (!info) return std::nullopt;
    return appFrom(info.p);
  }

  QList<App> apps(const QString& mimeType) override {
    QList<App> found;
    const QByteArray type = mimeType.toUtf8();
    for (GList* list : {g_app_info_get_recommended_for_type(type.constData()),
                        g_app_info_get_all_for_type(type.constData())}) {
      for (GList* item = list; item; item = item->next) {
        App app = appFrom(G_APP_INFO(item->data));
        if (!found.contains(app)) found << app;
      }
      g_list_free_full(list, g_object_unref);
    }
    return found;
  }

  QList<App> allApps() override {
    QList<App> found;
    GList* list = g_app_info_get_all();
    for (GList* item = list; item; item = item->next) {
      GAppInfo* info = G_APP_INFO(item->data);
      if (!g_app_info_should_show(info)) continue;
      App app = appFrom(info);
      if (!found.contains(app)) found << app;
    }
    g_list_free_full(list, g_object_unref);
    return found;
  }

  std::optional<App> appFromFile(const QString& path, QString* problem) override {
    const QFileInfo file(path);
    const QString name = file.fileName();
    if (path.endsWith(QLatin1String(".desktop"))) {
      Ref<GDesktopAppInfo> info(g_desktop_app_info_new_from_filename(QFile::encodeName(path).constData()));
      if (!info) {
        // GIO refuses entries whose program is missing without saying so.
        *problem = entryProblem(path);
        return std::nullopt;
      }
      App app = appFrom(G_APP_INFO(info.p));
      // Chosen by path: keep the path, so that the same entry is started even
      // when an installed one has the same id.
      app.id.clear();
      app.desktopFile = file.absoluteFilePath();
      return app;
    }
    if (!file.isFile() || !file.isExecutable()) {
      *problem = QStringLiteral("“%1” is not a program.").arg(name);
      return std::nullopt;
    }
    App app;
    app.name = name;
    app.program = file.absoluteFilePath();
    return app;
  }

  std::optional<QString> open(const QStringList& paths, const App& app) override {
    QString problem;
    Ref<GAppInfo> info(infoFor(app, &problem));
    if (!info) return problem;
    GList* files = nullptr;
    for (const QString& path : paths)
      files = g_list_append(
          files, g_file_new_for_path(QFile::encodeName(QFileInfo(path).absoluteFilePath()).constData()));
    GError* error = nullptr;
    const QuietSessionBus quiet;
    const bool launched = g_app_info_launch(info.p, files, nullptr, &error);
    g_list_free_full(files, g_object_unref);
    if (launched) {
      if (error) g_error_free(error);
      return std::nullopt;
    }
    // GIO's own words for this one name no application and no way out.
    if (G_IS_DESKTOP_APP_INFO(info.p) &&
        g_desktop_app_info_get_boolean(G_DESKTOP_APP_INFO(info.p), "Terminal")) {
      if (error) g_error_free(error);
      return QStringLiteral(
                 "“%1” runs in a terminal window, and no terminal program was found. Use Open With… "
                 "to choose another app.")
          .arg(fromUtf8(g_app_info_get_display_name(info.p)));
    }
    return takeMessage(error, QStringLiteral("The application could not be started."));
  }

  std::optional<QString> moveToTrash(const QString& path) override {
    Ref<GFile> file(g_file_new_for_path(QFile::encodeName(path).constData()));
    GError* error = nullptr;
    if (g_file_trash(file.p, nullptr, &error)) return std::nullopt;
    return takeMessage(error, QStringLiteral("It could not be moved to the trash."));
  }

  bool reveal(const QStringList& paths) override {
    if (paths.isEmpty()) return false;
    // Without a connected session bus a call would never be answered.
    QDBusConnection bus = currentSessionBus();
    if (bus.isConnected() && fileManagerOnBus(bus)) {
      const QDBusMessage call = showItemsCall(paths);
      // Not waited for: a file manager that is slow to start must not hold
      // the window. One that fails, or has not answered in 2 s, gives way
      // to the folders.
      auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, 2000));
      QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher, [watcher, paths] {
        if (watcher->isError()) openFolders(paths);
        watcher->deleteLater();
      });
      return true;
    }
    return openFolders(paths);
  }

  bool revealAndWait(const QStringList& paths, int limitMs) override {
    if (paths.isEmpty()) return false;
    QDBusConnection bus = currentSessionBus();
    if (bus.isConnected() && fileManagerOnBus(bus)) {
      const QDBusMessage reply = bus.call(showItemsCall(paths), QDBus::Block, limitMs);
      if (reply.type() == QDBusMessage::ReplyMessage) return true;
    }
    const bool shown = openFolders(paths);
    // A folder handler started over the bus is asked asynchronously: let
    // that request out before the process goes (without a bus there is
    // none, and asking for one could start one).
    if (bus.isConnected()) {
      if (GDBusConnection* gbus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
        g_dbus_connection_flush_sync(gbus, nullptr, nullptr);
        g_object_unref(gbus);
      }
    }
    return shown;
  }

  std::optional<QString> openLink(const QUrl& url) override {
    GError* error = nullptr;
    const QuietSessionBus quiet;
    if (g_app_info_launch_default_for_uri(url.toString(QUrl::FullyEncoded).toUtf8().constData(), nullptr,
                                          &error))
      return std::nullopt;
    return takeMessage(error, QStringLiteral("No application opens web pages."));
  }
};

std::mutex sharedLock;
std::shared_ptr<DesktopServices> installed;

}  // namespace

DesktopServices& DesktopServices::shared() {
  std::lock_guard guard(sharedLock);
  if (!installed) installed = std::make_shared<GioDesktop>();
  return *installed;
}

void DesktopServices::install(std::shared_ptr<DesktopServices> services) {
  std::lock_guard guard(sharedLock);
  installed = std::move(services);
}

QString DesktopServices::mimeTypeOf(const QString& path) {
  return QMimeDatabase().mimeTypeForFile(path).name();
}

}  // namespace tarnwell
