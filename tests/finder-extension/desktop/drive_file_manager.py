# Drives a real file manager on the X server of $DISPLAY as a user would, and
# reads what its right-click menu shows through the accessibility bus:
#
#   drive_file_manager.py JOB.json
#
# The job names the file manager ("thunar", "nautilus" or "nemo") and its
# steps; in each step the file manager shows one file selected (through its
# org.freedesktop.FileManager1 interface), the menu is opened on it with the
# keyboard or the mouse, the "Tarnwell" item is opened, the screen is saved
# to a PNG, and an item of the Tarnwell submenu (or of the menu itself, where
# there is none) may be chosen with the mouse.
# What was seen goes to the job's result file as JSON:
#
#   {"steps": [{"context": [top-level labels], "tarnwell": [[depth, label]...]
#               or null, "chosen": true/false, "error": null or a text}],
#    "error": null or a text}
#
# Every wait is generous and only bounds how long to try; nothing is timed.

import json
import os
import signal
import subprocess
import sys
import time

import gi

gi.require_version('Atspi', '2.0')
gi.require_version('Gdk', '3.0')
gi.require_version('Gio', '2.0')
from gi.repository import Atspi, Gdk, Gio  # noqa: E402

FILE_MANAGERS = {
    # command, the application's name on the accessibility bus, X window
    # class, whether its menus are GTK 4 popovers
    'thunar': (['thunar'], 'thunar', 'Thunar', False),
    'nautilus': (['nautilus', '--new-window'], 'org.gnome.Nautilus', 'nautilus', True),
    'nemo': (['nemo'], 'nemo', 'nemo', False),
}

# Nemo names the file's default application in its first item ("Open With
# Files") only once it has read the file's link information; a menu opened
# before that, right after its window showed the file, says "Open". The menu
# is opened again until it names the application.
NAMES_THE_DEFAULT_APPLICATION = {'nemo'}

LOG = None


def log(*parts):
    if LOG:
        LOG.write(' '.join(str(p) for p in parts) + '\n')
        LOG.flush()


def wait_for(what, probe, seconds):
    start = time.monotonic()
    deadline = start + seconds
    while True:
        try:
            value = probe()
        except Exception as error:  # the bus may not answer yet
            log('while waiting for', what, ':', repr(error))
            value = None
        if value:
            log('waited %.1f s for %s' % (time.monotonic() - start, what))
            return value
        if time.monotonic() > deadline:
            raise RuntimeError('gave up waiting for ' + what)
        time.sleep(0.25)


def children(accessible):
    for i in range(accessible.get_child_count()):
        child = accessible.get_child_at_index(i)
        if child is not None:
            yield child


def walk(accessible, depth=0):
    yield accessible, depth
    if depth < 40:
        for child in children(accessible):
            yield from walk(child, depth + 1)


def role(accessible):
    return accessible.get_role_name()


def showing(accessible):
    return accessible.get_state_set().contains(Atspi.StateType.SHOWING)


def visible(accessible):
    return accessible.get_state_set().contains(Atspi.StateType.VISIBLE)


def centre(accessible):
    box = Atspi.Component.get_extents(accessible, Atspi.CoordType.SCREEN)
    if box.width <= 1 or box.height <= 1 or box.x < 0 or box.y < 0:
        raise RuntimeError('%r has no place on the screen' % accessible.get_name())
    return box.x + box.width // 2, box.y + box.height // 2


def xdotool(*arguments):
    return subprocess.run(['xdotool'] + [str(a) for a in arguments], check=False,
                          stdout=subprocess.PIPE, stderr=subprocess.DEVNULL).stdout.decode()


def windows(window_class):
    return xdotool('search', '--onlyvisible', '--class', window_class).split()


def application(name):
    desktop = Atspi.get_desktop(0)
    for app in children(desktop):
        if app.get_name() == name and any(role(c) == 'frame' for c in children(app)):
            return app
    return None


def screen():
    root = Gdk.get_default_root_window()
    return Gdk.pixbuf_get_from_window(root, 0, 0, root.get_width(), root.get_height())


