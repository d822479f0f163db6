# Thunar, through thunarx-python.

import gi

gi.require_version('Thunarx', '3.0')
from gi.repository import GObject, Thunarx  # noqa: E402


class _Toolkit:
    separator = None  # Thunar's extension menus have none

    @staticmethod
    def item(name, label, icon):
        return Thunarx.MenuItem(name=name, label=label, tooltip='', icon=icon)

    @staticmethod
    def menu():
        return Thunarx.Menu()

    @staticmethod
    def set_submenu(item, menu):
        item.set_menu(menu)

    @staticmethod
    def append(menu, item):
        menu.append_item(item)


class TarnwellMenuProvider(GObject.GObject, Thunarx.MenuProvider):

    def get_file_menu_items(self, _window, files):
        return menu_items(files, _Toolkit)
