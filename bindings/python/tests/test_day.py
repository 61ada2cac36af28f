# SPDX-License-Identifier: Apache-2.0
# SPDX-FileCopyrightText: The libTandrel authors
"""A laboratory's working day through the Python package, against the
substitute service that tests/bindings/days.sh starts in a private network
namespace: it passes the account, the host and the size of the service's
large "bio" catalogue in TANDREL_TEST_* variables."""

from __future__ import annotations

import multiprocessing
import os
import re
import subprocess
import sys
import threading
import time
from datetime import date
from pathlib import Path
from typing import Iterator, List

import pytest

import tandrel
from tandrel import (CallCancelledError, LogLevel, RequestRefusedError, ResultCode, Session,
                     TandrelError)

USER = os.environ.get("TANDREL_TEST_USER", "")
PASSWORD = os.environ.get("TANDREL_TEST_PASSWORD", "")
HOST = os.environ.get("TANDREL_TEST_HOST", "")
CATALOGUE_BYTES = int(os.environ.get("TANDREL_TEST_CATALOGUE_BYTES", "0"))
PATIENT = "Zoë Łukasiewicz-Müller 李"

pytestmark = pytest.mark.skipif(not HOST, reason="needs the service that tests/bindings/days.sh starts")


def order(number: str, action: str, *tests: str, patient: str = PATIENT) -> str:
    lines = ['<?xml version="1.0" encoding="UTF-8"?>', "<request>",
             f'  <order orderno="{number}" action="{action}">',
             f'    <patient id="P-7" name="{patient}" birthdate="1961-02-03" sex="F"/>']
    lines += [f'    <test code="{t}"/>' for t in tests]
    lines += ["  </order>", "</request>", ""]
    return "\n".join(lines)


@pytest.fixture
def session() -> Iterator[Session]:
    with Session(USER, PASSWORD, host=HOST) as s:
        yield s


def test_a_whole_day(tmp_path: Path) -> None:
    folder = tmp_path / "Résultats 检查"
    folder.mkdir()
    with Session(USER, PASSWORD, host=HOST, pool=True) as pool:
        number, kept = pool.next_order(), pool.next_order()
    assert re.fullmatch(r"\d{10}", number) and re.fullmatch(r"\d{10}", kept) and number != kept
    assert pool.closed

    with Session(USER, PASSWORD) as s:
        assert 'code="GLU"' in s.dictionary("tests")
        assert s.dictionary_consumables().startswith("<")
        assert s.free_orders(3).count("<orderno>") == 3
        # The order kept is read back from the service's store by days.sh.
        assert "accepted" in s.create_order(order(kept, "add", "TSH"))
        assert "accepted" in s.create_order(order(number, "add", "GLU", "HB"))
        assert "accepted" in s.edit_order(order(number, "edit", "GLU", "HB", "CRP"))
        assert f'orderno="{number}"' in s.pending()
        assert 'code="CRP"' in s.results(number)
        today = date.today()
        assert f'orderno="{number}"' in s.orders(today, today)
        assert s.send_client_info("2026.12", "2026-12-16 08:00") is None

        path = s.report(number, folder)
        assert path == folder / f"report#{number}.pdf"
        assert path.read_bytes().startswith(b"%PDF")
        paths = s.all_reports(number, str(folder) + "/")
        assert paths and all(p.parent == folder and p.read_bytes().startswith(b"%PDF") for p in paths)
        assert sorted(folder.iterdir()) == sorted([path] + paths)

        assert "deleted" in s.delete_order(number)
        with pytest.raises(RequestRefusedError) as refused:
            s.results(number)
        assert refused.value.code is ResultCode.COMMUNICATION and refused.value.status == 404
        assert refused.value.failure == (f"localhost:443 answered 404 Not Found: <response><error>"
                                         f"there is no order {number}</error></response>")
        assert str(refused.value).startswith("libTandrel failed with result code 100 (COMMUNICATION): ")
        s.reconnect()
        assert s.pending().startswith("<")
    with pytest.raises(TandrelError) as closed:
        s.pending()
    assert closed.value.code is ResultCode.INVALID_ARGUMENT


def test_the_large_catalogue_arrives_whole(session: Session) -> None:
    bio = session.dictionary("bio")
    assert len(bio.encode("utf-8")) == CATALOGUE_BYTES
    assert bio.rstrip().endswith("</catalog>")
    assert 'name="Probe 李 Ł"' in bio
    raw = session.dictionary_bytes("bio")
    assert type(raw) is bytes and len(raw) == CATALOGUE_BYTES
    assert raw.decode("utf-8") == bio


