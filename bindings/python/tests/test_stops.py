# SPDX-License-Identifier: Apache-2.0
# SPDX-FileCopyrightText: The libTandrel authors
"""Stopping a call the way Python programs do: a Ctrl-C, or any exception a
signal handler raises, while the call waits for an answer that the relay
holds back (conftest.py). The call must end with that exception long before
its time limits, the library must have closed the connection, and the
session must serve its next call without a reconnect by hand."""

from __future__ import annotations

import os
import signal
import socket
import threading
import time
from typing import List

import pytest

import tandrel
from tandrel import CallCancelledError, ResultCode, Session

USER = os.environ.get("TANDREL_TEST_USER", "")
PASSWORD = os.environ.get("TANDREL_TEST_PASSWORD", "")

# Far below the relay fixture's 30 s stall limit, far above a stop's 0.1 s.
PROMPTLY = 8.0


class Deadline(Exception):
    pass


def _raise_deadline(signum, frame) -> None:
    raise Deadline(f"signal {signum}")


def _signal_when(event: threading.Event, signum: int) -> threading.Thread:
    """Sends the process ``signum`` once ``event`` is set, as a terminal's
    Ctrl-C does: to the process, not to one of its threads."""
    def send() -> None:
        if event.wait(PROMPTLY):
            os.kill(os.getpid(), signum)
    thread = threading.Thread(target=send, daemon=True)
    thread.start()
    return thread


@pytest.mark.parametrize("signum, handler, raised", [
    (signal.SIGINT, signal.default_int_handler, KeyboardInterrupt),
    (signal.SIGUSR1, _raise_deadline, Deadline),
])
@pytest.mark.parametrize("with_progress", [False, True])
def test_an_exception_from_a_signal_stops_the_call(relay, signum: int, handler, raised: type,
                                                  with_progress: bool) -> None:
    heard: List[int] = []
    previous = signal.signal(signum, handler)
    try:
        with Session(USER, PASSWORD, host=f"localhost:{relay.port}") as s:
            if with_progress:
                s.progress = lambda received, expected: heard.append(received)
            relay.hold.set()
            sender = _signal_when(relay.request_held, signum)
            start = time.monotonic()
            with pytest.raises(raised):
                s.pending()
            took = time.monotonic() - start
            sender.join()
            assert took < PROMPTLY, f"the call ended after {took:.1f} s, not when stopped"
            assert relay.dropped.wait(PROMPTLY), "the library kept the connection of the stopped call"
            relay.hold.clear()
            # No reconnect by hand: the session logs in again by itself.
            assert s.pending().startswith("<pending>")
            assert s.pending().startswith("<pending>")
    finally:
        signal.signal(signum, previous)
    assert not with_progress or heard, "the progress handler heard the answers that came"


def test_a_ctrl_c_during_the_login_comes_at_once() -> None:
    """A service that takes the connection and never answers: the login
    would wait for the connect limit, a Ctrl-C does not."""
    if not os.environ.get("TANDREL_TEST_HOST"):
        pytest.skip("needs the service that tests/bindings/days.sh starts")
    silent = socket.create_server(("127.0.0.1", 0))
    accepted = threading.Event()
    held: List[socket.socket] = []

    def take() -> None:
        held.append(silent.accept()[0])
        accepted.set()
    threading.Thread(target=take, daemon=True).start()
    tandrel.set_timeouts(60, 60)
    try:
        sender = _signal_when(accepted, signal.SIGINT)
        start = time.monotonic()
        with pytest.raises(KeyboardInterrupt):
            Session(USER, PASSWORD, host=f"localhost:{silent.getsockname()[1]}")
        assert time.monotonic() - start < PROMPTLY
        sender.join()
    finally:
        tandrel.set_timeouts(30, 300)
        silent.close()
        for s in held:
            s.close()


def test_cancel_from_another_thread_and_the_next_call_logs_in_again(relay) -> None:
    with Session(USER, PASSWORD, host=f"localhost:{relay.port}") as s:
        relay.hold.set()

        def cancel_when_sent() -> None:
            if relay.request_held.wait(PROMPTLY):
                s.cancel()
        threading.Thread(target=cancel_when_sent, daemon=True).start()
        with pytest.raises(CallCancelledError) as stopped:
            s.pending()
        assert stopped.value.code is ResultCode.ABORTED and stopped.value.status == 0
        assert stopped.value.failure == "the caller cancelled the call (cancelCall)"
        assert relay.dropped.wait(PROMPTLY)
        relay.hold.clear()
        assert s.pending().startswith("<pending>")


def test_a_true_progress_return_cancels_and_the_next_call_logs_in_again() -> None:
    if not os.environ.get("TANDREL_TEST_HOST"):
        pytest.skip("needs the service that tests/bindings/days.sh starts")
    with Session(USER, PASSWORD, progress=lambda received, expected: True) as s:
        with pytest.raises(CallCancelledError) as stopped:
            s.dictionary("bio")
        assert stopped.value.failure == "the caller's progress handler stopped the call"
        s.progress = None
        assert s.pending().startswith("<pending>")


@pytest.mark.parametrize("raised", [KeyboardInterrupt, RuntimeError])
def test_an_exception_of_the_progress_handler_stops_the_call(raised: type) -> None:
    if not os.environ.get("TANDREL_TEST_HOST"):
        pytest.skip("needs the service that tests/bindings/days.sh starts")
    threads: List[threading.Thread] = []

    def handler(received: int, expected: int) -> None:
        threads.append(threading.current_thread())
        raise raised("enough")
    with Session(USER, PASSWORD, progress=handler) as s:
        with pytest.raises(raised, match="enough"):
            s.dictionary("bio")
        assert threads == [threading.main_thread()], "the handler runs on the calling thread, once"
        s.progress = None
        assert s.pending().startswith("<pending>")
