"""Sessions, result codes, failures and the process-wide settings."""

from __future__ import annotations

import ctypes
import enum
import os
import threading
from pathlib import Path
from types import TracebackType
from typing import Callable, List, Optional, Type, Union

from ._native import library, take_text

__all__ = ["ResultCode", "TandrelError", "Session", "set_service_host", "set_timeouts",
           "set_proxy"]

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
    """

    # Progress, cancel and log join here once the library has them: a
    # progress callable and a cancel() method on the session, and a module
    # function that installs a log handler beside the settings.

    def __init__(self, user: str, password: str, *, host: Optional[str] = None,
                 pool: bool = False) -> None:
        self._handle: Optional[int] = None
        self._lock = threading.Lock()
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
        with self._lock:
            handle, self._handle = self._handle, None
            if handle is not None:
                self._lib.logout(handle)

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
            pointer = call(self._lib, self._handle, code)
            if code.value != 0:
                self._lib.FreeString(pointer)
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
