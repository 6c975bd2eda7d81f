"""Python hosting of the Calmora player control (sync.ocx), over its C interface (calmora/calmora.h).

    import calmora
    player = calmora.Player(clock="real")             # headless; or Player(qt_parent=widget)
    player.Resourcedir = "/srv/calmora"                # no trailing separator
    player.AsanaNaME = "Tadasana"
    player.fileOpen()
    for event in player.events():                      # runs the player until nothing is left to do
        print(event)
        if event.kind == calmora.VIDEO_END:
            break

A Player belongs to the thread that made it. Lesson events come either from events() / wait_event()
(queued: handle them as you like), or, with on_event set, from inside the control as they happen (a
Qt host's way): from VideoEnd's handler any member may be called, from the other events' handlers
only the properties may be read. Members that fail raise calmora.Error with the number of
calmora/Error.h. close() (or leaving a with block) frees the player; it is safe inside a handler.

The library is found through $CALMORA_SYNC_LIBRARY, else beside this package's installation prefix
(<prefix>/lib/<multiarch>/calmora/sync.ocx), else in /usr.
"""

import ctypes
import enum
import os
import sysconfig
from pathlib import Path

__all__ = ["Player", "Event", "EventKind", "Mode", "Error", "version", "error_text"]


class EventKind(enum.IntEnum):
    NONE = 0
    IDLE = 1
    ASANA_STARTED = 2
    CUE_STARTED = 3
    PHOTO_SHOWN = 4
    HELD = 5
    PAUSED = 6
    RESUMED = 7
    STOPPED = 8
    MEDIA_FAILURE = 9
    PICTURE_FAILURE = 10
    NOT_FOUND = 11
    VIDEO_END = 12
    STALLED = 13


class Mode(enum.IntEnum):
    VIDEO = 0
    PHOTO = 1
    VIDEO_PREVIEW = 2
    PHOTO_PREVIEW = 3


globals().update({k.name: k for k in EventKind})
__all__ += [k.name for k in EventKind]


class _CEvent(ctypes.Structure):
    _fields_ = [("kind", ctypes.c_int), ("mode", ctypes.c_int), ("asana", ctypes.c_char_p),
                ("number", ctypes.c_int), ("count", ctypes.c_int), ("frame", ctypes.c_int),
                ("text", ctypes.c_char_p), ("reason", ctypes.c_char_p), ("time_ms", ctypes.c_int64)]


_CALLBACK = ctypes.CFUNCTYPE(None, ctypes.c_void_p, ctypes.POINTER(_CEvent))
_WRITER = ctypes.CFUNCTYPE(None, ctypes.c_void_p, ctypes.c_char_p, ctypes.c_char_p)
_CLIENT_API_MAJOR = 1


def _library_path():
    if os.environ.get("CALMORA_SYNC_LIBRARY"):
        return os.environ["CALMORA_SYNC_LIBRARY"]
    multiarch = sysconfig.get_config_var("MULTIARCH") or ""
    # <prefix>/lib/python3/dist-packages/calmora/__init__.py
    prefix = Path(__file__).resolve().parents[4]
    for root in (prefix, Path("/usr")):
        candidate = root / "lib" / multiarch / "calmora" / "sync.ocx"
        if candidate.exists():
            return str(candidate)
    return "sync.ocx"


