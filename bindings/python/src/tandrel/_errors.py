# SPDX-License-Identifier: Apache-2.0
# SPDX-FileCopyrightText: The libTandrel authors
"""Result codes and the exceptions a failed call raises.

Every failure is a :class:`TandrelError`; the kinds a program handles
differently have classes of their own, so that ``except`` says what it means:
a login the service refused is not a service out of reach, and neither is a
request the service refused.
"""

from __future__ import annotations

import enum
import os
from typing import Optional, Union

__all__ = ["CallCancelledError", "LoginRefusedError", "ReportFileError", "RequestRefusedError",
           "ResultCode", "ServiceUnreachableError", "TandrelError", "error_for"]


class ResultCode(enum.IntEnum):
    """The library's result codes (0 is success).

    A report's file step fails with the system's error number instead, which
    is not one of these: :attr:`TandrelError.code` is then a plain ``int``
    (and the exception a :class:`ReportFileError`).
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
    the host, the system's error, or the service's own answer; ``status``
    the HTTP status of the service's answer to the call, 0 when no answer
    came (nothing sent, connection refused or cut, call stopped). None of
    them ever holds a password or session id.

    The subclasses below are the kinds a program tells apart; any other
    failure (an answer cut short, a refused argument, an unreadable report
    list) is a plain :class:`TandrelError`.
    """

    def __init__(self, code: int, failure: str = "", *, status: int = 0) -> None:
        self.code: Union[ResultCode, int] = _code(code)
        self.failure = failure
        self.status = status
        name = self.code.name if isinstance(self.code, ResultCode) else "system error"
        text = f"libTandrel failed with result code {int(code)} ({name})"
        self._message = f"{text}: {failure}" if failure else text
        super().__init__(self._message)

    def __str__(self) -> str:
        # OSError's own text would win in ReportFileError otherwise.
        return self._message


class LoginRefusedError(TandrelError):
    """The service did not accept the login (:attr:`ResultCode.LOGIN`): a
    wrong user or password, or an account it refuses. Trying again with the
    same password will not help."""


class ServiceUnreachableError(TandrelError):
    """No connection to the service could be made: the host not found or
    not answering, the proxy out of reach or refusing the tunnel
    (:attr:`ResultCode.CONNECT`), or TLS failing, the service's certificate
    not trusted included (``TLS_CONTEXT`` to ``TLS_HANDSHAKE``). Nothing
    reached the service; trying again later may help."""


class RequestRefusedError(TandrelError):
    """The service answered the request with a status other than 200
    (:attr:`ResultCode.COMMUNICATION`): ``status`` holds it (404 for an
    order it does not know, 503 for a service out of order) and
    ``failure`` quotes the start of its answer. The session serves on."""


class ReportFileError(TandrelError, OSError):
    """A report arrived but its file could not be written: also an
    :class:`OSError`, with the system's ``errno`` (equal to ``code``),
    ``strerror`` and the report's ``filename``. An existing file of that
    name keeps its old content."""

    def __init__(self, code: int, failure: str = "", *, status: int = 0,
                 filename: Optional[str] = None) -> None:
        super().__init__(code, failure, status=status)
        self.errno = code
        self.strerror = os.strerror(code)
        self.filename = filename


class CallCancelledError(TandrelError):
    """The call was stopped before its answer was whole
    (:attr:`ResultCode.ABORTED`): :meth:`Session.cancel` from another thread,
    or a progress handler that returned a true value. The connection was
    closed; the session's next call logs in again first by itself."""


_REPORT_FILE = "cannot write the report file "


def _report_file(failure: str) -> Optional[str]:
    """The file that the library's description of a failed report names."""
    if not failure.startswith(_REPORT_FILE):
        return None
    return failure[len(_REPORT_FILE):].rpartition(": ")[0] or None


def error_for(code: int, failure: str = "", status: int = 0) -> TandrelError:
    """The exception for a failed call's result code, its description and the
    HTTP status of its answer (0 for none)."""
    kind = _code(code)
    if not isinstance(kind, ResultCode):
        return ReportFileError(code, failure, status=status, filename=_report_file(failure))
    if kind is ResultCode.LOGIN:
        return LoginRefusedError(code, failure, status=status)
    if ResultCode.TLS_CONTEXT <= kind <= ResultCode.TLS_HANDSHAKE:
        return ServiceUnreachableError(code, failure, status=status)
    if kind is ResultCode.ABORTED:
        return CallCancelledError(code, failure, status=status)
    if kind is ResultCode.COMMUNICATION and status not in (0, 200):
        return RequestRefusedError(code, failure, status=status)
    return TandrelError(code, failure, status=status)