def grab(path):
    screen().savev(path, 'png', [], [])


def grab_settled(path, since=None):
    """Saves the screen once two grabs in a row agree: what was seen on the
    bus has been drawn. With `since`, the pixels of an earlier grab, the
    screen must first have changed from them."""
    if since is not None:
        wait_for('the screen to change', lambda: screen().get_pixels() != since, 30)
    last = [screen().get_pixels()]

    def agrees():
        picture = screen()
        pixels = picture.get_pixels()
        if pixels == last[0]:
            picture.savev(path, 'png', [], [])
            return True
        last[0] = pixels
        return False
    wait_for('the screen to be drawn', agrees, 30)


def focused(window):
    return xdotool('getwindowfocus').strip() == window


def selected(accessible):
    return accessible.get_state_set().contains(Atspi.StateType.SELECTED)


FILE_ROLES = ('table cell', 'icon', 'list item', 'tree item')


def shows_selected(frame, name):
    """Whether the window shows the file named `name` selected: its entry
    has the SELECTED state (a list view), or the status bar names that file
    alone (an icon view, whose icons are not on the bus; the file manager
    writes it once it knows the file)."""
    quoted = '"%s"' % name
    for accessible, _ in walk(frame):
        if role(accessible) in FILE_ROLES and accessible.get_name() == name and selected(accessible) \
                and (showing(accessible) or visible(accessible)):
            return True
        if role(accessible) == 'status bar':
            for text, _ in walk(accessible):
                if (text.get_name() or '').startswith(quoted):
                    return True
    return False


def windows_selecting(app, name):
    """How many of the application's windows show `name` selected."""
    if app is None:
        return 0
    return sum(1 for c in children(app) if role(c) == 'frame' and shows_selected(c, name))


ITEM_ROLES = ('menu item', 'menu', 'check menu item', 'radio menu item')


# GTK 3 menus (Thunar, Nemo): a popup window holding a menu whose items and
# submenus are all on the bus, shown or not.

def gtk3_popup(app):
    for window in children(app):
        if role(window) != 'window':
            continue
        for menu in children(window):
            if role(menu) == 'menu' and showing(menu) and menu.get_child_count() > 0:
                return menu
    return None


def gtk3_items(menu):
    return [c for c in children(menu) if role(c) in ITEM_ROLES and visible(c)]


def open_with_label(path):
    """The first item of a menu on `path` that names its default application."""
    info = Gio.File.new_for_path(path).query_info('standard::content-type', Gio.FileQueryInfoFlags.NONE, None)
    app = Gio.AppInfo.get_default_for_type(info.get_content_type(), False)
    return 'Open With ' + app.get_name() if app else None


def gtk3_menu_on(app, named_default_of=None):
    """Opens the menu of the selection with the keyboard; with `named_default_of`,
    until its first item names that file's default application."""
    expected = open_with_label(named_default_of) if named_default_of else None

    def menu():
        xdotool('key', 'shift+F10')
        popup = wait_for('the menu', lambda: gtk3_popup(app), 20)
        items = gtk3_items(popup)
        first = items[0].get_name() if items else None
        if expected is None or first == expected:
            return popup
        log('the menu was made before the file was read: its first item is', repr(first))
        xdotool('key', 'Escape')
        wait_for('the menu to close', lambda: gtk3_popup(app) is None, 20)
        return None
    return wait_for('the menu' + (' to say ' + repr(expected) if expected else ''), menu, 60)


def gtk3_tree(menu, depth, out):
    for item in gtk3_items(menu):
        out.append([depth, item.get_name()])
        if role(item) == 'menu':
            gtk3_tree(item, depth + 1, out)


# GTK 4 popover menus (Nautilus): one stack page per menu, the first the main
# one; a submenu's page starts with its own title as a "back" item. GTK 4
# tells what is on screen by VISIBLE alone.

def gtk4_popover(app):
    for accessible, _ in walk(app):
        if role(accessible) == 'menu' and accessible.get_name() == 'GtkPopoverMenu' and visible(accessible):
            return accessible
    return None


