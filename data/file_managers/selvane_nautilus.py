# "Lock with Selvane" and "Unlock with Selvane" in the file manager's right-click menu, for one
# local folder or file. The program runs without a terminal, so it asks with its own dialogs.
import os
import subprocess

import gi

try:
    gi.require_version("Nautilus", "4.0")
except ValueError:
    gi.require_version("Nautilus", "3.0")
from gi.repository import GObject, Nautilus  # noqa: E402

# The endings of locked items, matched with their case as the program matches them.
LOCKED_ENDINGS = (".DirectoryOrFileEncrypeName", ".DirectoryOrFileEncrypeName1")


def selvane_command(path):
    """The command line that locks the item at path, or unlocks it when it is locked."""
    action = "--unlock" if path.endswith(LOCKED_ENDINGS) else "--lock"
    return ["selvane", action, path]


class SelvaneMenu(GObject.GObject, Nautilus.MenuProvider):
    def get_file_items(self, *args):
        # Nautilus 43 passes the selection alone; older ones pass the window first.
        files = args[-1]
        if len(files) != 1:
            return []
        location = files[0].get_location()
        path = location.get_path() if location is not None else None
        if not path:
            return []
        command = selvane_command(path)
        locking = command[1] == "--lock"
        item = Nautilus.MenuItem(
            name="Selvane::" + ("Lock" if locking else "Unlock"),
            label="Lock with Selvane" if locking else "Unlock with Selvane",
            tip="Lock into an encrypted archive beside it" if locking
            else "Unlock beside its archive",
        )
        item.connect("activate", self._run, command)
        return [item]

    def get_background_items(self, *args):
        return []

    @staticmethod
    def _run(_item, command):
        subprocess.Popen(command, stdin=subprocess.DEVNULL, start_new_session=True,
                         cwd=os.path.dirname(command[2]) or "/")
