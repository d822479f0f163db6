# Nemo, through nemo-python.

import gi

gi.require_version('Nemo', '3.0')
from gi.repository import GObject, Nemo  # noqa: E402


class _Toolkit:

    @staticmethod
    def item(name, label, icon):
        return Nemo.MenuItem(name=name, label=label, tip='', icon=icon or '')

    @staticmethod
    def separator(name):
        return Nemo.MenuItem.new_separator(name)

    @staticmethod
    def menu():
        return Nemo.Menu()

    @staticmethod
    def set_submenu(item, menu):
        item.set_submenu(menu)

    @staticmethod
    def append(menu, item):
        menu.append_item(item)


class TarnwellMenuProvider(GObject.GObject, Nemo.MenuProvider, Nemo.NameAndDescProvider):

    def get_file_items(self, _window, files):
        return menu_items(files, _Toolkit)

    def get_name_and_desc(self):
        return ['Tarnwell:::The Tarnwell menu for archives and the files to pack']