def gtk4_pages(popover):
    return [a for a, _ in walk(popover) if a.get_name() == 'GtkStackPage']


def gtk4_page_items(page):
    return [a for a, _ in walk(page) if role(a) == 'menu item']


def gtk4_page(popover, title):
    for page in gtk4_pages(popover):
        items = gtk4_page_items(page)
        if items and items[0].get_name() == title:
            return page
    return None


def bus(*arguments):
    return subprocess.run(['gdbus', 'call', '--session'] + list(arguments), check=True,
                          stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, timeout=60).stdout.decode()


def owner_pid(name):
    """The process that owns a bus name, without starting one for it."""
    on_bus = ['--dest', 'org.freedesktop.DBus', '--object-path', '/org/freedesktop/DBus', '--method']
    if 'true' not in bus(*on_bus, 'org.freedesktop.DBus.NameHasOwner', name):
        return None
    answer = bus(*on_bus, 'org.freedesktop.DBus.GetConnectionUnixProcessID', name)
    return int(answer.strip('()\n, ').split()[-1])


def show_selected(fm, manager, path):
    """Has the file manager open a window with `path` selected."""
    if fm == 'nautilus':
        # Its window shows the folder it was started on; the file is chosen
        # there with the mouse. (Selecting it through Nautilus reloads the
        # folder, and the old view's icons stay on the bus a while.)
        if os.path.dirname(path) != manager.folder:
            subprocess.run(['nautilus', '--select', path], check=True, stdout=LOG, stderr=LOG, timeout=60)
            manager.folder = os.path.dirname(path)
            manager.selects = True
        else:
            manager.selects = False
        return
    # Only the file manager under test may answer (another one would be
    # started for the name otherwise).
    wait_for('the file manager to own org.freedesktop.FileManager1',
             lambda: owner_pid('org.freedesktop.FileManager1') == manager.pid, 30)
    bus('--dest', 'org.freedesktop.FileManager1', '--object-path', '/org/freedesktop/FileManager1',
        '--method', 'org.freedesktop.FileManager1.ShowItems', '[%s]' % json.dumps(file_uri(path)), '')


