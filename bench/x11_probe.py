"""What the benchmark sees of a program through the X server alone.

Two measurements, both taken from outside the measured process:

* first paint: top-level windows are children of the root window (no window manager runs on the
  benchmark's own Xvfb), so SubstructureNotify on the root reports each one as it is created and
  mapped. A DAMAGE object on each new window then reports every drawing into it; the first frame
  is complete when the damage since the map covers the whole window.
* UI-thread responsiveness: _NET_WM_PING client messages sent at a steady rate. Qt answers a ping
  on its GUI thread while it dispatches window-system events, by sending the message back to the
  root window, so a reply's delay is the time the GUI thread took to come back to its event loop.
"""

import select
import time
from dataclasses import dataclass, field

from Xlib import X, display
from Xlib.ext import damage
from Xlib.protocol import event as xevent


@dataclass
class WindowState:
    window: object
    width: int
    height: int
    damage_id: int = 0
    mapped_at: float = 0.0
    first_damage_at: float = 0.0
    painted_at: float = 0.0
    covered: bytearray = field(default_factory=bytearray)
    covered_rows: int = 0
    pid: object = None


@dataclass
class PaintTimes:
    """Monotonic times (seconds) of one top-level window's first appearance."""

    window_id: int
    created_at: float
    mapped_at: float
    first_damage_at: float
    painted_at: float


@dataclass
class PingLog:
    """Send time and reply delay (seconds) of every ping to one window; None: no reply."""

    window_id: int
    sent: list = field(default_factory=list)
    delays: list = field(default_factory=list)


