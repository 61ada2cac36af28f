"""A laboratory's working day through the Python package, against the
substitute service that tests/bindings/days.sh starts in a private network
namespace: it passes the account, the host and the size of the service's
large "bio" catalogue in TANDREL_TEST_* variables."""

from __future__ import annotations

import os
import re
import subprocess
import sys
import threading
from pathlib import Path
from typing import Iterator, List

import pytest

import tandrel
from tandrel import ResultCode, Session, TandrelError

USER = os.environ.get("TANDREL_TEST_USER", "")
PASSWORD = os.environ.get("TANDREL_TEST_PASSWORD", "")
HOST = os.environ.get("TANDREL_TEST_HOST", "")
CATALOGUE_BYTES = int(os.environ.get("TANDREL_TEST_CATALOGUE_BYTES", "0"))
PATIENT = "Zoë Łukasiewicz-Müller 李"

pytestmark = pytest.mark.skipif(not HOST, reason="needs the service that tests/bindings/days.sh starts")


def order(number: str, action: str, *tests: str) -> str:
    lines = ['<?xml version="1.0" encoding="UTF-8"?>', "<request>",
             f'  <order orderno="{number}" action="{action}">',
             f'    <patient id="P-7" name="{PATIENT}" birthdate="1961-02-03" sex="F"/>']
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
        assert s.send_client_info("2026.12", "2026-12-16 08:00") is None

        path = s.report(number, folder)
        assert path == folder / f"report#{number}.pdf"
        assert path.read_bytes().startswith(b"%PDF")
        paths = s.all_reports(number, str(folder) + "/")
        assert paths and all(p.parent == folder and p.read_bytes().startswith(b"%PDF") for p in paths)
        assert sorted(folder.iterdir()) == sorted([path] + paths)

        assert "deleted" in s.delete_order(number)
        with pytest.raises(TandrelError) as refused:
            s.results(number)
        assert refused.value.code is ResultCode.COMMUNICATION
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


@pytest.mark.parametrize("how, env, expected", [
    ("load_library('/nowhere/libTandrel.so')", {}, "through the path given; tried: /nowhere/libTandrel.so ("),
    ("load_library()", {"TANDREL_LIBRARY": "/nowhere/lib.so"}, "through TANDREL_LIBRARY; tried: /nowhere/lib.so ("),
    ("load_library()", {"LD_LIBRARY_PATH": ""}, "through the system's search; tried: libTandrel.so.1 ("),
    ("load_library('libc.so.6')", {}, "through the path given; tried: libc.so.6 (not libTandrel, or too old: "),
])
def test_a_missing_library_names_what_was_tried(how: str, env: dict, expected: str) -> None:
    environment = {k: v for k, v in os.environ.items() if k != "TANDREL_LIBRARY"}
    environment.update(env)
    run = subprocess.run([sys.executable, "-c", f"import tandrel; tandrel.{how}"], env=environment,
                         capture_output=True, text=True)
    assert run.returncode == 1
    assert f"tandrel._native.LibraryNotFoundError: libTandrel could not be loaded {expected}" in run.stderr
