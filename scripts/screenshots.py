#!/usr/bin/python3
"""Drives a running Parlenza-main through the accessibility bus, as a screen reader or a
user would, and saves screenshots of the X screen. Started by scripts/screenshots.sh, which
sets up the display, the bus, the fake model server and the program's folders.

    screenshots.py OUTPUT_DIR
"""
import os
import subprocess
import sys
import time

import pyatspi

OUT = sys.argv[1]
HISTORY = os.environ["PARLENZA_HISTORY"]


def wait_for(what, check, limit=60.0):
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        found = check()
        if found:
            return found
        time.sleep(0.2)
    # The screen as it was, to see what went wrong.
    subprocess.run(["import", "-window", "root", os.path.join(OUT, "failure.png")])
    sys.exit(f"screenshots: gave up waiting for {what} (the screen: {OUT}/failure.png)")


def application():
    for app in pyatspi.Registry.getDesktop(0):
        if app is not None and app.name == "Parlenza-main":
            return app
    return None


def find(root, role=None, name=None, description=None):
    """The first showing node below `root` with that role, name and description."""
    def matches(node):
        try:
            if role is not None and node.getRole() != role:
                return False
            if name is not None and node.name != name:
                return False
            if description is not None and node.description != description:
                return False
            return node.getState().contains(pyatspi.STATE_SHOWING)
        except Exception:
            return False
    try:
        return pyatspi.findDescendant(root, matches, breadth_first=True)
    except Exception:
        return None


def find_in_app(**kw):
    app = application()
    return find(app, **kw) if app else None


def press(node):
    node.queryAction().doAction(0)