def _load():
    lib = ctypes.CDLL(_library_path())
    P = ctypes.c_void_p
    sig = {
        "calmora_version": (ctypes.c_char_p, []),
        "calmora_client_api_version": (ctypes.c_ulong, []),
        "calmora_error_text": (ctypes.c_char_p, [ctypes.c_int]),
        "calmora_create_headless": (P, [ctypes.c_int, ctypes.c_char_p, ctypes.POINTER(ctypes.c_int)]),
        "calmora_create_qt": (P, [P, ctypes.c_char_p, ctypes.POINTER(ctypes.c_int)]),
        "calmora_destroy": (None, [P]),
        "calmora_get_surface": (P, [P]),
        "calmora_last_error": (ctypes.c_char_p, [P]),
        "calmora_free": (None, [P]),
        "calmora_set_resourcedir": (ctypes.c_int, [P, ctypes.c_char_p]),
        "calmora_get_resourcedir": (P, [P]),
        "calmora_set_asana_name": (ctypes.c_int, [P, ctypes.c_char_p]),
        "calmora_get_asana_name": (P, [P]),
        "calmora_load": (ctypes.c_int, [P, ctypes.POINTER(ctypes.c_char_p), ctypes.POINTER(ctypes.c_char_p),
                                        ctypes.c_size_t]),
        "calmora_save": (ctypes.c_int, [P, _WRITER, P]),
        "calmora_set_event_callback": (ctypes.c_int, [P, _CALLBACK, P]),
        "calmora_wait_event": (ctypes.c_int, [P, ctypes.c_int64, ctypes.POINTER(ctypes.POINTER(_CEvent))]),
        "calmora_get_timeout": (ctypes.c_int64, [P]),
        "calmora_dispatch": (ctypes.c_int, [P]),
        "calmora_get_wakeup_fd": (ctypes.c_int, [P]),
        "calmora_get_time": (ctypes.c_int64, [P]),
    }
    for member in ("file_open", "preview", "ppreview", "pause", "start", "stop_play", "init_audio", "init_video"):
        sig["calmora_" + member] = (ctypes.c_int, [P])
    for name, (restype, argtypes) in sig.items():
        f = getattr(lib, name)
        f.restype, f.argtypes = restype, argtypes
    if lib.calmora_client_api_version() >> 16 != _CLIENT_API_MAJOR:
        raise ImportError(f"{_library_path()} serves another C interface version")
    return lib


_lib = _load()


def _text(b):
    return b.decode("utf-8", "surrogateescape") if b is not None else ""


def _bytes(s):
    return os.fsencode(s) if isinstance(s, os.PathLike) else str(s).encode("utf-8", "surrogateescape")


def version():
    """The library's file version, "1.02.0001"."""
    return _text(_lib.calmora_version())


def error_text(number):
    """The standard text of an error number of calmora/Error.h."""
    return _text(_lib.calmora_error_text(number))


class Error(Exception):
    """A member failed: number is that of calmora/Error.h, description its text with any detail."""

    def __init__(self, number, description=""):
        self.number = number
        self.description = description or error_text(number)
        super().__init__(f"{number}: {self.description}")


class Event:
    """A lesson event, copied out of the library (it stays valid)."""

    __slots__ = ("kind", "mode", "asana", "number", "count", "frame", "text", "reason", "time_ms")

    def __init__(self, c):
        # A newer library may send kinds this module does not know yet: they stay plain numbers.
        self.kind = EventKind(c.kind) if c.kind in EventKind._value2member_map_ else c.kind
        self.mode = Mode(c.mode)
        self.asana = _text(c.asana)
        self.number, self.count, self.frame = c.number, c.count, c.frame
        self.text, self.reason = _text(c.text), _text(c.reason)
        self.time_ms = c.time_ms

    def __repr__(self):
        words = {ASANA_STARTED: f"started ({self.mode.name.lower()}, {self.count})",
                 CUE_STARTED: f"cue {self.number} of {self.count}", PHOTO_SHOWN: f"photo {self.number} of {self.count}",
                 HELD: f"video waits at frame {self.frame}", VIDEO_END: "VideoEnd",
                 STALLED: "cannot go on"}
        what = words.get(self.kind) or (self.kind.name.lower().replace("_", " ") if isinstance(self.kind, EventKind)
                                        else f"event {self.kind}")
        if self.text:
            what += f': "{self.text}"'
        if self.reason:
            what += f": {self.reason}"
        return f"{self.time_ms // 60000}:{self.time_ms % 60000 / 1000:04.1f}  {self.asana}: {what}"


