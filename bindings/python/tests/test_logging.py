# SPDX-License-Identifier: Apache-2.0
# SPDX-FileCopyrightText: The libTandrel authors
"""The library's lines go to logging.getLogger("tandrel"): failures at
WARNING, the rest at DEBUG, nothing on the console unless the program asks.
The table of levels runs without the library; the rest against the
substitute service."""

from __future__ import annotations

import logging
import os
import subprocess
import sys

import pytest

import tandrel
from tandrel import LogLevel, ServiceUnreachableError, Session

USER = os.environ.get("TANDREL_TEST_USER", "")
PASSWORD = os.environ.get("TANDREL_TEST_PASSWORD", "")
HOST = os.environ.get("TANDREL_TEST_HOST", "")
needs_service = pytest.mark.skipif(not HOST, reason="needs the service that tests/bindings/days.sh starts")


@pytest.mark.parametrize("level, line, expected", [
    (LogLevel.STDERR, "Connect failed: 111 Connection refused.", logging.WARNING),
    (LogLevel.STDERR, "Socket failed: 97 Address family not supported by protocol.", logging.WARNING),
    (LogLevel.STDERR, "Cannot resolve host: lab.example.org\n.", logging.WARNING),
    (LogLevel.STDOUT, "WSAStartup failed: 10091", logging.WARNING),
    (LogLevel.STDOUT, "PrivateVexal::GetPrintResult return 1 of ERROR_COMMUNICATION", logging.WARNING),
    (LogLevel.STDOUT, "PrivateVexal::GetPrintResult - createFile error!", logging.WARNING),
    (LogLevel.STDOUT, "PrivateVexal::GetPrintResultAll return error", logging.WARNING),
    (LogLevel.STDOUT, "PrivateVexal::GetPrintResultAll return ERROR_COMMUNICATION", logging.WARNING),
    (LogLevel.STDOUT, "Can't parse json: unexpected end", logging.WARNING),
    (LogLevel.STDOUT, "Files list is empty", logging.WARNING),
    (LogLevel.STDOUT, "Try to get 500 foldernos", logging.DEBUG),
    (LogLevel.STDERR, "Create thread!", logging.DEBUG),
    (LogLevel.STDERR, "Number of folders 417", logging.DEBUG),
    (LogLevel.STDERR, "Thread terminated!", logging.DEBUG),
    (LogLevel.STDOUT, "PrivateVexal::GetPrintResult. Server status: 200", logging.DEBUG),
    (LogLevel.STDOUT, "Attempt to create file:\nreports/report#1.pdf", logging.DEBUG),
    (LogLevel.STDOUT, "PrivateVexal::GetPrintResult - createFile success!", logging.DEBUG),
    (LogLevel.STDOUT, "7701.pdf", logging.DEBUG),
    (LogLevel.STDERR, "POST /plugins/index.php?act=request-add HTTP/1.1\r\nHost: lab\r\nCookie: PHPSESSID=",
     logging.DEBUG),
    (LogLevel.DEBUG, "GET /plugins/index.php?act=pending -> 200, 98 bytes out, 412 bytes in, 3 ms, "
                     "lab.example.org:443, open connection", logging.DEBUG),
])
def test_each_line_has_its_level(caplog: pytest.LogCaptureFixture, level: LogLevel, line: str,
                                 expected: int) -> None:
    caplog.set_level(logging.DEBUG, logger="tandrel")
    tandrel.log_to_logging(level, line)
    # (sessions of earlier tests may be logging out meanwhile)
    assert [(r.name, r.levelno, r.tandrel_level) for r in caplog.records if r.getMessage() == line] == [
        ("tandrel", expected, level)]


@needs_service
def test_lines_reach_logging_and_not_the_console(caplog: pytest.LogCaptureFixture,
                                                 capfd: pytest.CaptureFixture) -> None:
    caplog.set_level(logging.DEBUG, logger="tandrel")
    with Session(USER, PASSWORD) as s:
        s.free_orders(3)
    with pytest.raises(ServiceUnreachableError):
        Session(USER, PASSWORD, host="localhost:444")
    seen = [(r.levelno, r.getMessage()) for r in caplog.records]
    assert (logging.DEBUG, "Try to get 3 foldernos") in seen
    assert (logging.WARNING, "Connect failed: 111 Connection refused.") in seen
    assert any(level == logging.DEBUG and m.startswith("GET /plugins/index.php?act=free-orders&n=3 -> 200")
               for level, m in seen), seen
    assert all(PASSWORD not in m for _, m in seen)
    assert capfd.readouterr() == ("", "")


@needs_service
def test_the_console_comes_back_when_asked(capfd: pytest.CaptureFixture) -> None:
    tandrel.set_log_handler(None)
    try:
        with Session(USER, PASSWORD) as s:
            s.free_orders(2)
    finally:
        tandrel.set_log_handler(tandrel.log_to_logging)
    with Session(USER, PASSWORD) as s:
        s.free_orders(4)
    assert capfd.readouterr() == ("Try to get 2 foldernos\n", "")


_PROGRAM = """
import logging, sys, tandrel
if sys.argv[1] == "configured":
    logging.basicConfig(level=logging.DEBUG, stream=sys.stdout, format="%(levelname)s %(name)s: %(message)s")
tandrel.set_service_host(sys.argv[2])
with tandrel.Session(sys.argv[3], sys.argv[4], pool=True) as s:
    s.free_orders(3)
try:
    tandrel.Session(sys.argv[3], sys.argv[4], host="localhost:444")
except tandrel.ServiceUnreachableError:
    pass
"""


@needs_service
@pytest.mark.parametrize("logging_set_up", [False, True])
def test_a_program_hears_the_library_only_through_logging(tmp_path, logging_set_up: bool) -> None:
    run = subprocess.run([sys.executable, "-c", _PROGRAM, "configured" if logging_set_up else "plain",
                          HOST, USER, PASSWORD], cwd=tmp_path, capture_output=True, text=True)
    assert (run.returncode, run.stderr) == (0, "")
    if not logging_set_up:
        assert run.stdout == "", "a program that set up no logging hears nothing"
    else:
        lines = run.stdout.splitlines()
        for line in ["DEBUG tandrel: Create thread!", "DEBUG tandrel: Try to get 3 foldernos",
                     "DEBUG tandrel: Thread terminated!",
                     "WARNING tandrel: Connect failed: 111 Connection refused."]:
            assert line in lines, run.stdout
