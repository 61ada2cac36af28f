# SPDX-License-Identifier: Apache-2.0
# SPDX-FileCopyrightText: The libTandrel authors
"""Sessions, result codes, failures and the process-wide settings."""

from __future__ import annotations

import ctypes
import enum
import os
import threading
from pathlib import Path
from types import TracebackType
from typing import Any, Callable, List, Optional, Type, Union

from ._native import LOG_HANDLER, PROGRESS_HANDLER, library, take_text

__all__ = ["ResultCode", "TandrelError", "Session", "set_service_host", "set_timeouts",
           "set_proxy", "LogLevel", "set_log_handler", "library_version"]

PathLike = Union[str, "os.PathLike[str]"]


class ResultCode(enum.IntEnum):
    """The library's result codes (0 is success).

    A report's file step fails with the system's error number instead, which
    is not one of these: :attr:`TandrelError.code` is then a plain ``int``.
    """

    SUCCESS = 0
    COMMUNICATION = 100
    RESPONSE_TOO_LARGE = 101
    RESPONSE_PARSE = 102
    LOGIN = 103
    TLS_CONTEXT = 104
    CONNECT = 105
    TLS_SESSION = 106
    TLS_SOCKET = 107
    TLS_HANDSHAKE = 108
    OUT_OF_MEMORY = 109
    ABORTED = 110
    UNKNOWN_CATALOG = 200
    TOO_MANY_ORDERS = 201
    INVALID_ARGUMENT = 202
    REPORT_LIST = 300


def _code(value: int) -> Union[ResultCode, int]:
    try:
        return ResultCode(value)
    except ValueError:
        return value


class TandrelError(Exception):
    """A failed call.

    ``code`` is the result code (a :class:`ResultCode` where it is one of
    the library's own); ``failure`` the library's description for people:
    the host, the system's error, or the service's own answer. Neither ever
    holds a password or session id.
    """

    def __init__(self, code: int, failure: str = "") -> None:
        self.code: Union[ResultCode, int] = _code(code)
        self.failure = failure
        name = self.code.name if isinstance(self.code, ResultCode) else "system error"
        text = f"libTandrel failed with result code {int(code)} ({name})"
        super().__init__(f"{text}: {failure}" if failure else text)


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
        raise TandrelError(code)


def set_service_host(host: str) -> None:
    """Names the service, ``"host"`` or ``"host:port"``, for sessions opened
    afterwards in this process."""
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


class LogLevel(enum.IntEnum):
    """Where a line of the library would have gone without a log handler."""

    STDERR = 1
    STDOUT = 2
    DEBUG = 3


# The callback the library holds: ctypes frees a callback object that nothing
# references, and the library would then call freed memory. Replaced under the
# lock so that two threads setting handlers at once cannot drop the one the
# library was left with.
_log_lock = threading.Lock()
_log_callback: Optional[Any] = None


def set_log_handler(handler: Optional[Callable[[LogLevel, str], None]]) -> None:
    """Sends every line the library writes to ``handler(level, line)``
    instead of the console, process-wide; ``None`` restores the console.

    With a handler set the library also reports one :attr:`LogLevel.DEBUG`
    line per exchange with the service; no line ever holds a password or
    session id. The handler runs on the thread that writes the line (a pool
    session's refill thread included) and must not call
    :func:`set_log_handler`. An exception it raises is reported as
    unraisable and the line is dropped: the library cannot take it.
    """
    if handler is not None and not callable(handler):
        raise TypeError(f"the log handler must be callable or None, not {type(handler).__name__}")
    callback = None
    if handler is not None:
        def line(_context: Optional[int], level: int, text: Optional[bytes]) -> None:
            handler(LogLevel(level) if level in (1, 2, 3) else level,  # type: ignore[arg-type]
                    (text or b"").decode("utf-8", "surrogateescape"))
        callback = LOG_HANDLER(line)
    global _log_callback
    with _log_lock:
        # A callback made without a function is the null pointer, which
        # restores the console.
        library().setLogHandler(callback or LOG_HANDLER(), None)
        # Once setLogHandler returned, the library no longer calls the old one.
        _log_callback = callback


