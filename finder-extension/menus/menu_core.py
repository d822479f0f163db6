# How the menu is made: TarnwellFinder computes the menu of a selection and
# prints it as lines of depth, kind, tag, icon name and title; this module only turns
# those lines into the file manager's menu items, and runs TarnwellFinder again
# with the chosen item's tag. The selection goes to it as separate arguments,
# never through a shell.

import itertools
import subprocess
import threading

# The longest the file manager waits for a menu before it shows none.
MENU_SECONDS = 3

_KINDS = ('command', 'link', 'submenu', 'separator')


class Entry:
    """One line of the printed menu; a submenu holds its entries."""

    __slots__ = ('kind', 'tag', 'icon', 'title', 'entries')

    def __init__(self, kind, tag, icon, title):
        self.kind = kind
        self.tag = tag
        self.icon = icon
        self.title = title
        self.entries = []


def _number(text):
    return int(text) if text.isascii() and text.isdigit() else None


def parse_menu(text):
    """The single top entry of a printed menu, or None when the text holds no
    menu or anything the program does not print."""
    top = None
    open_menus = []  # the submenu at each depth above the next line
    for line in text.split('\n'):
        if line == '':
            continue
        fields = line.split('\t', 4)
        if len(fields) != 5:
            return None
        depth, kind, tag, icon, title = fields
        if icon == '-':
            icon = None
        depth = _number(depth)
        if depth is None or kind not in _KINDS:
            return None
        if tag == '-':
            tag = None
        else:
            tag = _number(tag)
            if tag is None:
                return None
        if kind in ('command', 'link') and tag is None:
            return None
        entry = Entry(kind, tag, icon, title)
        if depth == 0:
            if top is not None or kind != 'submenu':
                return None
            top = entry
            open_menus = [entry]
            continue
        if top is None or depth > len(open_menus):
            return None
        open_menus[depth - 1].entries.append(entry)
        del open_menus[depth:]
        if kind == 'submenu':
            open_menus.append(entry)
    return top


def selected_paths(files):
    """The local paths of the selected files, or None when one has none
    (a remote or virtual location)."""
    paths = []
    for info in files:
        location = info.get_location()
        path = location.get_path() if location is not None else None
        if not path:
            return None
        paths.append(path)
    return paths


def ask_menu(paths):
    """The menu TarnwellFinder prints for these paths, or None."""
    if not paths:
        return None
    try:
        done = subprocess.run([FINDER, '--menu', '--'] + paths,
                              stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE,
                              stderr=subprocess.DEVNULL,
                              timeout=MENU_SECONDS,
                              check=False)
    except (OSError, subprocess.SubprocessError):
        return None
    if done.returncode != 0:
        return None
    try:
        return parse_menu(done.stdout.decode('utf-8'))
    except UnicodeDecodeError:
        return None


def run_entry(entry, paths):
    """Carries out a chosen item: TarnwellFinder sends its request on (and
    starts Tarnwell when needed) without the file manager waiting for it. Its
    one line about a request Tarnwell did not take goes to the file
    manager's own standard error, the session's log."""
    if entry.kind == 'link':
        arguments = [FINDER, '--link', str(entry.tag)]
    else:
        arguments = [FINDER, '--tag', str(entry.tag), '--'] + paths
    try:
        child = subprocess.Popen(arguments,
                                 stdin=subprocess.DEVNULL,
                                 stdout=subprocess.DEVNULL,
                                 start_new_session=True)
    except OSError:
        return
    # Collects the exit status, so that no finished child is left behind.
    threading.Thread(target=child.wait, daemon=True).start()


def _chosen(_item, entry, paths):
    run_entry(entry, paths)


def _build(entry, paths, toolkit, names):
    # The file managers read an underscore in a label as a mnemonic.
    item = toolkit.item('TarnwellMenu::%d' % next(names), entry.title.replace('_', '__'), entry.icon)
    if entry.kind != 'submenu':
        item.connect('activate', _chosen, entry, paths)
        return item
    menu = toolkit.menu()
    for child in entry.entries:
        if child.kind == 'separator':
            if toolkit.separator is not None:
                toolkit.append(menu, toolkit.separator('TarnwellMenu::%d' % next(names)))
        else:
            toolkit.append(menu, _build(child, paths, toolkit, names))
    toolkit.set_submenu(item, menu)
    return item


def menu_items(files, toolkit):
    """The file manager's items for a selection: the one "Tarnwell" item with
    its submenu, or none."""
    try:
        paths = selected_paths(files)
        top = ask_menu(paths) if paths else None
        if top is None:
            return []
        return [_build(top, paths, toolkit, itertools.count(1))]
    except Exception:  # a menu of ours must never break the file manager's
        return []
