# SPDX-License-Identifier: Apache-2.0
# SPDX-FileCopyrightText: The libTandrel authors
"""The library's lines, routed to :mod:`logging`.

The C library writes a few fixed lines on the console (``Try to get 3
foldernos``, ``Create thread!``, ``Connect failed: ...``). A Python program
expects a package to stay silent unless its logging is configured, so the
package gives every line to ``logging.getLogger("tandrel")`` from the moment
the library is loaded, before any session exists.
"""

from __future__ import annotations

import atexit
import enum
import logging
import re
import threading
from typing import Any, Callable, Optional, Union

from . import _native
from ._native import LOG_HANDLER, library

__all__ = ["LogLevel", "log_to_logging", "logger", "set_log_handler"]

logger = logging.getLogger("tandrel")
# A library's logger says nothing until the program configures logging: not
# even warnings through logging's last resort.
logger.addHandler(logging.NullHandler())


class LogLevel(enum.IntEnum):
    """Where a line of the library would have gone without a log handler."""

    STDERR = 1
    STDOUT = 2
    DEBUG = 3


# The lines that tell of a failure; every other line is the library's
# running commentary (pool thread, report steps, request heads, one line per
# exchange). Failures raise as well, with the library's description.
_FAILURE = re.compile(
    r"^(Cannot resolve host|Connect failed|Socket failed|WSAStartup failed|Can't parse json|"
    r"Files list is empty)|return (\d of )?ERROR_|return error$|createFile error!$")


def log_to_logging(level: Union[LogLevel, int], line: str) -> None:
    """The package's own log handler, set when the library is loaded: gives
    ``line`` to ``logging.getLogger("tandrel")``, at ``WARNING`` when it
    tells of a failure (``Connect failed: 111 Connection refused.``,
    ``... createFile error!``) and at ``DEBUG`` otherwise. The record's
    ``tandrel_level`` attribute holds the :class:`LogLevel`.
    ``set_log_handler(tandrel.log_to_logging)`` sets it again."""
    python_level = logging.WARNING if _FAILURE.search(line) else logging.DEBUG
    if logger.isEnabledFor(python_level):
        logger.log(python_level, line, extra={"tandrel_level": level})


# The callback the library holds: ctypes frees a callback object that nothing
# references, and the library would then call freed memory. Replaced under the
# lock so that two threads setting handlers at once cannot drop the one the
# library was left with.
_log_lock = threading.Lock()
_log_callback: Optional[Any] = None


def _set(lib: Any, handler: Optional[Callable[[LogLevel, str], None]]) -> None:
    callback = None
    if handler is not None:
        hear = handler

        def line(_context: Optional[int], level: int, text: Optional[bytes]) -> None:
            hear(LogLevel(level) if level in (1, 2, 3) else level,  # type: ignore[arg-type]
                 (text or b"").decode("utf-8", "surrogateescape"))
        callback = LOG_HANDLER(line)
    global _log_callback
    with _log_lock:
        # A callback made without a function is the null pointer, which
        # restores the console.
        lib.setLogHandler(callback or LOG_HANDLER(), None)  # type: ignore[call-overload]
        # Once setLogHandler returned, the library no longer calls the old one.
        _log_callback = callback


def set_log_handler(handler: Optional[Callable[[LogLevel, str], None]]) -> None:
    """Sends every line the library writes to ``handler(level, line)``,
    process-wide, instead of :mod:`logging`; ``None`` gives the lines back
    to the console (standard output and standard error, as a C program sees
    them), and ``set_log_handler(tandrel.log_to_logging)`` back to logging.

    With a handler set (the package's own included) the library also
    reports one :attr:`LogLevel.DEBUG` line per exchange; no line ever holds
    a password or session id. The handler runs on the thread that writes the
    line (a pool session's refill thread included) and must not call
    :func:`set_log_handler`. An exception it raises is reported as
    unraisable and the line is dropped: the library cannot take it.
    """
    if handler is not None and not callable(handler):
        raise TypeError(f"the log handler must be callable or None, not {type(handler).__name__}")
    _set(library(), handler)


def _on_load(lib: Any) -> None:
    _set(lib, log_to_logging)


def _at_exit() -> None:
    # Once the interpreter is finalizing, a pool session's thread must no
    # longer call into Python: its lines go to the console from here on.
    if _native.loaded() is not None and _log_callback is not None:
        _set(_native.loaded(), None)


_native.when_loaded(_on_load)
atexit.register(_at_exit)
