# SPDX-License-Identifier: Apache-2.0
# SPDX-FileCopyrightText: The libTandrel authors
"""Sessions and the process-wide settings."""

from __future__ import annotations

import atexit
import ctypes
import datetime
import math
import os
import threading
import weakref
from pathlib import Path
from types import TracebackType
from typing import Any, Callable, Dict, List, Optional, Tuple, Type, Union, cast

from . import _call
from ._errors import CallCancelledError, ResultCode, TandrelError, error_for
from ._native import PROGRESS_HANDLER, library, take_bytes, take_text

__all__ = ["Session", "library_version", "set_pool_folder", "set_proxy", "set_service_host",
           "set_timeouts"]

PathLike = Union[str, "os.PathLike[str]"]
# A moment for Session.orders: a datetime (naive ones are local time), a
# date (its local noon), or seconds since 1970-01-01 00:00 UTC.
Moment = Union[datetime.datetime, datetime.date, int, float]


def _utf8(value: str, what: str) -> bytes:
    """A text argument as the library takes it, refused before anything is
    sent when it could not arrive whole (not a str, or holding a NUL, which
    would cut it short)."""
    if not isinstance(value, str):
        raise TypeError(f"{what} must be a str, not {type(value).__name__}")
    if "\0" in value:
        raise ValueError(f"{what} holds a NUL character, which the library cannot take")
    return value.encode("utf-8", "surrogateescape")


def _check_setting(code: int) -> None:
    if code != 0:
        raise error_for(code)


def set_service_host(host: str) -> None:
    """Names the service, ``"host"`` or ``"host:port"``, for sessions opened
    afterwards in this process without a ``host`` of their own."""
    _check_setting(library().setServiceHost(_utf8(host, "host")))


def set_timeouts(connect: float, stall: float) -> None:
    """Time limits in seconds for sessions opened afterwards: setting up a
    connection, and one read or write without progress; 0 means none."""
    if connect < 0 or stall < 0:
        raise ValueError("time limits cannot be negative")
    _check_setting(library().setTimeouts(round(connect * 1000), round(stall * 1000)))


def set_proxy(url: Optional[str]) -> None:
    """The HTTP proxy for sessions opened afterwards:
    ``"http://[user:password@]host:port"``, ``""`` for none, ``None`` to let
    ``https_proxy`` and ``no_proxy`` decide again."""
    _check_setting(library().setProxy(None if url is None else _utf8(url, "url")))


def set_pool_folder(folder: Optional[PathLike]) -> None:
    """The folder where pool sessions opened afterwards in this process keep
    ``orders.db``, their local stock of order numbers; ``None`` (as before
    the first call) for the working directory as it is when each session
    opens. A process-wide setting like the host, so that all of a program's
    sessions share one stock; a program whose working directory is not its
    own (a service) names one here. The folder must exist: one that does not
    raises :class:`TandrelError` with :attr:`ResultCode.INVALID_ARGUMENT`
    and changes nothing."""
    _check_setting(library().setPoolFolder(
        None if folder is None else _utf8(os.fspath(folder), "folder")))


def library_version() -> str:
    """The library's version and what it was built with, e.g.
    ``"1.1.0 (OpenSSL 3.0.11, SQLite 3.40.1, http-parser 2.9.4, Linux x86_64)"``."""
    lib = library()
    text = take_text(lib, lib.GetLibraryVersion())
    if text is None:
        raise MemoryError("libTandrel ran out of memory for its version text")
    return text


def _folder(folder: PathLike) -> str:
    # The library puts the folder before the file name as it is: it must end
    # with a separator, and "" is the working directory.
    text = os.fspath(folder)
    if text and not text.endswith(("/", os.sep)):
        text += os.sep
    return text


def _time32(moment: Moment, what: str) -> int:
    """A moment as the library's signed 32-bit seconds since 1970."""
    if isinstance(moment, datetime.datetime):
        seconds = moment.timestamp()
    elif isinstance(moment, datetime.date):
        # Noon: a day's midnight may not exist where clocks change then.
        seconds = datetime.datetime.combine(moment, datetime.time(12)).timestamp()
    elif isinstance(moment, (int, float)) and not isinstance(moment, bool):
        seconds = moment
    else:
        raise TypeError(f"{what} must be a datetime, a date or seconds, not {type(moment).__name__}")
    if not math.isfinite(seconds) or not -2**31 <= math.floor(seconds) < 2**31:
        raise ValueError(f"{what} lies outside 1901-12-13 to 2038-01-19, which the library cannot take")
    return math.floor(seconds)


