# SPDX-License-Identifier: Apache-2.0
# SPDX-FileCopyrightText: The libTandrel authors
"""Each kind of failure raises its own class, against the substitute service:
a refused login, a service out of reach, a request the service refused
(with its HTTP status), a report file that cannot be written (an OSError
too). Cancellation has its own tests in test_stops.py."""

from __future__ import annotations

import errno
import os
from pathlib import Path

import pytest

import tandrel
from tandrel import (LoginRefusedError, ReportFileError, RequestRefusedError, ResultCode,
                     ServiceUnreachableError, Session, TandrelError)

USER = os.environ.get("TANDREL_TEST_USER", "")
PASSWORD = os.environ.get("TANDREL_TEST_PASSWORD", "")
HOST = os.environ.get("TANDREL_TEST_HOST", "")

pytestmark = pytest.mark.skipif(not HOST, reason="needs the service that tests/bindings/days.sh starts")

KINDS = (LoginRefusedError, ServiceUnreachableError, RequestRefusedError, ReportFileError)


def _order(number: str) -> str:
    return (f'<?xml version="1.0" encoding="UTF-8"?>\n<request>\n  <order orderno="{number}" action="add">\n'
            f'    <patient id="P-9" name="Errors" birthdate="1970-01-01" sex="M"/>\n'
            f'    <test code="GLU"/>\n  </order>\n</request>\n')


@pytest.fixture(scope="module")
def number() -> str:
    """An order of the service's, with a report to write."""
    with Session(USER, PASSWORD) as s:
        number = s.next_order()
        s.create_order(_order(number))
    return number


@pytest.mark.parametrize("act, kind, code, status, failure", [
    (lambda n, d: Session(USER, PASSWORD + "x"), LoginRefusedError, ResultCode.LOGIN, 200,
     "the service at localhost:443 refused the login (status 200 OK)"),
    (lambda n, d: Session(USER, PASSWORD, host="localhost:444"), ServiceUnreachableError,
     ResultCode.CONNECT, 0, "cannot connect to localhost:444"),
    (lambda n, d: Session(USER, PASSWORD).results("0000000000"), RequestRefusedError,
     ResultCode.COMMUNICATION, 404, "localhost:443 answered 404 Not Found: "),
    (lambda n, d: Session(USER, PASSWORD).report(n, d / "missing"), ReportFileError, errno.ENOENT, 200,
     "cannot write the report file "),
    (lambda n, d: Session(USER, PASSWORD).all_reports(n, d / "missing"), ReportFileError, errno.ENOENT,
     200, "cannot write the report file "),
    (lambda n, d: Session(USER, PASSWORD).dictionary("none"), TandrelError,
     ResultCode.UNKNOWN_CATALOG, 0, 'unknown catalogue "none"'),
])
def test_each_failure_has_its_class(tmp_path: Path, number: str, act, kind: type, code: int,
                                    status: int, failure: str) -> None:
    with pytest.raises(TandrelError) as raised:
        act(number, tmp_path)
    error = raised.value
    assert type(error) is kind
    assert [k for k in KINDS if isinstance(error, k)] == ([kind] if kind in KINDS else [])
    assert (error.code, error.status) == (code, status)
    assert error.failure.startswith(failure), error.failure
    assert PASSWORD not in str(error)


def test_a_report_file_error_is_an_os_error_naming_the_file(tmp_path: Path, number: str) -> None:
    with Session(USER, PASSWORD) as s:
        with pytest.raises(OSError) as raised:
            s.report(number, tmp_path / "missing")
    error = raised.value
    assert isinstance(error, ReportFileError)
    assert (error.errno, error.strerror) == (errno.ENOENT, os.strerror(errno.ENOENT))
    assert error.filename == f"{tmp_path}/missing/report#{number}.pdf"
    assert str(error).startswith(f"libTandrel failed with result code {errno.ENOENT} (system error): "
                                 f"cannot write the report file {error.filename}: ")


def test_a_refused_request_leaves_the_session_serving() -> None:
    with Session(USER, PASSWORD) as s:
        with pytest.raises(RequestRefusedError) as refused:
            s.delete_order("0000000000")
        assert refused.value.status == 404
        assert s.pending().startswith("<pending>")


def test_a_host_per_session_leaves_the_process_setting_alone() -> None:
    with pytest.raises(ServiceUnreachableError):
        Session(USER, PASSWORD, host="localhost:444")
    with Session(USER, PASSWORD) as s:  # the process-wide host, as set before
        assert s.pending().startswith("<pending>")
    with Session(USER, PASSWORD, host="localhost") as s:
        assert s.pending().startswith("<pending>")
