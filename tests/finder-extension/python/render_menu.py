# Loads a menu module of ours as its file manager would (with the stand-in
# PyGObject beside this file), asks it for the items of a selection and prints
# them one a line: depth, "submenu", "item" or "separator", the icon name
# ("-" for none) and the label.
# With --choose LABEL<TAB>LABEL..., the item at that place is activated as if
# the user had chosen it.
#
# render_menu.py MODULE nautilus|nemo|thunar [--choose PATH] [--not-local] -- PATH...

import importlib.util
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from gi.repository import Nautilus, Nemo, Thunarx  # noqa: E402

PROVIDERS = {'nautilus': Nautilus.MenuProvider, 'nemo': Nemo.MenuProvider, 'thunar': Thunarx.MenuProvider}


class Location:

    def __init__(self, path):
        self.path = path

    def get_path(self):
        return self.path


class FileInfo:

    def __init__(self, path):
        self.location = Location(path)

    def get_location(self):
        return self.location


def items_of(module_path, file_manager, files):
    found = importlib.util.spec_from_file_location('tarnwell_menu', module_path)
    module = importlib.util.module_from_spec(found)
    found.loader.exec_module(module)
    providers = [value for value in vars(module).values()
                 if isinstance(value, type) and issubclass(value, PROVIDERS[file_manager])]
    if len(providers) != 1:
        raise SystemExit('expected one menu provider, found %d' % len(providers))
    provider = providers[0]()
    if file_manager == 'nautilus':
        return provider.get_file_items(files)
    if file_manager == 'nemo':
        return provider.get_file_items(None, files)
    return provider.get_file_menu_items(None, files)


def show(items, depth):
    for item in items:
        if item.separator:
            print('%d\tseparator\t' % depth)
        elif item.submenu is not None:
            print('%d\tsubmenu\t%s\t%s' % (depth, item.props.get('icon') or '-', item.props['label']))
            show(item.submenu.items, depth + 1)
        else:
            print('%d\titem\t%s\t%s' % (depth, item.props.get('icon') or '-', item.props['label']))


def find(items, labels):
    for item in items:
        if not item.separator and item.props['label'] == labels[0]:
            if len(labels) == 1:
                return item
            return find(item.submenu.items if item.submenu else [], labels[1:])
    raise SystemExit('no item %r' % labels[0])


def main(argv):
    # The file manager's own standard error (the session's log), where the
    # programs the menu starts write as well.
    if os.environ.get('TARNWELL_STDERR_FILE'):
        log = os.open(os.environ['TARNWELL_STDERR_FILE'], os.O_WRONLY | os.O_CREAT | os.O_APPEND, 0o600)
        os.dup2(log, 2)
        os.close(log)
    module_path, file_manager = argv[1], argv[2]
    rest = argv[3:]
    choose = None
    local = True
    while rest and rest[0] != '--':
        if rest[0] == '--choose':
            choose = rest[1].split('\t')
            rest = rest[2:]
        elif rest[0] == '--not-local':
            local = False
            rest = rest[1:]
        else:
            raise SystemExit('unknown option %r' % rest[0])
    paths = rest[1:]
    files = [FileInfo(path if local else None) for path in paths]
    items = items_of(module_path, file_manager, files)
    show(items, 0)
    if choose:
        find(items, choose).activate()


main(sys.argv)