def click(node):
    """A mouse click in the middle of the node, as a user makes it."""
    box = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    subprocess.run(["xdotool", "mousemove", "--sync", str(box.x + box.width // 2),
                    str(box.y + box.height // 2), "click", "1"], check=True)


def named_like(root, role, text):
    """The first showing node of that role whose name contains `text`."""
    def matches(node):
        try:
            return (node.getRole() == role and text in node.name
                    and node.getState().contains(pyatspi.STATE_SHOWING))
        except Exception:
            return False
    try:
        return pyatspi.findDescendant(root, matches, breadth_first=True)
    except Exception:
        return None


def key(*keys):
    subprocess.run(["xdotool", "key", "--clearmodifiers", *keys], check=True)


def type_text(text):
    subprocess.run(["xdotool", "type", "--delay", "15", text], check=True)


def shot(name):
    time.sleep(0.8)  # let the last frame paint
    path = os.path.join(OUT, name)
    subprocess.run(["import", "-window", "root", path], check=True)
    print(f"saved {path}")


def focus_main_window():
    out = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Parlenza$"],
                         capture_output=True, text=True, check=True).stdout.split()
    subprocess.run(["xdotool", "windowfocus", "--sync", out[0]], check=True)


def history_text():
    try:
        with open(HISTORY, encoding="utf-8") as f:
            return f.read()
    except OSError:
        return ""


def main():
    wait_for("the program on the accessibility bus", application)
    window = wait_for("the main window", lambda: find_in_app(role=pyatspi.ROLE_FRAME,
                                                             name="Parlenza"))
    model_button = wait_for("the model button", lambda: find_in_app(
        role=pyatspi.ROLE_PUSH_BUTTON, description="Select a model"))
    focus_main_window()

    # 1. The model selector, with the small models opened; the installed one is chosen.
    click(model_button)
    selector = wait_for("the model selector",
                        lambda: find_in_app(role=pyatspi.ROLE_DIALOG, name="Select Model"))
    click(wait_for("the small models", lambda: named_like(selector, pyatspi.ROLE_LIST_ITEM,
                                                          "SMALL (1-3B)")))
    chosen = wait_for("the installed model in the list",
                      lambda: named_like(selector, pyatspi.ROLE_LIST_ITEM, "llama3.2:3b"))
    shot("model-selector.png")
    click(chosen)
    wait_for("the model to be chosen", lambda: named_like(
        application(), pyatspi.ROLE_PUSH_BUTTON, "llama3.2:3b"))

    # 2. A conversation whose reply holds a code block.
    focus_main_window()
    message = wait_for("the message input", lambda: find(window, name="Message"))
    message.queryComponent().grabFocus()
    type_text("How do I read a file line by line in Python?")
    key("Return")
    wait_for("the reply to be stored", lambda: "with open(" in history_text())
    wait_for("the reply to be shown whole",
             lambda: find_in_app(role=pyatspi.ROLE_PUSH_BUTTON, name="Send message"))
    shot("conversation.png")

    # 2a. The same reply with its reasoning opened (the reply's Regenerate and the
    # question's Edit beside the copy buttons).
    press(wait_for("the reasoning toggle", lambda: find(window, name="Reasoning")))
    shot("reasoning.png")

    # 2b. A search across the chats: Ctrl+F, a few words, the hit opened at its match.
    focus_main_window()
    key("ctrl+f")
    wait_for("the search field", lambda: find(window, name="Search chats"))
    type_text("line by line")
    wait_for("the search's result", lambda: find(window, name="1 chat found"))
    hit = wait_for("the hit", lambda: pyatspi.findDescendant(
        window, lambda n: ", Today: " in (n.name or "")
        and n.getState().contains(pyatspi.STATE_SHOWING), breadth_first=True))
    click(hit)
    shot("search.png")
    key("Escape")
    wait_for("the search to end", lambda: not find(window, name="1 chat found"))

    # 3. A download in progress (the fake server sends its progress slowly).
    # Ctrl+O is the window's: the message input keeps Ctrl keys to itself.
    focus_main_window()
    click(find(window, name="Conversation"))
    key("ctrl+o")
    dialog = wait_for("the download dialog",
                      lambda: find_in_app(role=pyatspi.ROLE_DIALOG, name="Download Model"))
    entry = wait_for("the model name entry", lambda: find(dialog, name="Model name"))
    entry.queryComponent().grabFocus()
    type_text("mistral:7b")
    click(find(dialog, role=pyatspi.ROLE_PUSH_BUTTON, name="Download"))
    wait_for("the download bar",
             lambda: find_in_app(role=pyatspi.ROLE_PROGRESS_BAR, name="Download progress"))
    bar = find_in_app(role=pyatspi.ROLE_PROGRESS_BAR, name="Download progress")
    wait_for("the download to be under way",
             lambda: bar.queryValue().currentValue >= 0.4 * bar.queryValue().maximumValue)
    shot("download.png")
    click(find_in_app(role=pyatspi.ROLE_PUSH_BUTTON, name="Cancel download"))
    wait_for("the download bar to go", lambda: not find_in_app(
        role=pyatspi.ROLE_PROGRESS_BAR, name="Download progress"))

    # 4. The knowledge manager with a few documents.
    documents = [
        ("Travel policy 2025", "Economy class for flights under six hours. Hotels up to "
         "150 EUR a night in most cities; receipts within 30 days."),
        ("Onboarding checklist", "Laptop, accounts, security training, a buddy for the "
         "first month, and a lunch with the team in week one."),
        ("Release notes 1.1", "Knowledge base search, faster start-up, model downloads "
         "that can be cancelled, and a Debian package."),
    ]
    for title, content in documents:
        focus_main_window()
        click(find(window, role=pyatspi.ROLE_MENU_ITEM, name="Knowledge Base"))
        click(wait_for("Add Document", lambda: find_in_app(role=pyatspi.ROLE_MENU_ITEM,
                                                           name="Add Document")))
        add = wait_for("the add dialog",
                       lambda: find_in_app(role=pyatspi.ROLE_DIALOG, name="Add Document"))
        find(add, name="Title").queryComponent().grabFocus()
        type_text(title)
        find(add, name="Content").queryComponent().grabFocus()
        type_text(content)
        click(find(add, role=pyatspi.ROLE_PUSH_BUTTON, name="Add"))
        wait_for("the document to be stored",
                 lambda: title in open(os.environ["PARLENZA_KB"], encoding="utf-8").read()
                 if os.path.exists(os.environ["PARLENZA_KB"]) else False)
    focus_main_window()
    click(find(window, role=pyatspi.ROLE_MENU_ITEM, name="Knowledge Base"))
    click(wait_for("Manage Documents", lambda: find_in_app(role=pyatspi.ROLE_MENU_ITEM,
                                                           name="Manage Documents")))
    wait_for("the knowledge manager", lambda: find_in_app(role=pyatspi.ROLE_DIALOG,
                                                          name="Knowledge Base"))
    time.sleep(1.0)
    shot("knowledge-manager.png")


if __name__ == "__main__":
    main()