def run_step(fm, manager, step, result):
    command, app_name, window_class, gtk4 = FILE_MANAGERS[fm]
    before = windows(window_class)
    name = os.path.basename(step['show'])
    selecting = 0 if gtk4 else windows_selecting(application(app_name), name)
    show_selected(fm, manager, step['show'])
    if not gtk4:  # Nautilus shows it in the window it has
        window = wait_for('the window showing ' + step['show'],
                          lambda: [w for w in windows(window_class) if w not in before], 30)[-1]
    app = wait_for('the file manager on the accessibility bus', lambda: application(app_name), 30)
    if not gtk4:
        # The new window has read the folder and shows the file selected.
        wait_for(name + ' selected in the new window', lambda: windows_selecting(app, name) > selecting, 30)

    drawn_since = None
    if gtk4:
        def cell():
            cells = [a for a, _ in walk(app) if role(a) == 'table cell' and a.get_name() == name and visible(a)
                     and (selected(a) or not manager.selects)]
            return cells[-1] if cells else None
        x, y = centre(wait_for('the icon of ' + name, cell, 30))

        def right_click():
            # A click that comes right after a menu closed can go unseen: it
            # is given again until the menu shows.
            log('right-click on', name, 'at', x, y)
            xdotool('mousemove', x, y, 'click', '3')
            try:
                return wait_for('the menu', lambda: gtk4_popover(app), 5)
            except RuntimeError:
                return None
        popover = wait_for('the menu after a right-click', right_click, 30)
        main = gtk4_pages(popover)[0]
        result['context'] = [i.get_name() for i in gtk4_page_items(main)]
        items = gtk4_page_items(main)  # where an item is chosen without a Tarnwell submenu
        tops = [i for i in gtk4_page_items(main) if i.get_name() == 'Tarnwell']
        if tops:
            # Where GTK 4 puts a popover's items on the screen is not on the
            # bus; they are chosen through their "click" action.
            before = screen().get_pixels()
            Atspi.Action.do_action(tops[0], 0)
            page = wait_for('the Tarnwell submenu', lambda: gtk4_page(popover, 'Tarnwell'), 20)
            items = gtk4_page_items(page)[1:]
            result['tarnwell'] = [[1, i.get_name()] for i in items]
            # The page slides in: the screen changes from the main page,
            # and the grab below waits for it to be still.
            drawn_since = before
    else:
        xdotool('windowfocus', '--sync', window)
        wait_for('the window to have the keyboard', lambda: focused(window), 20)
        popup = gtk3_menu_on(app, step['show'] if fm in NAMES_THE_DEFAULT_APPLICATION else None)
        result['context'] = [i.get_name() for i in gtk3_items(popup)]
        items = gtk3_items(popup)  # where an item is chosen without a Tarnwell submenu
        tops = [i for i in gtk3_items(popup) if i.get_name() == 'Tarnwell']
        if tops:
            tree = []
            gtk3_tree(tops[0], 1, tree)
            result['tarnwell'] = tree
            x, y = centre(tops[0])
            xdotool('mousemove', x, y)
            wait_for('the Tarnwell submenu', lambda: showing(gtk3_items(tops[0])[0]), 20)
            items = gtk3_items(tops[0])
    grab_settled(step['shot'], drawn_since)

    choose = step.get('choose')
    if choose:
        chosen = [i for i in items if i.get_name() == choose]
        if not chosen:
            raise RuntimeError('no item ' + choose)
        if gtk4:
            Atspi.Action.do_action(chosen[0], 0)
        else:
            x, y = centre(chosen[0])
            xdotool('mousemove', x, y, 'click', '1')
        result['chosen'] = True
    elif gtk4:
        # A click far from the window and its menu closes the menu without
        # choosing anything.
        def closed():
            root = Gdk.get_default_root_window()
            xdotool('mousemove', root.get_width() - 5, root.get_height() - 5, 'click', '1')
            try:
                return wait_for('the menu to go', lambda: gtk4_popover(app) is None, 5)
            except RuntimeError:
                return False
        if gtk4_popover(app) is not None:
            wait_for('the menu to close after a click', closed, 20)
    else:
        xdotool('key', 'Escape', 'Escape', 'Escape')
    if gtk4:
        wait_for('the menu to close', lambda: gtk4_popover(app) is None, 20)
    else:
        wait_for('the menu to close', lambda: gtk3_popup(app) is None, 20)


def file_uri(path):
    from urllib.parse import quote
    return 'file://' + quote(path)


def main(job_path):
    global LOG
    with open(job_path) as f:
        job = json.load(f)
    LOG = open(job['log'], 'a')
    fm = job['file_manager']
    command, app_name, _, _ = FILE_MANAGERS[fm]
    Atspi.set_timeout(10000, 30000)
    results = {'steps': [], 'error': None}
    first = os.path.dirname(job['steps'][0]['show'])
    manager = subprocess.Popen(command + [first], stdout=LOG, stderr=LOG, start_new_session=True)
    manager.folder = first
    manager.selects = False
    try:
        wait_for('the file manager on the accessibility bus', lambda: application(app_name), 120)
        for step in job['steps']:
            result = {'context': None, 'tarnwell': None, 'chosen': False, 'error': None}
            try:
                run_step(fm, manager, step, result)
            except Exception as error:
                log('step failed:', repr(error))
                result['error'] = str(error)
                try:
                    grab(step['shot'])  # to see what went wrong
                except Exception:
                    pass
            results['steps'].append(result)
    except Exception as error:
        results['error'] = str(error)
    finally:
        try:
            os.killpg(manager.pid, signal.SIGTERM)
            manager.wait(timeout=20)
        except Exception:
            os.killpg(manager.pid, signal.SIGKILL)
    with open(job['result'], 'w') as f:
        json.dump(results, f, ensure_ascii=False, indent=1)


main(sys.argv[1])
