"""Reading the program's widgets through the accessibility bus (AT-SPI).

Every read takes a fresh snapshot of the whole tree of one process: the program changes its
views whole, so a reference kept from an earlier snapshot may point at a destroyed widget.
"""
import pyatspi
from gi.repository import Atspi, GLib


def read_live_values():
    """Asks the program for every value on every read. Nothing here runs a main loop, so values
    that the library cached would never be refreshed by the program's change events."""
    Atspi.Accessible.set_cache_mask(pyatspi.Registry.getDesktop(0), Atspi.Cache.NONE)


class Node:
    def __init__(self, accessible, parent):
        self.accessible = accessible
        self.parent = parent
        self.children = []
        self.role = accessible.getRoleName()
        self.name = accessible.name or ""
        self.description = accessible.description or ""
        states = accessible.getState()
        self.showing = states.contains(pyatspi.STATE_SHOWING)
        self.focused = states.contains(pyatspi.STATE_FOCUSED)
        self.checked = states.contains(pyatspi.STATE_CHECKED)
        try:
            extents = accessible.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
            self.extents = (extents.x, extents.y, extents.width, extents.height)
        except NotImplementedError:
            self.extents = None

    def text(self):
        """The content of a text widget (a line edit), through the Text interface."""
        return self.accessible.queryText().getText(0, -1)

    def walk(self):
        yield self
        for child in self.children:
            yield from child.walk()

    def find_all(self, role=None, name=None, showing=True):
        return [node for node in self.walk()
                if (role is None or node.role == role) and (name is None or node.name == name)
                and (not showing or node.showing)]

    def find(self, role=None, name=None):
        found = self.find_all(role, name)
        return found[0] if found else None

    def focused_node(self):
        found = [node for node in self.walk() if node.focused and node.showing]
        # A container and its focus proxy may both say so; the innermost is the widget.
        return found[-1] if found else None

    def siblings(self):
        return [node for node in self.parent.children if node is not self] if self.parent else []

    def describe(self, depth=0):
        flags = [flag for flag, on in (("showing", self.showing), ("focused", self.focused),
                                       ("checked", self.checked)) if on]
        lines = [f"{'  ' * depth}{self.role} {self.name!r} {self.extents} {','.join(flags)}"]
        for child in self.children:
            lines.append(child.describe(depth + 1))
        return "\n".join(lines)


def live_name(node):
    """The accessible name of a node of an earlier snapshot, read again now: a cheap way to follow
    one label closely. None when the widget is gone."""
    try:
        return node.accessible.name or ""
    except GLib.GError:
        return None


class EmptyTree:
    """What a process shows before it registers with the bus, or once it is going away."""

    children = []

    def walk(self):
        return iter(())

    def find_all(self, role=None, name=None, showing=True):
        return []

    def find(self, role=None, name=None):
        return None

    def focused_node(self):
        return None

    def describe(self, depth=0):
        return "(no accessible tree)"


def _build(accessible, parent, depth=0):
    node = Node(accessible, parent)
    if depth < 40:
        for index in range(accessible.childCount):
            child = accessible.getChildAtIndex(index)
            if child is not None:
                node.children.append(_build(child, node, depth + 1))
    return node


def snapshot(pid):
    """The tree of the application with process id `pid`; an EmptyTree while it is not
    registered, or while it is going away under us."""
    desktop = pyatspi.Registry.getDesktop(0)
    try:
        for index in range(desktop.childCount):
            application = desktop.getChildAtIndex(index)
            if application is not None and application.get_process_id() == pid:
                return _build(application, None)
    except GLib.GError:  # the tree changed under us, or the process is ending
        return EmptyTree()
    return EmptyTree()