class XProbe:
    def __init__(self, display_name):
        self._display = display.Display(display_name)
        self._display.set_error_handler(self._ignore_error)
        self._display.damage_query_version()
        self._root = self._display.screen().root
        # SubstructureNotify: top-level windows appearing. StructureNotify: Qt sends its ping
        # replies to the root window with that mask.
        self._root.change_attributes(event_mask=X.SubstructureNotifyMask | X.StructureNotifyMask)
        self._wm_protocols = self._display.intern_atom("WM_PROTOCOLS")
        self._net_wm_ping = self._display.intern_atom("_NET_WM_PING")
        self._net_wm_pid = self._display.intern_atom("_NET_WM_PID")
        self._damage_event = self._display.extension_event.DamageNotify
        self._windows = {}
        self._created_at = {}
        self._pings = {}  # sequence -> (PingLog, index)
        self._next_sequence = 1
        self._display.sync()

    def close(self):
        self._display.close()

    @staticmethod
    def _ignore_error(error, request):
        # A window may be gone, or be input-only, by the time a DAMAGE object is asked for.
        pass

    # -- event pump -----------------------------------------------------------------------------

    def pump(self, timeout):
        """Handles every event that arrives within `timeout` seconds (0: only those queued)."""
        deadline = time.monotonic() + timeout
        while True:
            while self._display.pending_events():
                self._handle(self._display.next_event(), time.monotonic())
            remaining = deadline - time.monotonic()
            if remaining <= 0:
                return
            select.select([self._display.fileno()], [], [], remaining)
            # select() may return because the server sent something; read it before deciding.
            self._display.pending_events()

    def _handle(self, ev, now):
        if ev.type == X.CreateNotify:
            self._on_create(ev, now)
        elif ev.type == X.MapNotify:
            state = self._windows.get(ev.window.id)
            if state is not None and not state.mapped_at:
                state.mapped_at = now
        elif ev.type == X.ConfigureNotify:
            state = self._windows.get(ev.window.id)
            if state is not None and (state.width, state.height) != (ev.width, ev.height):
                state.width, state.height = ev.width, ev.height
                state.covered = bytearray(ev.width * ev.height)
                state.covered_rows = 0
        elif ev.type == X.DestroyNotify:
            self._windows.pop(ev.window.id, None)
        elif ev.type == self._damage_event:
            self._on_damage(ev, now)
        elif ev.type == X.ClientMessage:
            self._on_client_message(ev, now)

    def _on_create(self, ev, now):
        if ev.override or ev.width < 2 or ev.height < 2:
            return  # Qt's helper windows: input-only, 1x1 or off-screen
        self._created_at[ev.window.id] = now
        state = WindowState(ev.window, ev.width, ev.height)
        state.covered = bytearray(ev.width * ev.height)
        state.damage_id = ev.window.damage_create(damage.DamageReportRawRectangles)
        self._display.flush()  # the program may draw very soon after the map
        self._windows[ev.window.id] = state

    def _on_damage(self, ev, now):
        state = self._windows.get(ev.drawable.id)
        if state is None or not state.mapped_at or state.painted_at:
            return
        if not state.first_damage_at:
            state.first_damage_at = now
        self._cover(state, ev.area)
        if state.covered_rows == state.height:
            state.painted_at = now

    @staticmethod
    def _cover(state, area):
        # One byte per pixel; a row counts once all its pixels have been drawn.
        x0, y0 = max(area.x, 0), max(area.y, 0)
        x1, y1 = min(area.x + area.width, state.width), min(area.y + area.height, state.height)
        if x1 <= x0 or y1 <= y0:
            return
        full = b"\x01" * (x1 - x0)
        for y in range(y0, y1):
            start = y * state.width
            row = state.covered[start : start + state.width]
            if row.count(0) == 0:
                continue
            state.covered[start + x0 : start + x1] = full
            if state.covered[start : start + state.width].count(0) == 0:
                state.covered_rows += 1

    # -- first paint ----------------------------------------------------------------------------

    def forget_windows(self):
        for state in self._windows.values():
            if state.damage_id:
                self._display.damage_destroy(state.damage_id)
        self._windows.clear()
        self._created_at.clear()
        self._display.sync()

    def window_pid(self, window):
        """The _NET_WM_PID that the toolkit sets on its windows when it creates them."""
        if window.pid is None:
            prop = window.window.get_full_property(self._net_wm_pid, X.AnyPropertyType)
            window.pid = int(prop.value[0]) if prop is not None and len(prop.value) else 0
        return window.pid

    def wait_for_paint(self, size, deadline, pid, alive=lambda: True):
        """The first window of process `pid` and of `size` that is mapped and completely painted
        before `deadline`."""
        while time.monotonic() < deadline and alive():
            self.pump(min(0.002, max(0.0, deadline - time.monotonic())))
            for window_id, state in self._windows.items():
                if (
                    (state.width, state.height) == size
                    and state.painted_at
                    and self.window_pid(state) == pid
                ):
                    return PaintTimes(
                        window_id,
                        self._created_at[window_id],
                        state.mapped_at,
                        state.first_damage_at,
                        state.painted_at,
                    )
        return None

    # -- pings ----------------------------------------------------------------------------------

    def ping_windows(self, window_ids, duration, interval, extra_wait=1.0):
        """Pings every window once per `interval` seconds for `duration` seconds.

        Pings are pipelined: a new one goes out on schedule whether or not earlier ones have been
        answered, so a stalled GUI thread leaves a run of growing delays whose largest is about
        the stall's length. Replies still missing `extra_wait` seconds after the last ping count
        as lost.
        """
        logs = {window_id: PingLog(window_id) for window_id in window_ids}
        start = time.monotonic()
        next_send = start
        end = start + duration
        while True:
            now = time.monotonic()
            if now >= next_send and now < end:
                for window_id in window_ids:
                    self._send_ping(logs[window_id], now)
                self._display.flush()
                next_send += interval
                if next_send < now:  # we were descheduled; keep the rate, skip the backlog
                    next_send = now + interval
            if now >= end and (now >= end + extra_wait or not self._pings):
                break
            wake = next_send if now < end else end + extra_wait
            self.pump(max(0.0, min(wake - time.monotonic(), 0.002)))
        self._pings.clear()
        return logs

    def _send_ping(self, log, now):
        sequence = self._next_sequence
        self._next_sequence = (self._next_sequence + 1) & 0xFFFFFFFF or 1
        window = self._display.create_resource_object("window", log.window_id)
        message = xevent.ClientMessage(
            window=window,
            client_type=self._wm_protocols,
            data=(32, [self._net_wm_ping, X.CurrentTime, log.window_id, sequence, 0]),
        )
        # An empty event mask delivers the message to the client that created the window.
        window.send_event(message, event_mask=0, propagate=False)
        self._pings[sequence] = (log, len(log.sent))
        log.sent.append(now)
        log.delays.append(None)

    def _on_client_message(self, ev, now):
        if ev.window.id != self._root.id or ev.client_type != self._wm_protocols:
            return
        fmt, data = ev.data
        if fmt != 32 or data[0] != self._net_wm_ping:
            return
        found = self._pings.pop(data[3], None)
        if found is None:
            return
        log, index = found
        log.delays[index] = now - log.sent[index]