@pytest.fixture(scope="module")
def twin_order() -> str:
    """An order of a patient of its own (days.sh counts the day's patient's)."""
    with Session(USER, PASSWORD, host=HOST) as s:
        number = s.next_order()
        s.create_order(order(number, "add", "GLU", patient="Bytes Twin 双"))
    return number


@pytest.mark.parametrize("call", [
    lambda s, n: s.dictionary("tests"), lambda s, n: s.dictionary_consumables(),
    lambda s, n: s.pending(), lambda s, n: s.results(n),
    lambda s, n: s.orders(date.today(), date.today()),
    lambda s, n: s.edit_order(order(n, "edit", "GLU", patient="Bytes Twin 双")),
])
def test_every_text_has_its_bytes(session: Session, twin_order: str, call) -> None:
    """Each text call's _bytes twin gives the same answer as its UTF-8 bytes."""
    number = twin_order
    text = call(session, number)
    as_bytes = call(_BytesTwins(session), number)  # the same call on the twin
    assert type(as_bytes) is bytes and as_bytes == text.encode("utf-8") and text


class _BytesTwins:
    """A session whose text methods are its _bytes twins."""

    def __init__(self, session: Session) -> None:
        self._session = session

    def __getattr__(self, name: str):
        return getattr(self._session, name + "_bytes")


def test_orders_refuse_moments_the_library_cannot_take(session: Session) -> None:
    with pytest.raises(ValueError, match="start lies outside 1901-12-13 to 2038-01-19"):
        session.orders(2**31, 0)
    with pytest.raises(TypeError, match="end must be a datetime, a date or seconds, not str"):
        session.orders(0, "today")
    assert session.pending().startswith("<pending>")


def test_the_pool_keeps_its_stock_in_the_folder_named(tmp_path: Path) -> None:
    folder = tmp_path / "Stock 库"
    with pytest.raises(TandrelError) as refused:
        tandrel.set_pool_folder(folder)  # not there yet
    assert refused.value.code is ResultCode.INVALID_ARGUMENT
    folder.mkdir()
    tandrel.set_pool_folder(folder)
    try:
        with Session(USER, PASSWORD, pool=True) as pool:
            assert re.fullmatch(r"\d{10}", pool.next_order())
    finally:
        tandrel.set_pool_folder(None)
    assert (folder / "orders.db").is_file()


@pytest.mark.parametrize("call, code, failure", [
    (lambda s: s.dictionary("Färben 色"), ResultCode.UNKNOWN_CATALOG, 'unknown catalogue "Färben 色"'),
    (lambda s: s.free_orders(1001), ResultCode.TOO_MANY_ORDERS, ""),
    (lambda s: s.report("../x", "."), ResultCode.INVALID_ARGUMENT, ""),
])
def test_refusals_carry_the_code_and_the_text(session: Session, call, code: ResultCode,
                                              failure: str) -> None:
    with pytest.raises(TandrelError) as refused:
        call(session)
    assert refused.value.code is code
    assert refused.value.failure.startswith(failure)
    assert session.pending().startswith("<"), "the session serves on after a refusal"


@pytest.mark.parametrize("call, error, message", [
    (lambda s: s.create_order("<request>\0</request>"), ValueError, "order holds a NUL"),
    (lambda s: s.results(None), TypeError, "number must be a str, not NoneType"),
    (lambda s: s.dictionary(b"tests"), TypeError, "name must be a str, not bytes"),
])
def test_bad_arguments_are_refused_before_sending(session: Session, call, error: type,
                                                  message: str) -> None:
    with pytest.raises(error, match=message):
        call(session)


def test_a_wrong_password_opens_nothing() -> None:
    with pytest.raises(TandrelError) as refused:
        Session(USER, PASSWORD + "x", host=HOST)
    assert refused.value.code is ResultCode.LOGIN
    assert "refused the login" in refused.value.failure
    assert PASSWORD not in str(refused.value)


@pytest.mark.parametrize("call, expected", [
    (lambda: tandrel.set_service_host(""), ResultCode.INVALID_ARGUMENT),
    (lambda: tandrel.set_service_host("localhost:99999"), ResultCode.INVALID_ARGUMENT),
    (lambda: tandrel.set_proxy("ftp://proxy:21"), ResultCode.INVALID_ARGUMENT),
])
def test_bad_settings_change_nothing(call, expected: ResultCode) -> None:
    with pytest.raises(TandrelError) as refused:
        call()
    assert refused.value.code is expected
    with Session(USER, PASSWORD) as s:  # the host set before still holds
        assert s.pending().startswith("<")


