# Nautilus 43 and later, through nautilus-python.

import gi

gi.require_version('Nautilus', '4.0')
from gi.repository import GObject, Nautilus  # noqa: E402


class _Toolkit:
    separator = None  # Nautilus's extension menus have none

    @staticmethod
    def item(name, label, icon):
        return Nautilus.MenuItem(name=name, label=label, tip='', icon=icon or '')

    @staticmethod
    def menu():
        return Nautilus.Menu()

    @staticmethod
    def set_submenu(item, menu):
        item.set_submenu(menu)

    @staticmethod
    def append(menu, item):
        menu.append_item(item)


class TarnwellMenuProvider(GObject.GObject, Nautilus.MenuProvider):

    def get_file_items(self, *args):
        # (files) since Nautilus 43; (window, files) before.
        return menu_items(args[-1], _Toolkit)