# A library call on a session: (library, handle, result code) -> the text
# pointer it returned, if any. ctypes passes the c_int by reference.
_Invoke = Callable[[ctypes.CDLL, int, ctypes.c_int], Optional[int]]
# A session's progress handler: (received, expected) -> true to stop.
Progress = Callable[[int, int], Any]

# The call that tandrel.aio made on this thread, so that it can stop exactly
# that one (and one that has not started yet).
_bound = threading.local()


def _bound_call() -> Optional[_call.Call]:
    return getattr(_bound, "call", None)


def _bind_call(call: Optional[_call.Call]) -> None:
    _bound.call = call


def _reconnect(lib: ctypes.CDLL, handle: int, code: ctypes.c_int) -> None:
    lib.reconnect(handle, code)


# Sessions still open when the interpreter ends are logged out while Python
# still runs, so that their last lines (the pool's) reach logging too.
_open_sessions: "weakref.WeakSet[Session]" = weakref.WeakSet()


class Session:
    """A session with the laboratory service.

    ``with tandrel.Session(user, password, host="lab.example.org") as s:``
    logs in on entry and out on exit; :meth:`close` does the same by hand,
    and a session that is neither closed nor used in ``with`` is logged out
    when it is collected or when the program ends. Opening a session that
    fails raises (:class:`LoginRefusedError`,
    :class:`ServiceUnreachableError`, ...) and leaves nothing open.

    ``host``, when given, is this session's service, ``"host"`` or
    ``"host:port"``; without it the process-wide one
    (:func:`set_service_host`). ``pool=True`` keeps a local stock of order
    numbers (``orders.db`` in the folder of :func:`set_pool_folder`, the
    working directory by default) for :meth:`next_order`.

    Every method that returns a text has a twin ending in ``_bytes`` that
    returns the service's UTF-8 bytes as they came, made by one copy from the
    library's memory: for an XML parser, a 50 MB catalogue costs no ``str``
    of twice or four times that size.

    One call at a time: calls from several threads on one session wait for
    each other. Separate sessions run in parallel, and the library runs
    without the interpreter lock.

    Stopping a call: whatever is raised while a call runs, a Ctrl-C
    (``KeyboardInterrupt``) included, stops it and comes out of the call
    within about a tenth of a second; so does an exception of the progress
    handler. :meth:`cancel` stops the call in progress from another thread
    (:class:`CallCancelledError`). A stopped call leaves the session without
    its connection: the next call logs in again first by itself, as
    :meth:`reconnect` does. On the main thread, where Python handles
    signals, each call runs on a helper thread while the main thread waits;
    the progress handler still runs on the main thread.

    A session belongs to the process that opened it. A process forked from
    it (``multiprocessing``'s default ``fork`` start method on Linux) cannot
    use it: every call there raises :class:`TandrelError` with
    :attr:`ResultCode.COMMUNICATION` and sends nothing, and :meth:`close`
    there only lets go of the copy, leaving the parent's session open. Use
    the ``spawn`` start method (``multiprocessing.get_context("spawn")``),
    or open a session within the child.
    """

    def __init__(self, user: str, password: str, *, host: Optional[str] = None,
                 pool: bool = False, progress: Optional[Progress] = None) -> None:
        self._handle: Optional[int] = None
        self._lock = threading.Lock()
        # cancel() must not wait for the call it stops, so it cannot take
        # _lock; this one only keeps close() from releasing the handle while
        # cancel() is passing it to the library, and makes "the call is in
        # the library" one step with a stop.
        self._handle_lock = threading.Lock()
        self._progress: Optional[Progress] = None
        self._progress_callback: Optional[Any] = None
        self._current: Optional[_call.Call] = None
        # A stopped call closed the connection: the next call logs in first.
        self._stopped = False
        arguments = (None if host is None else _utf8(host, "host"), _utf8(user, "user"),
                     _utf8(password, "password"), bool(pool))
        lib = library()
        self._lib = lib
        handle, code = _open(lib, *arguments)
        if not handle:
            raise error_for(code)
        if code != 0:
            failure = take_text(lib, lib.GetLastFailure(handle)) or ""
            status = lib.GetLastStatus(handle)
            lib.logout(handle)
            raise error_for(code, failure, status)
        self._handle = handle
        _open_sessions.add(self)
        if progress is not None:
            try:
                self.progress = progress
            except BaseException:
                self.close()
                raise

    def __enter__(self) -> "Session":
        return self

    def __exit__(self, kind: Optional[Type[BaseException]], value: Optional[BaseException],
                 traceback: Optional[TracebackType]) -> None:
        self.close()

    def __del__(self) -> None:
        if getattr(self, "_handle", None) is not None:
            self.close()

    def close(self) -> None:
        """Logs out. Later calls raise; closing again does nothing."""
        with self._lock, self._handle_lock:
            handle, self._handle = self._handle, None
            if handle is not None:
                self._lib.logout(handle)
            self._progress_callback = None

    @property
    def progress(self) -> Optional[Progress]:
        """``progress(received, expected)``, called on the calling thread
        while an answer arrives (about ten times a second, and once when it
        is complete): the bytes of the answer so far, and the length the
        service announced or -1. A true return stops the call, which then
        raises :class:`CallCancelledError`; an exception stops it too and is
        raised from the call instead. The handler must not call this
        session. ``None`` removes it."""
        return self._progress

    @progress.setter
    def progress(self, handler: Optional[Progress]) -> None:
        if handler is not None and not callable(handler):
            raise TypeError(f"progress must be callable or None, not {type(handler).__name__}")
        callback = None
        if handler is not None:
            hear = handler

            def report(_context: Optional[int], received: int, expected: int) -> int:
                call = self._current
                try:
                    if call is not None and call.relay is not None:
                        return call.relay.ask(received, expected)  # the main thread answers
                    return 1 if hear(received, expected) else 0
                except BaseException as error:  # raised again by the call it stopped
                    if call is not None and call.error is None:
                        call.error = error
                    return 1
            callback = PROGRESS_HANDLER(report)
        with self._lock:
            if self._handle is None:
                raise TandrelError(ResultCode.INVALID_ARGUMENT, "the session has been closed")
            _check_setting(self._lib.setProgressHandler(
                self._handle, callback or PROGRESS_HANDLER(), None))  # type: ignore[call-overload]
            # The library holds the callback from here on: keep it referenced.
            self._progress, self._progress_callback = handler, callback

    def cancel(self) -> None:
        """Stops the call in progress on this session, from any thread: it
        raises :class:`CallCancelledError` within about a tenth of a second,
        and the next call logs in again first. Does nothing when no call is
        running or the session is closed."""
        with self._handle_lock:
            if self._handle is not None:
                self._lib.cancelCall(self._handle)

    def _stop(self, call: _call.Call) -> None:
        """Stops ``call`` and no other: now if it is in the library, else
        before it gets there."""
        with self._handle_lock:
            call.cancelled = True
            if call.running and self._handle is not None:
                self._lib.cancelCall(self._handle)

    @property
    def closed(self) -> bool:
        """Whether the session has been closed."""
        return self._handle is None

    def _run(self, invoke: _Invoke) -> Optional[int]:
        """Runs one library call on the live handle (logging in again first
        after a stopped call); a non-zero code raises with the session's
        description of it. Returns the text pointer, still to be taken."""
        call = _bound_call() or _call.Call()
        with self._lock:
            if self._handle is None:
                raise TandrelError(ResultCode.INVALID_ARGUMENT, "the session has been closed")
            if self._stopped and invoke is not _reconnect:
                self._step(_reconnect, call)
            return self._step(invoke, call)

    def _step(self, invoke: _Invoke, call: _call.Call) -> Optional[int]:
        lib, handle, code = self._lib, cast(int, self._handle), ctypes.c_int(-1)
        with self._handle_lock:
            if call.cancelled:
                raise CallCancelledError(ResultCode.ABORTED,
                                         "the call was stopped before it began; nothing was sent")
            call.running, call.error = True, None
        try:
            self._current = call
            if _call.needs_helper():
                pointer = _call.run_on_helper(call, lambda: invoke(lib, handle, code),
                                              lambda: self._stop(call), self._progress)
            else:
                pointer = invoke(lib, handle, code)
        finally:
            self._current = None
            with self._handle_lock:
                call.running = False
        if code.value == ResultCode.ABORTED:
            self._stopped = True
        elif invoke is _reconnect:
            self._stopped = code.value != 0
        if call.error is not None or code.value != 0:
            lib.FreeString(pointer)
            if call.error is not None:
                raise call.error
            failure = take_text(lib, lib.GetLastFailure(handle)) or ""
            raise error_for(code.value, failure, lib.GetLastStatus(handle))
        return pointer

    def _text(self, invoke: _Invoke) -> str:
        return take_text(self._lib, self._run(invoke)) or ""

    def _bytes(self, invoke: _Invoke) -> bytes:
        return take_bytes(self._lib, self._run(invoke)) or b""

    def _status(self, call: Callable[[ctypes.CDLL, int], int]) -> None:
        def with_code(lib: ctypes.CDLL, handle: int, code: ctypes.c_int) -> None:
            code.value = call(lib, handle)
        self._run(with_code)

    # What each text call sends; the public methods pick str or bytes.
    @staticmethod
    def _dictionary(name: str) -> _Invoke:
        arg = _utf8(name, "name")
        return lambda lib, h, c: lib.GetDictionary(h, arg, c)

    @staticmethod
    def _free_orders(count: int) -> _Invoke:
        return lambda lib, h, c: lib.GetFreeOrders(h, int(count), c)

    @staticmethod
    def _posting(export: str, document: str, what: str) -> _Invoke:
        arg = _utf8(document, what)
        return lambda lib, h, c: getattr(lib, export)(h, arg, c)

    @staticmethod
    def _orders(start: Moment, end: Moment) -> _Invoke:
        first, last = _time32(start, "start"), _time32(end, "end")
        return lambda lib, h, c: lib.GetOrders(h, first, last, c)

    @staticmethod
    def _plain(export: str) -> _Invoke:
        return lambda lib, h, c: getattr(lib, export)(h, c)

    def dictionary(self, name: str) -> str:
        """A reference catalogue ("tests", "panels", "containertypes", "bio")."""
        return self._text(self._dictionary(name))

    def dictionary_bytes(self, name: str) -> bytes:
        """:meth:`dictionary` as the service's UTF-8 bytes."""
        return self._bytes(self._dictionary(name))

    def dictionary_consumables(self) -> str:
        """The consumables catalogue."""
        return self._text(self._plain("GetDictionaryConsumables"))

    def dictionary_consumables_bytes(self) -> bytes:
        """:meth:`dictionary_consumables` as the service's UTF-8 bytes."""
        return self._bytes(self._plain("GetDictionaryConsumables"))

    def free_orders(self, count: int) -> str:
        """A block of free order numbers (at most 1000), as the service's XML."""
        return self._text(self._free_orders(count))

    def free_orders_bytes(self, count: int) -> bytes:
        """:meth:`free_orders` as the service's UTF-8 bytes."""
        return self._bytes(self._free_orders(count))

    def create_order(self, order: str) -> str:
        """Places an order document; returns the service's answer."""
        return self._text(self._posting("CreateOrder", order, "order"))

    def create_order_bytes(self, order: str) -> bytes:
        """:meth:`create_order`, the answer as the service's UTF-8 bytes."""
        return self._bytes(self._posting("CreateOrder", order, "order"))

    def create_order_consumables(self, document: str) -> str:
        """Uploads a consumables document; returns the service's answer."""
        return self._text(self._posting("CreateOrderConsumables", document, "document"))

    def create_order_consumables_bytes(self, document: str) -> bytes:
        """:meth:`create_order_consumables`, the answer as UTF-8 bytes."""
        return self._bytes(self._posting("CreateOrderConsumables", document, "document"))

    def edit_order(self, order: str) -> str:
        """Changes an order; returns the service's answer."""
        return self._text(self._posting("EditOrder", order, "order"))

    def edit_order_bytes(self, order: str) -> bytes:
        """:meth:`edit_order`, the answer as the service's UTF-8 bytes."""
        return self._bytes(self._posting("EditOrder", order, "order"))

    def delete_order(self, number: str) -> str:
        """Deletes an order; returns the service's answer."""
        return self._text(self._posting("DeleteOrder", number, "number"))

    def delete_order_bytes(self, number: str) -> bytes:
        """:meth:`delete_order`, the answer as the service's UTF-8 bytes."""
        return self._bytes(self._posting("DeleteOrder", number, "number"))

    def results(self, number: str) -> str:
        """An order's results (XML); :class:`RequestRefusedError` with
        ``status`` 404 for an order the service does not know."""
        return self._text(self._posting("GetResults", number, "number"))

    def results_bytes(self, number: str) -> bytes:
        """:meth:`results` as the service's UTF-8 bytes."""
        return self._bytes(self._posting("GetResults", number, "number"))

    def pending(self) -> str:
        """The pending work (XML)."""
        return self._text(self._plain("GetPending"))

    def pending_bytes(self) -> bytes:
        """:meth:`pending` as the service's UTF-8 bytes."""
        return self._bytes(self._plain("GetPending"))

    def orders(self, start: Moment, end: Moment) -> str:
        """The orders of the days from ``start`` to ``end`` (XML). Each is a
        :class:`datetime.datetime` (a naive one is local time), a
        :class:`datetime.date` or seconds since 1970; only its local calendar
        day is sent. A moment beyond 1901 to 2038 is refused
        (:class:`ValueError`) before anything is sent."""
        return self._text(self._orders(start, end))

    def orders_bytes(self, start: Moment, end: Moment) -> bytes:
        """:meth:`orders` as the service's UTF-8 bytes."""
        return self._bytes(self._orders(start, end))

    def next_order(self) -> str:
        """The number for a new order (from the local stock in a pool session)."""
        return self._text(self._plain("GetNextOrder"))

    def next_order_bytes(self) -> bytes:
        """:meth:`next_order` as bytes."""
        return self._bytes(self._plain("GetNextOrder"))

    def report(self, report_id: str, folder: PathLike) -> Path:
        """Writes the report as a PDF file in ``folder``; returns its path.
        A file that cannot be written raises :class:`ReportFileError`, an
        :class:`OSError` naming it."""
        prefix = _folder(folder)
        rid, where = _utf8(report_id, "report_id"), _utf8(prefix, "folder")
        self._status(lambda lib, h: lib.GetPrintResult(h, rid, where))
        return Path(prefix + "report#" + report_id + ".pdf")

    def all_reports(self, report_id: str, folder: PathLike) -> List[Path]:
        """Writes every report of the id as PDF files in ``folder``; returns
        their paths in the service's order. A file that cannot be written
        raises :class:`ReportFileError` naming it."""
        prefix = _folder(folder)
        rid, where = _utf8(report_id, "report_id"), _utf8(prefix, "folder")
        names = self._text(lambda lib, h, c: lib.GetPrintResultAllC(h, rid, where, c))
        return [Path(prefix + name) for name in names.split("\n") if name]

    def send_client_info(self, db_version: str, update_time: str) -> None:
        """Tells the service the client database's version and update time."""
        version, time = _utf8(db_version, "db_version"), _utf8(update_time, "update_time")
        self._status(lambda lib, h: lib.SendClientInfoC(h, version, time))

    def reconnect(self) -> None:
        """Connects and logs in again: after a failure that closed the
        connection (an answer cut short), or for a new login. After a stopped
        call the session does this by itself at its next call."""
        self._run(_reconnect)


