#pragma once

// GIO loaded when it is first used, not when the program starts: linking it
// costs every launch a few milliseconds (GIO and the libraries it pulls in),
// while most launches never ask the desktop anything. Include this header
// after <gio/gio.h> and <gio/gdesktopappinfo.h>, in .cpp files only: from
// here on, the GIO and GObject functions those files call go through a table
// filled from the library on first use (GLib's own functions stay as they
// are: Qt links GLib anyway).
//
// Thread-safe: the table is filled once (std::call_once) and read only.

namespace tarnwell::gio {

struct Calls {
  decltype(&::g_object_unref) object_unref;
  decltype(&::g_type_check_instance_is_a) type_check_instance_is_a;
  decltype(&::g_type_check_instance_cast) type_check_instance_cast;
  decltype(&::g_app_info_get_type) app_info_get_type;
  decltype(&::g_app_info_get_id) app_info_get_id;
  decltype(&::g_app_info_get_display_name) app_info_get_display_name;
  decltype(&::g_app_info_get_icon) app_info_get_icon;
  decltype(&::g_app_info_create_from_commandline) app_info_create_from_commandline;
  decltype(&::g_app_info_get_default_for_type) app_info_get_default_for_type;
  decltype(&::g_app_info_get_recommended_for_type) app_info_get_recommended_for_type;
  decltype(&::g_app_info_get_all_for_type) app_info_get_all_for_type;
  decltype(&::g_app_info_get_all) app_info_get_all;
  decltype(&::g_app_info_should_show) app_info_should_show;
  decltype(&::g_app_info_set_as_default_for_type) app_info_set_as_default_for_type;
  decltype(&::g_app_info_launch) app_info_launch;
  decltype(&::g_app_info_launch_default_for_uri) app_info_launch_default_for_uri;
  decltype(&::g_desktop_app_info_get_type) desktop_app_info_get_type;
  decltype(&::g_desktop_app_info_new) desktop_app_info_new;
  decltype(&::g_desktop_app_info_new_from_filename) desktop_app_info_new_from_filename;
  decltype(&::g_desktop_app_info_get_filename) desktop_app_info_get_filename;
  decltype(&::g_desktop_app_info_get_boolean) desktop_app_info_get_boolean;
  decltype(&::g_icon_to_string) icon_to_string;
  decltype(&::g_file_new_for_path) file_new_for_path;
  decltype(&::g_file_trash) file_trash;
  decltype(&::g_bus_get_sync) bus_get_sync;
  decltype(&::g_dbus_connection_set_exit_on_close) dbus_connection_set_exit_on_close;
};

// The table; ends the program with a message when GIO cannot be loaded (it
// comes with GLib, which Qt itself needs).
const Calls& calls();

}  // namespace tarnwell::gio

#define g_object_unref (::tarnwell::gio::calls().object_unref)
#define g_type_check_instance_is_a (::tarnwell::gio::calls().type_check_instance_is_a)
#define g_type_check_instance_cast (::tarnwell::gio::calls().type_check_instance_cast)
#define g_app_info_get_type (::tarnwell::gio::calls().app_info_get_type)
#define g_app_info_get_id (::tarnwell::gio::calls().app_info_get_id)
#define g_app_info_get_display_name (::tarnwell::gio::calls().app_info_get_display_name)
#define g_app_info_get_icon (::tarnwell::gio::calls().app_info_get_icon)
#define g_app_info_create_from_commandline (::tarnwell::gio::calls().app_info_create_from_commandline)
#define g_app_info_get_default_for_type (::tarnwell::gio::calls().app_info_get_default_for_type)
#define g_app_info_get_recommended_for_type (::tarnwell::gio::calls().app_info_get_recommended_for_type)
#define g_app_info_get_all_for_type (::tarnwell::gio::calls().app_info_get_all_for_type)
#define g_app_info_get_all (::tarnwell::gio::calls().app_info_get_all)
#define g_app_info_should_show (::tarnwell::gio::calls().app_info_should_show)
#define g_app_info_set_as_default_for_type (::tarnwell::gio::calls().app_info_set_as_default_for_type)
#define g_app_info_launch (::tarnwell::gio::calls().app_info_launch)
#define g_app_info_launch_default_for_uri (::tarnwell::gio::calls().app_info_launch_default_for_uri)
#define g_desktop_app_info_get_type (::tarnwell::gio::calls().desktop_app_info_get_type)
#define g_desktop_app_info_new (::tarnwell::gio::calls().desktop_app_info_new)
#define g_desktop_app_info_new_from_filename (::tarnwell::gio::calls().desktop_app_info_new_from_filename)
#define g_desktop_app_info_get_filename (::tarnwell::gio::calls().desktop_app_info_get_filename)
#define g_desktop_app_info_get_boolean (::tarnwell::gio::calls().desktop_app_info_get_boolean)
#define g_icon_to_string (::tarnwell::gio::calls().icon_to_string)
#define g_file_new_for_path (::tarnwell::gio::calls().file_new_for_path)
#define g_file_trash (::tarnwell::gio::calls().file_trash)
#define g_bus_get_sync (::tarnwell::gio::calls().bus_get_sync)
#define g_dbus_connection_set_exit_on_close (::tarnwell::gio::calls().dbus_connection_set_exit_on_close)
