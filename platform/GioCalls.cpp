// GIO first: Qt's headers define `signals`, which GLib uses as a name.
#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

#include "platform/GioCalls.h"

#include <dlfcn.h>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace tarnwell::gio {

namespace {

// Looks up one function and stores it in `slot`, whose own type gives F, so the pointer gets the
// signature GIO's header declares. `complete` is only ever cleared here, so one missing name is
// remembered through all later calls.
template <typename F>
void take(void* library, const char* name, F& slot, bool& complete) {
  slot = reinterpret_cast<F>(::dlsym(library, name));
  if (!slot) complete = false;
}

}  // namespace

const Calls& calls() {
  static Calls table{};
  static std::once_flag once;
  // Threads that arrive during the first call wait here until the table is full. The lambda must
  // not use a GIO function that GioCalls.h redefines: the macro would call calls() again from
  // inside call_once and hang.
  std::call_once(once, [] {
    // The handle is not closed, because the table's pointers lead into the library for the rest of
    // the process.
    void* library = ::dlopen("libgio-2.0.so.0", RTLD_NOW | RTLD_LOCAL);
    bool complete = library != nullptr;
    if (library) {
      Calls& t = table;
      // The members lack the "g_" prefix and the names are string literals, so the macros of
      // GioCalls.h leave both alone.
      take(library, "g_object_unref", t.object_unref, complete);
      take(library, "g_type_check_instance_is_a", t.type_check_instance_is_a, complete);
      take(library, "g_type_check_instance_cast", t.type_check_instance_cast, complete);
      take(library, "g_app_info_get_type", t.app_info_get_type, complete);
      take(library, "g_app_info_get_id", t.app_info_get_id, complete);
      take(library, "g_app_info_get_display_name", t.app_info_get_display_name, complete);
      take(library, "g_app_info_get_icon", t.app_info_get_icon, complete);
      take(library, "g_app_info_create_from_commandline", t.app_info_create_from_commandline, complete);
      take(library, "g_app_info_get_default_for_type", t.app_info_get_default_for_type, complete);
      take(library, "g_app_info_get_recommended_for_type", t.app_info_get_recommended_for_type, complete);
      take(library, "g_app_info_get_all_for_type", t.app_info_get_all_for_type, complete);
      take(library, "g_app_info_get_all", t.app_info_get_all, complete);
      take(library, "g_app_info_should_show", t.app_info_should_show, complete);
      take(library, "g_app_info_set_as_default_for_type", t.app_info_set_as_default_for_type, complete);
      take(library, "g_app_info_launch", t.app_info_launch, complete);
      take(library, "g_app_info_launch_default_for_uri", t.app_info_launch_default_for_uri, complete);
      take(library, "g_desktop_app_info_get_type", t.desktop_app_info_get_type, complete);
      take(library, "g_desktop_app_info_new", t.desktop_app_info_new, complete);
      take(library, "g_desktop_app_info_new_from_filename", t.desktop_app_info_new_from_filename, complete);
      take(library, "g_desktop_app_info_get_filename", t.desktop_app_info_get_filename, complete);
      take(library, "g_desktop_app_info_get_boolean", t.desktop_app_info_get_boolean, complete);
      take(library, "g_icon_to_string", t.icon_to_string, complete);
      take(library, "g_file_new_for_path", t.file_new_for_path, complete);
      take(library, "g_file_trash", t.file_trash, complete);
      take(library, "g_bus_get_sync", t.bus_get_sync, complete);
      take(library, "g_dbus_connection_set_exit_on_close", t.dbus_connection_set_exit_on_close, complete);
    }
    // Ending the process inside call_once means that no caller gets a table with null entries.
    // dlerror() is asked only when dlopen itself failed, as only then does it describe the cause.
    if (!complete) {
      std::fprintf(stderr, "tarnwell: GIO (libgio-2.0.so.0) cannot be loaded: %s\n",
                   library ? "a function is missing" : ::dlerror());
      std::abort();
    }
  });
  return table;
}

}  // namespace tarnwell::gio
