#!/usr/bin/python3
# Reads the running Tarnbox window through AT-SPI, as a screen reader would, after Connect:
# the thread list, the folder tree with its labels and the status text; then opens the second thread with a
# real mouse click and waits for its body. Optionally saves a picture of the window.
#
#   check_window.py PID WINDOW_ID [SCREENSHOT]
import re
import subprocess
import sys
import time

import pyatspi


def fail(message):
    print("FAIL: " + message, file=sys.stderr)
    sys.exit(1)


def poll(what, probe, seconds):
    # Probes again until it answers something true; AT-SPI objects go stale as the lists
    # refill, so every probe looks them up afresh.
    deadline = time.monotonic() + seconds
    last_error = None
    while time.monotonic() < deadline:
        try:
            value = probe()
            if value:
                return value
        except Exception as e:  # a stale or vanished object: look again
            last_error = e
        time.sleep(0.2)
    fail("%s within %d s%s" % (what, seconds, " (last error: %s)" % last_error if last_error else ""))


def application(pid):
    for app in pyatspi.Registry.getDesktop(0):
        if app is not None and app.get_process_id() == pid:
            return app
    return None


def named(root, name, roles):
    return pyatspi.findDescendant(root, lambda a: a is not None and a.name == name and a.getRole() in roles)


def folder(root, caption, roles):
    """A folder node named caption, or caption with its unread count ("Inbox (12)")."""
    counted = re.compile("^" + re.escape(caption) + r"( \(\d+\))?$")
    return pyatspi.findDescendant(
        root, lambda a: a is not None and a.name is not None and counted.match(a.name) and a.getRole() in roles)


def column_titles(table):
    titles = []
    for c in range(table.nColumns):
        header = table.getColumnHeader(c)
        titles.append(header.name if header is not None else None)
    return titles


def click(cell):
    # A real click in the middle of the cell, where AT-SPI says it is on the screen.
    box = cell.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    if box.width <= 0 or box.height <= 0:
        fail('"%s" has no place on the screen' % cell.name)
    subprocess.run(["xdotool", "mousemove", "--sync", str(box.x + box.width // 2), str(box.y + box.height // 2),
                    "click", "1"], check=True)


def main():
    pid = int(sys.argv[1])
    window_id = sys.argv[2]
    screenshot = sys.argv[3] if len(sys.argv) > 3 else ""
    lists = (pyatspi.ROLE_TABLE, pyatspi.ROLE_TREE_TABLE, pyatspi.ROLE_TREE)

    app = poll("the application on the accessibility bus", lambda: application(pid), 10)
    poll('a list named "Threads"', lambda: named(app, "Threads", lists), 5)

    def enough_rows():
        table = named(app, "Threads", lists).queryTable()
        return table.nRows if table.nRows >= 50 else 0

    rows = poll("50 threads after Connect", enough_rows, 15)

    # Qt answers a column's header through the cell in the first row, so an empty list has
    # none: read them once the rows are there.
    titles = column_titles(named(app, "Threads", lists).queryTable())
    for title in ("From", "Subject", "Snipper", "Date"):
        if title not in titles:
            fail('the thread list has no column "%s": %r' % (title, titles))
    from_column = titles.index("From")
    subject_column = titles.index("Subject")
    print("threads: %d rows, columns %r" % (rows, titles))

    table = named(app, "Threads", lists).queryTable()
    sender = table.getAccessibleAt(0, from_column).name
    if not sender.strip():
        fail("the first thread's From cell reads empty")
    print("first sender: %s" % sender)

    # The folders sit under "Messages", collapsed at start. Qt's tree cells offer no expand
    # action over AT-SPI ("Toggle" selects), so open it as a keyboard user would.
    cells = (pyatspi.ROLE_TABLE_CELL, pyatspi.ROLE_TREE_ITEM)
    folders = named(app, "Folders", lists)
    if folders is None:
        fail('no tree named "Folders"')
    if folder(folders, "Inbox", cells) is None:
        parent = named(folders, "Messages", cells)
        if parent is None:
            fail('the folder tree shows neither "Inbox" nor "Messages"')
        click(parent)
        subprocess.run(["xdotool", "key", "Right"], check=True)
    inbox = poll('"Inbox" in the folder tree', lambda: folder(named(app, "Folders", lists), "Inbox", cells), 5)
    # The account's labels, named by the listing after Connect, sit under "Label": open it the same way.
    labels = poll('"Label" in the folder tree', lambda: named(named(app, "Folders", lists), "Label", cells), 5)
    click(labels)
    subprocess.run(["xdotool", "key", "Right"], check=True)
    poll('the label "work" under "Label"', lambda: folder(named(app, "Folders", lists), "work", cells), 10)
    inbox = folder(named(app, "Folders", lists), "Inbox", cells)
    # "Messages" lists nothing, so selecting it emptied the thread list: Inbox lists again.
    click(inbox)
    poll("50 threads in the Inbox", enough_rows, 15)
    # Every listing names the unread counts in the tree, as a screen reader reads them.
    poll('"Inbox (N)" in the folder tree', lambda: pyatspi.findDescendant(
        named(app, "Folders", lists),
        lambda a: a is not None and a.name is not None and re.match(r"^Inbox \(\d+\)$", a.name)), 10)

    def status_text():
        for a in pyatspi.findAllDescendants(app, lambda a: a is not None and a.name == "Status"):
            if a.description.strip():
                return a.description
        return None

    print("status: %s" % poll("a status text announced", status_text, 5))

    # Open the second thread with a real click on its Subject cell.
    cell = named(app, "Threads", lists).queryTable().getAccessibleAt(1, subject_column)
    subject = cell.name
    click(cell)

    def conversation():
        body = named(app, "Message body", (pyatspi.ROLE_LABEL, pyatspi.ROLE_TEXT, pyatspi.ROLE_DOCUMENT_TEXT,
                                            pyatspi.ROLE_DOCUMENT_WEB, pyatspi.ROLE_PARAGRAPH)).queryText()
        table = named(app, "Messages", lists).queryTable()
        if body.characterCount == 0 or table.nRows == 0:
            return None
        column = column_titles(table).index("Subject")
        subjects = [table.getAccessibleAt(r, column).name for r in range(table.nRows)]
        # Replies carry "Re: " before the thread's subject.
        return (subjects, body.getText(0, -1)) if any(s.endswith(subject) for s in subjects) else None

    subjects, body = poll('the conversation of "%s" with its body' % subject, conversation, 10)
    print("conversation: %d messages, body begins %r" % (len(subjects), body[:60]))

    if screenshot:
        time.sleep(0.5)  # the last paint after the body arrived
        subprocess.run(["import", "-window", window_id, screenshot], check=True)
        print("picture: %s" % screenshot)


if __name__ == "__main__":
    main()