class Player:
    """The control VideoCntl: its properties and members under their own names.

    clock: "real" or "virtual" (headless; the virtual clock moves only while events are awaited).
    media: "gstreamer" (None: the default), "sim" or "sim:<scenario.json>".
    qt_parent: a QWidget (PyQt6) or its address: the control's surface goes into it (Qt runtime; a
    QApplication must exist and its loop drives the player).
    """

    def __init__(self, clock="real", media=None, qt_parent=None):
        error = ctypes.c_int(0)
        engine = _bytes(media) if media is not None else None
        if qt_parent is not None:
            if not isinstance(qt_parent, int):
                from PyQt6 import sip
                qt_parent = sip.unwrapinstance(qt_parent)
            handle = _lib.calmora_create_qt(qt_parent, engine, ctypes.byref(error))
        else:
            clocks = {"real": 0, "virtual": 1}
            if clock not in clocks:
                raise ValueError(f"clock must be 'real' or 'virtual', not {clock!r}")
            handle = _lib.calmora_create_headless(clocks[clock], engine, ctypes.byref(error))
        if not handle:
            raise Error(error.value)
        self._handle = handle
        self._callback = None  # the ctypes thunk, kept alive while the library holds it
        self._on_event = None

    # --- lifetime

    def close(self):
        """Stops and frees the player (deferred when called inside one of its handlers)."""
        handle, self._handle = getattr(self, "_handle", None), None
        if handle:
            _lib.calmora_destroy(handle)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def __del__(self):
        if _lib is not None:
            self.close()

    def _h(self):
        if not self._handle:
            raise Error(3420, "The player has been closed")
        return self._handle

    def _check(self, number):
        if number:
            raise Error(number, _text(_lib.calmora_last_error(self._handle)))

    # --- properties

    def _get(self, getter):
        p = getter(self._h())
        if not p:
            raise Error(5, _text(_lib.calmora_last_error(self._handle)))
        try:
            return _text(ctypes.string_at(p))
        finally:
            _lib.calmora_free(p)

    @property
    def Resourcedir(self):
        return self._get(_lib.calmora_get_resourcedir)

    @Resourcedir.setter
    def Resourcedir(self, folder):
        self._check(_lib.calmora_set_resourcedir(self._h(), _bytes(folder)))

    @property
    def AsanaNaME(self):
        return self._get(_lib.calmora_get_asana_name)

    @AsanaNaME.setter
    def AsanaNaME(self, name):
        self._check(_lib.calmora_set_asana_name(self._h(), _bytes(name)))

    def load(self, properties):
        """Gives the control saved state: a mapping such as save() returns."""
        keys = [_bytes(k) for k in properties]
        values = [_bytes(properties[k]) for k in properties]
        n = len(keys)
        self._check(_lib.calmora_load(self._h(), (ctypes.c_char_p * n)(*keys), (ctypes.c_char_p * n)(*values), n))

    def save(self):
        """The control's state to keep: its properties that differ from their defaults."""
        saved = {}
        writer = _WRITER(lambda _, k, v: saved.__setitem__(_text(k), _text(v)))
        self._check(_lib.calmora_save(self._h(), writer, None))
        return saved

    @property
    def surface(self):
        """The address of the control's QWidget (Qt), None when headless (PyQt6: sip.wrapinstance)."""
        return _lib.calmora_get_surface(self._h())

    @property
    def time_ms(self):
        """The runtime's clock: ms since the player was made."""
        return _lib.calmora_get_time(self._h())

    # --- members

    def fileOpen(self):
        self._check(_lib.calmora_file_open(self._h()))

    def Preview(self):
        self._check(_lib.calmora_preview(self._h()))

    def Ppreview(self):
        self._check(_lib.calmora_ppreview(self._h()))

    def Pause(self):
        self._check(_lib.calmora_pause(self._h()))

    def Start(self):
        self._check(_lib.calmora_start(self._h()))

    def StopPlay(self):
        self._check(_lib.calmora_stop_play(self._h()))

    def InitAudio(self):
        self._check(_lib.calmora_init_audio(self._h()))

    def InitVideo(self):
        self._check(_lib.calmora_init_video(self._h()))

    # --- events

    def wait_event(self, timeout=None):
        """The next lesson event, running the player meanwhile; EventKind NONE after timeout seconds
        (None: no limit), IDLE when nothing is scheduled any more."""
        out = ctypes.POINTER(_CEvent)()
        ms = -1 if timeout is None else int(timeout * 1000)
        self._check(_lib.calmora_wait_event(self._h(), ms, ctypes.byref(out)))
        return Event(out.contents)

    def events(self, timeout=None):
        """Iterates over the lesson events until the player is idle (or timeout seconds pass without one)."""
        while self._handle:
            event = self.wait_event(timeout)
            if event.kind in (NONE, IDLE):
                return
            yield event

    @property
    def on_event(self):
        return self._on_event

    @on_event.setter
    def on_event(self, handler):
        """handler(Event), called from inside the control as events happen; None: back to the queue."""
        def deliver(_, event):
            handler(Event(event.contents))
        thunk = _CALLBACK(deliver) if handler else _CALLBACK()
        self._check(_lib.calmora_set_event_callback(self._h(), thunk, None))
        self._callback, self._on_event = thunk, handler
