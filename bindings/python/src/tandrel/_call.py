# SPDX-License-Identifier: Apache-2.0
# SPDX-FileCopyrightText: The libTandrel authors
"""One library call as Python sees it: stoppable by whatever exception
arrives while it runs.

Python runs signal handlers (Ctrl-C's ``KeyboardInterrupt`` first of all) on
the main thread only, and only between bytecodes: while the main thread sits
inside a C function, a Ctrl-C waits for the function to return, however long
that takes. So a call made on the main thread runs on a helper thread, and
the main thread waits for it in a wait that a signal interrupts. Whatever is
raised meanwhile stops the call (``cancelCall``), and is raised once the
library has let go of the session. The progress handler still runs on the
main thread: the helper hands each report over and waits for the verdict.

Calls on other threads run in place: no signal reaches them, and an
exception from their progress handler stops the call through the handler's
return value.
"""

from __future__ import annotations

import signal
import threading
from typing import Any, Callable, List, Optional, Tuple

__all__ = ["Call", "needs_helper", "run_on_helper"]

# How often a waiting main thread wakes up to let Python run the handlers of
# signals that could not interrupt its wait (on Windows none can; elsewhere
# one that the kernel gave to another thread), and how often a stop is
# repeated until the call has ended (a stop that comes just before the call
# enters the library finds nothing to stop).
_WAKE_SECONDS = 0.1
_RESTOP_SECONDS = 0.05

# Signals for the main thread: the helper blocks them, so that the kernel
# gives them to a thread whose wait they interrupt.
_ASYNC_SIGNALS = {getattr(signal, name) for name in (
    "SIGINT", "SIGTERM", "SIGHUP", "SIGQUIT", "SIGALRM", "SIGUSR1", "SIGUSR2", "SIGCHLD",
    "SIGWINCH") if hasattr(signal, name)}


class Call:
    """One call of a session: what stopping it needs to know.

    ``cancelled`` and ``running`` change under the session's handle lock;
    ``error`` is what the call raises instead of its result code (the
    progress handler's exception, or the one that interrupted the wait).
    """

    __slots__ = ("cancelled", "running", "error", "relay")

    def __init__(self) -> None:
        self.cancelled = False
        self.running = False
        self.error: Optional[BaseException] = None
        self.relay: Optional[Relay] = None


class Relay:
    """Between the helper thread that makes the call and the main thread
    that waits for it: the call's end, and the progress reports the main
    thread answers."""

    def __init__(self) -> None:
        self._condition = threading.Condition()
        self._asked: Optional[Tuple[int, int]] = None
        self._answer: Optional[int] = None
        self._stopping = False
        self.done = False
        self.caller = threading.get_ident()

    # The helper's side.
    def ask(self, received: int, expected: int) -> int:
        """A progress report, answered by the main thread: 1 stops the call."""
        with self._condition:
            if self._stopping:
                return 1
            self._asked, self._answer = (received, expected), None
            self._condition.notify_all()
            while self._answer is None and not self._stopping:
                self._condition.wait()
            return 1 if self._stopping else int(self._answer or 0)

    def finish(self) -> None:
        with self._condition:
            self.done = True
            self._condition.notify_all()

    # The main thread's side.
    def stopping(self) -> None:
        """From now on every report stops the call, a waiting one included."""
        with self._condition:
            self._stopping = True
            self._condition.notify_all()

    def next_report(self) -> Optional[Tuple[int, int]]:
        """Waits for a report or the call's end (None); a signal's handler may
        raise meanwhile."""
        with self._condition:
            while not self.done and self._asked is None:
                self._condition.wait(_WAKE_SECONDS)
            asked, self._asked = self._asked, None
            return asked

    def answer(self, stop: bool) -> None:
        with self._condition:
            self._answer = 1 if stop else 0
            self._condition.notify_all()

    def wait_until_done(self, restop: Callable[[], None]) -> None:
        with self._condition:
            while not self.done:
                self._condition.wait(_RESTOP_SECONDS)
                if not self.done:
                    restop()


def needs_helper() -> bool:
    """Whether a call made now must run on a helper thread: on the main
    thread, where signals are handled."""
    return threading.current_thread() is threading.main_thread()


def _block_signals() -> None:
    if hasattr(signal, "pthread_sigmask"):
        signal.pthread_sigmask(signal.SIG_BLOCK, _ASYNC_SIGNALS)


def run_on_helper(call: Call, invoke: Callable[[], Any], stop: Callable[[], None],
                  progress: Optional[Callable[[int, int], Any]]) -> Any:
    """Runs ``invoke()`` on a helper thread while this thread waits, answers
    its progress reports with ``progress`` and, when anything is raised here
    meanwhile (the handler's exception, a signal handler's), keeps it in
    ``call.error`` and stops the call with ``stop()`` until it has ended.
    Returns what ``invoke`` returned; an exception of ``invoke`` itself
    passes on."""
    relay = Relay()
    outcome: List[Tuple[bool, Any]] = []

    def helper() -> None:
        try:
            _block_signals()
            outcome.append((True, invoke()))
        except BaseException as error:  # noqa: B902 (handed to the waiting thread)
            outcome.append((False, error))
        finally:
            relay.finish()

    call.relay = relay
    thread = threading.Thread(target=helper, name="tandrel call", daemon=True)
    try:
        # Inside the try: a Ctrl-C may come while start() waits for the
        # interpreter lock, which the helper holds until the call enters
        # the library.
        thread.start()
        while True:
            asked = relay.next_report()
            if asked is None:
                break
            try:
                verdict = bool(progress(*asked)) if progress is not None else False
            except BaseException as error:
                call.error = error
                verdict = True
            relay.answer(verdict)
    except BaseException as error:
        if thread.ident is None:  # no helper, no call
            raise
        call.error = error
        relay.stopping()
        stop()
        _wait_regardless(relay, stop)
    finally:
        call.relay = None
    # The helper put its outcome before it said it was done: no join, which
    # a late Ctrl-C could interrupt and lose the outcome to.
    succeeded, value = outcome[0]
    if not succeeded:
        raise value
    return value


def _wait_regardless(relay: Relay, stop: Callable[[], None]) -> None:
    """Waits for a stopped call to end (within about a tenth of a second);
    a second Ctrl-C meanwhile repeats the stop, as the first is still being
    raised."""
    while True:
        try:
            relay.wait_until_done(stop)
            return
        except BaseException:
            stop()
