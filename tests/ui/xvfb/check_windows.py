#!/usr/bin/python3
# Opens the windows the main window opens (through its menu items, as a screen reader user can)
# and reads them through AT-SPI: each top-level window is announced as a frame or dialog named by
# its caption, and each opened one is centred over the main window.
#
#   check_windows.py PID
import sys

import pyatspi

from check_window import application, fail, poll

MAIN = "Tarnbox Beta 0.5"
# Menu item, and the caption of the window it opens.
OPENED = [
    ("New Mail ", "Compose Message"),
    ("Account", "Account Setup"),
    ("Get New Account", "fmInvite"),
    ("About (A)", "About"),
    ("Check for Update (C)", "Check for Update"),
]


def centre(accessible):
    box = accessible.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    return (box.x + box.width // 2, box.y + box.height // 2)


def windows(app):
    return [w for w in app if w is not None]


def main():
    pid = int(sys.argv[1])
    app = poll("the application on the accessibility bus", lambda: application(pid), 10)

    def main_window():
        return next((w for w in windows(app) if w.name == MAIN), None)

    home_window = poll('the window "%s"' % MAIN, main_window, 5)
    home = centre(home_window)
    # Only the menu bar is searched: the lists beside it hold hundreds of cells.
    menus = pyatspi.findDescendant(home_window, lambda a: a is not None and a.getRole() == pyatspi.ROLE_MENU_BAR,
                                   breadth_first=True)
    if menus is None:
        fail("the main window has no menu bar")
    for item_name, caption in OPENED:
        item = pyatspi.findDescendant(
            menus, lambda a: a is not None and a.name == item_name and a.getRole() == pyatspi.ROLE_MENU_ITEM)
        if item is None:
            fail('no menu item "%s"' % item_name)
        item.queryAction().doAction(0)
        window = poll('a top-level window named "%s"' % caption,
                      lambda: next((w for w in windows(app) if w.name == caption), None), 10)
        x, y = centre(window)
        if abs(x - home[0]) > 4 or abs(y - home[1]) > 4:
            fail('"%s" is centred at %d,%d, the main window at %d,%d' % (caption, x, y, home[0], home[1]))

    announced = [(w.getRoleName(), w.name) for w in windows(app)]
    print("windows: %r" % announced)
    for window in windows(app):
        if window.getRole() not in (pyatspi.ROLE_FRAME, pyatspi.ROLE_DIALOG) or not window.name:
            fail("a top-level window is announced as %s named %r" % (window.getRoleName(), window.name))


if __name__ == "__main__":
    main()