def library_version() -> str:
    """The library's version and what it was built with, e.g.
    ``"1.0.0 (OpenSSL 3.0.11, SQLite 3.40.1, http-parser 2.9.4, Linux x86_64)"``."""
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


# A library call on a session: (library, handle, result code) -> the text
# pointer it returned, if any. ctypes passes the c_int by reference.
_Call = Callable[[ctypes.CDLL, int, ctypes.c_int], Optional[int]]
# A session's progress handler: (received, expected) -> true to stop.
Progress = Callable[[int, int], Any]


class Session:
    """A session with the laboratory service.

    ``with tandrel.Session(user, password, host="lab.example.org") as s:``
    logs in on entry and out on exit; :meth:`close` does the same by hand,
    and a session that is neither closed nor used in ``with`` is logged out
    when it is collected. Opening a session that fails raises
    :class:`TandrelError` and leaves nothing open.

    ``host``, when given, is set for the whole process first (as
    :func:`set_service_host` does). ``pool=True`` keeps a local stock of
    order numbers (``orders.db`` in the working directory) for
    :meth:`next_order`.

    One call at a time: calls from several threads on one session wait for
    each other. Separate sessions run in parallel, and the library runs
    without the interpreter lock.

    ``progress``, when given, is set as :attr:`progress`. :meth:`cancel`
    stops the call in progress from another thread.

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
        # cancel() is passing it to the library.
        self._handle_lock = threading.Lock()
        self._progress: Optional[Progress] = None
        self._progress_callback: Optional[Any] = None
        self._progress_error: Optional[BaseException] = None
        user_bytes = _utf8(user, "user")
        password_bytes = _utf8(password, "password")
        if host is not None:
            set_service_host(host)
        lib = library()
        self._lib = lib
        code = ctypes.c_int(-1)
        handle = lib.getTransport(user_bytes, password_bytes, bool(pool), ctypes.byref(code))
        if not handle:
            raise TandrelError(code.value)
        if code.value != 0:
            failure = take_text(lib, lib.GetLastFailure(handle)) or ""
            lib.logout(handle)
            raise TandrelError(code.value, failure)
        self._handle = handle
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
        raises :class:`TandrelError` with :attr:`ResultCode.ABORTED`; an
        exception stops it too and is raised from the call instead. The
        handler must not call this session. ``None`` removes it."""
        return self._progress

    @progress.setter
    def progress(self, handler: Optional[Progress]) -> None:
        if handler is not None and not callable(handler):
            raise TypeError(f"progress must be callable or None, not {type(handler).__name__}")
        callback = None
        if handler is not None:
            def report(_context: Optional[int], received: int, expected: int) -> int:
                try:
                    return 1 if handler(received, expected) else 0
                except BaseException as error:  # raised again by the call it stopped
                    self._progress_error = error
                    return 1
            callback = PROGRESS_HANDLER(report)
        with self._lock:
            if self._handle is None:
                raise TandrelError(ResultCode.INVALID_ARGUMENT, "the session has been closed")
            _check_setting(self._lib.setProgressHandler(self._handle, callback or PROGRESS_HANDLER(),
                                                        None))
            # The library holds the callback from here on: keep it referenced.
            self._progress, self._progress_callback = handler, callback

    def cancel(self) -> None:
        """Stops the call in progress on this session, from any thread: it
        raises :class:`TandrelError` with :attr:`ResultCode.ABORTED` within
        about a tenth of a second. The connection is closed then;
        :meth:`reconnect` before the next call. Does nothing when no call is
        running or the session is closed."""
        with self._handle_lock:
            if self._handle is not None:
                self._lib.cancelCall(self._handle)

    @property
    def closed(self) -> bool:
        return self._handle is None

    def _run(self, call: _Call) -> Optional[int]:
        """Runs one library call on the live handle; a non-zero code raises
        with the session's description of it. Returns the text pointer,
        still to be taken."""
        with self._lock:
            if self._handle is None:
                raise TandrelError(ResultCode.INVALID_ARGUMENT, "the session has been closed")
            code = ctypes.c_int(-1)
            self._progress_error = None
            pointer = call(self._lib, self._handle, code)
            if code.value != 0:
                self._lib.FreeString(pointer)
                error, self._progress_error = self._progress_error, None
                if error is not None and code.value == ResultCode.ABORTED:
                    raise error
                failure = take_text(self._lib, self._lib.GetLastFailure(self._handle)) or ""
                raise TandrelError(code.value, failure)
            return pointer

    def _text(self, call: _Call) -> str:
        return take_text(self._lib, self._run(call)) or ""

    def _status(self, call: Callable[[ctypes.CDLL, int], int]) -> None:
        def with_code(lib: ctypes.CDLL, handle: int, code: ctypes.c_int) -> None:
            code.value = call(lib, handle)
        self._run(with_code)

    def dictionary(self, name: str) -> str:
        """A reference catalogue ("tests", "panels", "containertypes", "bio")."""
        arg = _utf8(name, "name")
        return self._text(lambda lib, h, c: lib.GetDictionary(h, arg, c))

    def dictionary_consumables(self) -> str:
        """The consumables catalogue."""
        return self._text(lambda lib, h, c: lib.GetDictionaryConsumables(h, c))

    def free_orders(self, count: int) -> str:
        """A block of free order numbers (at most 1000), as the service's XML."""
        return self._text(lambda lib, h, c: lib.GetFreeOrders(h, int(count), c))

    def create_order(self, order: str) -> str:
        """Places an order document; returns the service's answer."""
        arg = _utf8(order, "order")
        return self._text(lambda lib, h, c: lib.CreateOrder(h, arg, c))

    def create_order_consumables(self, document: str) -> str:
        """Uploads a consumables document; returns the service's answer."""
        arg = _utf8(document, "document")
        return self._text(lambda lib, h, c: lib.CreateOrderConsumables(h, arg, c))

    def edit_order(self, order: str) -> str:
        """Changes an order; returns the service's answer."""
        arg = _utf8(order, "order")
        return self._text(lambda lib, h, c: lib.EditOrder(h, arg, c))

    def delete_order(self, number: str) -> str:
        """Deletes an order; returns the service's answer."""
        arg = _utf8(number, "number")
        return self._text(lambda lib, h, c: lib.DeleteOrder(h, arg, c))

    def results(self, number: str) -> str:
        """An order's results (XML)."""
        arg = _utf8(number, "number")
        return self._text(lambda lib, h, c: lib.GetResults(h, arg, c))

    def pending(self) -> str:
        """The pending work (XML)."""
        return self._text(lambda lib, h, c: lib.GetPending(h, c))

    def next_order(self) -> str:
        """The number for a new order (from the local stock in a pool session)."""
        return self._text(lambda lib, h, c: lib.GetNextOrder(h, c))

    def report(self, report_id: str, folder: PathLike) -> Path:
        """Writes the report as a PDF file in ``folder``; returns its path."""
        prefix = _folder(folder)
        rid, where = _utf8(report_id, "report_id"), _utf8(prefix, "folder")
        self._status(lambda lib, h: lib.GetPrintResult(h, rid, where))
        return Path(prefix + "report#" + report_id + ".pdf")

    def all_reports(self, report_id: str, folder: PathLike) -> List[Path]:
        """Writes every report of the id as PDF files in ``folder``; returns
        their paths in the service's order."""
        prefix = _folder(folder)
        rid, where = _utf8(report_id, "report_id"), _utf8(prefix, "folder")
        names = self._text(lambda lib, h, c: lib.GetPrintResultAllC(h, rid, where, c))
        return [Path(prefix + name) for name in names.split("\n") if name]

    def send_client_info(self, db_version: str, update_time: str) -> None:
        """Tells the service the client database's version and update time."""
        version, time = _utf8(db_version, "db_version"), _utf8(update_time, "update_time")
        self._status(lambda lib, h: lib.SendClientInfoC(h, version, time))

    def reconnect(self) -> None:
        """Connects and logs in again after the connection was lost."""
        def call(lib: ctypes.CDLL, handle: int, code: ctypes.c_int) -> None:
            lib.reconnect(handle, code)
        self._run(call)