def test_settings_take_effect() -> None:
    tandrel.set_proxy("")
    tandrel.set_timeouts(5, 60)
    tandrel.set_service_host("localhost:444")  # nothing listens there
    try:
        with pytest.raises(TandrelError) as refused:
            Session(USER, PASSWORD)
        assert refused.value.code is ResultCode.CONNECT
        assert "444" in refused.value.failure
    finally:
        tandrel.set_service_host(HOST)
        tandrel.set_proxy(None)


def test_one_session_serves_threads_one_at_a_time(session: Session) -> None:
    answers: List[str] = []
    def fetch() -> None:
        answers.append(session.pending())
    threads = [threading.Thread(target=fetch) for _ in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert len(answers) == 4 and all(a.startswith("<pending>") for a in answers)


# Loads the library the way the case says, in a process of its own, and
# prints the file it mapped or the error it raised.
_PROBE = """
import sys, tandrel
try:
    tandrel.{how}
except tandrel.LibraryNotFoundError as error:
    sys.exit(f"LibraryNotFoundError: {{error}}")
maps = [line.split(None, 5) for line in open("/proc/self/maps")]
print(" ".join(sorted({{m[5].strip() for m in maps if len(m) == 6 and "Tandrel" in m[5]}})))
"""

# The library of this run: in the package's folder when a wheel was
# installed, else where the build was installed (days.sh names it).
LIBRARY_FILE = os.environ.get("TANDREL_TEST_LIBRARY_FILE", "")
NOWHERE = "/nowhere/libTandrel.so"
JUNK = b"not a shared library, but long enough to be read as one\n" * 4


def _package_copy(tmp_path: Path, packaged) -> Path:
    """A copy of the package under test, with or without a library of its own."""
    if not LIBRARY_FILE:
        pytest.fail("TANDREL_TEST_LIBRARY_FILE names no library")
    pkg = tmp_path / "tandrel"
    pkg.mkdir()
    for source in Path(tandrel.__file__).parent.glob("*.py"):
        (pkg / source.name).write_bytes(source.read_bytes())
    if packaged == "library":
        (pkg / "libTandrel.so.1").write_bytes(Path(LIBRARY_FILE).read_bytes())
    elif packaged == "junk":
        (pkg / "libTandrel.so.1").write_bytes(JUNK)
    return pkg


def _run_from_copy(tmp_path: Path, code: str, env: dict) -> subprocess.CompletedProcess:
    """Runs code in a Python of its own that imports the copy in tmp_path,
    with no LD_LIBRARY_PATH and no TANDREL_LIBRARY but what env gives."""
    environment = {k: v for k, v in os.environ.items() if k not in ("TANDREL_LIBRARY", "LD_LIBRARY_PATH")}
    environment.update(env)
    environment["PYTHONPATH"] = str(tmp_path)
    return subprocess.run([sys.executable, "-c", code], env=environment, capture_output=True, text=True)


@pytest.mark.parametrize("packaged, how, env, expected", [
    # Nothing in the package's folder: TANDREL_LIBRARY, else the system's
    # search (LD_LIBRARY_PATH is taken away, so that finds nothing).
    (None, f"load_library({NOWHERE!r})", {}, f"error: through the path given; tried: {NOWHERE} ("),
    (None, "load_library()", {"TANDREL_LIBRARY": NOWHERE},
     f"error: through the package's folder and TANDREL_LIBRARY; tried: {{pkg}}/libTandrel.so.1 (not there); "
     f"{NOWHERE} ("),
    (None, "load_library()", {},
     "error: through the package's folder and the system's search; tried: {pkg}/libTandrel.so.1 (not there); "
     "libTandrel.so.1 ("),
    (None, "load_library('libc.so.6')", {}, "error: through the path given; tried: libc.so.6 (not libTandrel, or too old: "),
    (None, "load_library()", {"TANDREL_LIBRARY": "{library}"}, "loaded {library}"),
    # The package's own library comes first, whatever TANDREL_LIBRARY says...
    ("library", "load_library()", {"TANDREL_LIBRARY": NOWHERE}, "loaded {pkg}/libTandrel.so.1"),
    # ...but a path given wins over it.
    ("library", f"load_library({LIBRARY_FILE!r})", {}, "loaded {library}"),
    # One that does not load is named, and the search goes on.
    ("junk", "load_library()", {"TANDREL_LIBRARY": "{library}"}, "loaded {library}"),
    ("junk", "load_library()", {"TANDREL_LIBRARY": NOWHERE},
     "error: through the package's folder and TANDREL_LIBRARY; tried: {pkg}/libTandrel.so.1 "
     "({pkg}/libTandrel.so.1: invalid ELF header); /nowhere/libTandrel.so ("),
])
def test_the_library_is_looked_for_in_order(tmp_path: Path, packaged, how: str, env: dict,
                                            expected: str) -> None:
    pkg = _package_copy(tmp_path, packaged)
    names = {"pkg": str(pkg), "library": os.path.realpath(LIBRARY_FILE)}
    run = _run_from_copy(tmp_path, _PROBE.format(how=how),
                         {k: v.format(**names) for k, v in env.items()})
    expected = expected.format(**names)
    if expected.startswith("error: "):
        prefix = "LibraryNotFoundError: libTandrel could not be loaded " + expected[len("error: "):]
        assert run.returncode == 1 and run.stdout == ""
        assert run.stderr.startswith(prefix), run.stderr
    else:
        assert (run.returncode, run.stdout, run.stderr) == (0, expected[len("loaded "):] + "\n", "")


@pytest.mark.parametrize("packaged, folders", [("library", ["{pkg}"]), (None, [])])
def test_the_package_folder_joins_the_dll_search_where_it_has_the_library(
        tmp_path: Path, packaged, folders: list) -> None:
    """What Windows does with the package's folder, seen through a stand-in
    for os.add_dll_directory (which only Windows has): added once, before
    the library beside the package is loaded, and only when it is there."""
    pkg = _package_copy(tmp_path, packaged)
    code = """
import os
added = []
os.add_dll_directory = lambda folder: added.append(folder) or object()
import tandrel
tandrel.load_library()
tandrel.load_library()
print(added)
"""
    run = _run_from_copy(tmp_path, code, {"TANDREL_LIBRARY": os.path.realpath(LIBRARY_FILE)})
    assert (run.returncode, run.stderr) == (0, "")
    assert run.stdout == repr([f.format(pkg=pkg) for f in folders]) + "\n"


def test_this_run_uses_the_library_it_should(session: Session) -> None:
    """The package under test mapped exactly the library this run is meant to
    test (the wheel's own, when a wheel was installed), and no other."""
    assert LIBRARY_FILE, "TANDREL_TEST_LIBRARY_FILE names no library"
    maps = [line.split(None, 5) for line in Path("/proc/self/maps").read_text().splitlines()]
    mapped = {m[5] for m in maps if len(m) == 6 and "Tandrel" in m[5]}
    assert mapped == {os.path.realpath(LIBRARY_FILE)}


def test_progress_follows_the_large_catalogue(session: Session) -> None:
    reports: List[tuple] = []
    session.progress = lambda received, expected: reports.append((received, expected))
    assert len(session.dictionary("bio").encode("utf-8")) == CATALOGUE_BYTES
    received = [r for r, _ in reports]
    assert received == sorted(received) and received[-1] == CATALOGUE_BYTES
    assert reports[-1][1] in (CATALOGUE_BYTES, -1)
    heard = len(reports)
    session.progress = None
    session.pending()
    assert len(reports) == heard, "a removed handler hears nothing more"


class Stop(Exception):
    pass


def _raise(received: int, expected: int) -> None:
    raise Stop(f"{received} of {expected}")


@pytest.mark.parametrize("handler, raised", [(lambda received, expected: True, CallCancelledError),
                                             (_raise, Stop)])
def test_progress_stops_the_call(handler, raised: type) -> None:
    with Session(USER, PASSWORD, progress=handler) as s:
        with pytest.raises(raised) as stopped:
            s.dictionary("bio")
        if raised is CallCancelledError:
            assert stopped.value.code is ResultCode.ABORTED
            assert stopped.value.failure == "the caller's progress handler stopped the call"
        else:
            assert re.fullmatch(r"\d+ of (-1|\d+)", str(stopped.value))
        s.progress = None
        s.reconnect()
        assert s.pending().startswith("<pending>")


def test_cancel_from_another_thread_stops_the_fetch(session: Session) -> None:
    outcome: List[BaseException] = []
    def fetch() -> None:
        try:
            session.dictionary("bio")
        except TandrelError as error:
            outcome.append(error)
    fetcher = threading.Thread(target=fetch)
    fetcher.start()
    # The fetcher holds the session while it waits: cancel() must get through
    # regardless. Cancels before its call began change nothing, so keep
    # cancelling until it ends.
    while fetcher.is_alive():
        session.cancel()
        time.sleep(0.01)
    fetcher.join()
    assert len(outcome) == 1 and isinstance(outcome[0], CallCancelledError)
    assert outcome[0].code is ResultCode.ABORTED
    assert outcome[0].failure == "the caller cancelled the call (cancelCall)"
    session.reconnect()
    assert session.pending().startswith("<pending>")
    session.cancel()  # no call in progress: nothing happens
    assert session.pending().startswith("<pending>")


def test_cancel_after_close_does_nothing() -> None:
    s = Session(USER, PASSWORD)
    s.close()
    s.cancel()
    assert s.closed


def _use_in_child(session: Session, report) -> None:
    try:
        session.pending()
        report.send((0, ""))
    except TandrelError as error:
        report.send((int(error.code), error.failure))
    session.close()


def test_a_forked_child_leaves_the_session_alone() -> None:
    # What multiprocessing does by default on Linux: the child gets a copy of
    # the open session, and must neither use nor end the parent's.
    fork = multiprocessing.get_context("fork")
    with Session(USER, PASSWORD, host=HOST, pool=True) as s:
        assert s.pending().startswith("<")
        receiver, sender = fork.Pipe(duplex=False)
        child = fork.Process(target=_use_in_child, args=(s, sender))
        child.start()
        try:
            child.join(60)
            assert child.exitcode == 0, "the child did not end by itself"
        finally:
            if child.exitcode is None:
                child.kill()  # one that waits on its parent's thread never ends
                child.join()
        assert receiver.poll(10)
        assert receiver.recv() == (
            ResultCode.COMMUNICATION,
            "the session belongs to another process (it was opened before this process was "
            "forked from that one); nothing was sent: log in within this process")
        # Still logged in on the service, on the same connection.
        assert s.pending().startswith("<")
        assert s.next_order()
    assert s.closed


def test_log_lines_reach_the_handler() -> None:
    lines: List[tuple] = []
    lock = threading.Lock()
    def keep(level: LogLevel, line: str) -> None:
        with lock:
            lines.append((level, line))
    tandrel.set_log_handler(keep)
    try:
        with Session(USER, PASSWORD) as s:
            s.free_orders(3)
            s.pending()
    finally:
        tandrel.set_log_handler(tandrel.log_to_logging)
    with Session(USER, PASSWORD) as s:
        s.free_orders(2)  # logging's again: the handler hears nothing more
    assert (LogLevel.STDOUT, "Try to get 3 foldernos") in lines
    assert not any("Try to get 2" in line for _, line in lines)
    debug = [line for level, line in lines if level is LogLevel.DEBUG]
    assert any(re.fullmatch(r"GET /plugins/index\.php\?act=pending -> 200, \d+ bytes out, \d+ bytes in, "
                            r"\d+ ms, localhost:443, open connection", line) for line in debug), debug
    assert all(PASSWORD not in line for _, line in lines)


@pytest.mark.parametrize("handler, error, message", [
    ("not callable", TypeError, "the log handler must be callable or None, not str"),
])
def test_a_bad_log_handler_is_refused(handler, error: type, message: str) -> None:
    with pytest.raises(error, match=message):
        tandrel.set_log_handler(handler)


def test_a_bad_progress_handler_is_refused(session: Session) -> None:
    with pytest.raises(TypeError, match="progress must be callable or None, not int"):
        session.progress = 5
    assert session.progress is None and session.pending().startswith("<pending>")


def test_the_library_names_its_version() -> None:
    version = tandrel.library_version()
    assert version.startswith("1.1.0 (") and version.endswith(")")
    assert version.split(" ")[0] == tandrel.__version__


def test_a_failing_log_handler_loses_no_call(monkeypatch: pytest.MonkeyPatch) -> None:
    reported: List[str] = []
    monkeypatch.setattr(sys, "unraisablehook", lambda raised: reported.append(str(raised.exc_value)))
    lines: List[str] = []
    def fail_on_debug(level: LogLevel, line: str) -> None:
        if level is LogLevel.DEBUG:
            raise RuntimeError("the window is gone")
        lines.append(line)
    tandrel.set_log_handler(fail_on_debug)
    try:
        with Session(USER, PASSWORD) as s:
            assert s.pending().startswith("<pending>")
            s.free_orders(4)
    finally:
        tandrel.set_log_handler(tandrel.log_to_logging)
    assert "Try to get 4 foldernos" in lines, "lines after a failed one still arrive"
    assert reported and set(reported) == {"the window is gone"}
