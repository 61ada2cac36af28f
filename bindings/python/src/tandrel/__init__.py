# SPDX-License-Identifier: Apache-2.0
# SPDX-FileCopyrightText: The libTandrel authors
"""Python access to libTandrel, the client library of the laboratory web
service, through ctypes (nothing to compile).

>>> import tandrel
>>> with tandrel.Session("lab01", "secret", host="lab.example.org") as s:
...     tests = s.dictionary("tests")

Texts are ``str`` both ways (UTF-8 to and from the library); each method
that returns one has a ``_bytes`` twin for the service's bytes as they
came. Every failure raises a :class:`TandrelError` with the result code and
the library's own description; :class:`LoginRefusedError`,
:class:`ServiceUnreachableError`, :class:`RequestRefusedError` (with the
HTTP ``status``), :class:`ReportFileError` (an :class:`OSError` too) and
:class:`CallCancelledError` tell the kinds apart. A Ctrl-C stops the call
in progress. Reports come back as :class:`pathlib.Path`. :mod:`tandrel.aio`
has the same session for :mod:`asyncio`.

The library's lines go to ``logging.getLogger("tandrel")`` (failures at
``WARNING``, the rest at ``DEBUG``), never to the console unless the program
asks: ``tandrel.set_log_handler(None)`` gives them back to standard output
and standard error.

On first use the library is loaded from the package's own folder (where a
wheel puts it), else from ``TANDREL_LIBRARY`` or the system's search;
:func:`load_library` with a path loads that file instead.
"""

from ._errors import (CallCancelledError, LoginRefusedError, ReportFileError, RequestRefusedError,
                      ResultCode, ServiceUnreachableError, TandrelError)
from ._log import LogLevel, log_to_logging, set_log_handler
from ._native import LibraryNotFoundError, load_library
from ._session import (Session, library_version, set_pool_folder, set_proxy, set_service_host,
                       set_timeouts)

from . import aio  # noqa: E402 (tandrel.aio.Session, after what it uses)

__all__ = ["CallCancelledError", "LibraryNotFoundError", "LogLevel", "LoginRefusedError",
           "ReportFileError", "RequestRefusedError", "ResultCode", "ServiceUnreachableError",
           "Session", "TandrelError", "library_version", "load_library", "log_to_logging",
           "set_log_handler", "set_pool_folder", "set_proxy", "set_service_host", "set_timeouts", "aio"]
__version__ = "1.1.0"