def _open(lib: ctypes.CDLL, host: Optional[bytes], user: bytes, password: bytes,
          pool: bool) -> Tuple[Optional[int], int]:
    """Logs in: the handle and the result code. On the main thread the login
    runs on a helper, so that a Ctrl-C need not wait for a connect limit: the
    login then goes on unseen and is logged out when it ends."""
    def login() -> Tuple[Optional[int], int]:
        code = ctypes.c_int(-1)
        if host is None:
            handle = lib.getTransport(user, password, pool, ctypes.byref(code))
        else:
            handle = lib.loginTo(host, user, password, pool, ctypes.byref(code))
        return handle, code.value

    if not _call.needs_helper():
        return login()
    lock, done = threading.Lock(), threading.Event()
    box: Dict[str, Any] = {}

    def helper() -> None:
        try:
            _call._block_signals()
            result = login()
        except BaseException as error:  # noqa: B902 (handed to the waiting thread)
            box["error"] = error
            done.set()
            return
        with lock:
            if box.get("abandoned"):
                lib.logout(result[0])
                return
            box["result"] = result
        done.set()

    thread = threading.Thread(target=helper, name="tandrel login", daemon=True)
    try:
        thread.start()
        while not done.wait(_call._WAKE_SECONDS):
            pass
    except BaseException:
        if thread.ident is None:
            raise
        with lock:
            if "result" in box:
                lib.logout(box["result"][0])
            else:
                box["abandoned"] = True
        raise
    if "error" in box:
        raise box["error"]
    return cast(Tuple[Optional[int], int], box["result"])


@atexit.register
def _close_open_sessions() -> None:
    for session in list(_open_sessions):
        session.cancel()  # a call on another thread would hold the exit up
        session.close()
