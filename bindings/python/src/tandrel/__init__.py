# SPDX-License-Identifier: Apache-2.0
# SPDX-FileCopyrightText: The libTandrel authors
"""Python access to libTandrel, the client library of the laboratory web
service, through ctypes (nothing to compile).

>>> import tandrel
>>> with tandrel.Session("lab01", "secret", host="lab.example.org") as s:
...     tests = s.dictionary("tests")

Texts are ``str`` both ways (UTF-8 to and from the library). Every failure
raises :class:`TandrelError` with the result code and the library's own
description. Reports come back as :class:`pathlib.Path`. On first use the
library is loaded from the package's own folder (where a wheel puts it),
else from ``TANDREL_LIBRARY`` or the system's search; :func:`load_library`
with a path loads that file instead.
"""

from ._native import LibraryNotFoundError, load_library
from ._session import (LogLevel, ResultCode, Session, TandrelError, library_version,
                       set_log_handler, set_proxy, set_service_host, set_timeouts)

__all__ = ["LibraryNotFoundError", "LogLevel", "ResultCode", "Session", "TandrelError",
           "library_version", "load_library", "set_log_handler", "set_proxy",
           "set_service_host", "set_timeouts"]
__version__ = "1.0.0"
