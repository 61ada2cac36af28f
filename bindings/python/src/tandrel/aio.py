# SPDX-License-Identifier: Apache-2.0
# SPDX-FileCopyrightText: The libTandrel authors
"""The session for :mod:`asyncio`: :class:`tandrel.Session` with every call
awaited.

>>> async with tandrel.aio.Session("lab01", "secret", host="lab.example.org") as s:
...     pending = await s.pending()

Each call runs in the event loop's default executor (a thread), so the loop
goes on serving other tasks meanwhile; calls on one session still take turns.
Cancelling the awaiting task (``task.cancel()``, ``asyncio.wait_for``,
``asyncio.timeout``) stops the call in the library within about a tenth of
a second, a call still waiting for its turn included, and raises
:class:`asyncio.CancelledError` once the library has let go of the session;
the session's next call logs in again first if the stop closed the
connection. Failures raise the exceptions of :mod:`tandrel`.
"""

from __future__ import annotations

import asyncio
import threading
from pathlib import Path
from types import TracebackType
from typing import Any, Callable, List, Optional, Type, TypeVar

from . import _call, _session
from ._session import Moment, PathLike, Progress

__all__ = ["Session"]

T = TypeVar("T")

# How often a stop is repeated while the call has not ended.
_RESTOP_SECONDS = 0.05


class Session:
    """A session with the laboratory service, for :mod:`asyncio`.

    ``Session(user, password, host=None, pool=False, progress=None)`` takes
    the arguments of :class:`tandrel.Session` and logs in when opened:
    ``async with`` (or ``await s.open()``, then ``await s.close()``). Its
    methods are those of :class:`tandrel.Session`, each a coroutine.

    The progress handler runs on the executor's thread that makes the call,
    not on the event loop's: to reach the loop it uses
    ``loop.call_soon_threadsafe``. Cancelling the task is the way to stop a
    call; :meth:`cancel` stops the call in progress from anywhere.
    """

    def __init__(self, user: str, password: str, *, host: Optional[str] = None,
                 pool: bool = False, progress: Optional[Progress] = None) -> None:
        self._login = lambda: _session.Session(user, password, host=host, pool=pool,
                                               progress=progress)
        self._session: Optional[_session.Session] = None

    async def open(self) -> "Session":
        """Logs in (in a thread). Cancelled, it raises at once; the login
        then goes on unseen and is logged out when it ends."""
        if self._session is not None:
            return self
        loop = asyncio.get_running_loop()
        future = loop.run_in_executor(None, self._login)
        try:
            self._session = await asyncio.shield(future)
        except asyncio.CancelledError:
            future.add_done_callback(_close_unseen)
            raise
        return self

    async def close(self) -> None:
        """Logs out (in a thread). Closing again does nothing."""
        if self._session is not None:
            await asyncio.get_running_loop().run_in_executor(None, self._session.close)

    async def __aenter__(self) -> "Session":
        return await self.open()

    async def __aexit__(self, kind: Optional[Type[BaseException]], value: Optional[BaseException],
                        traceback: Optional[TracebackType]) -> None:
        await self.close()

    @property
    def sync(self) -> _session.Session:
        """The :class:`tandrel.Session` underneath, once opened."""
        if self._session is None:
            raise RuntimeError("the session is not open yet: use 'async with' or 'await open()'")
        return self._session

    @property
    def closed(self) -> bool:
        """Whether the session has been closed (or never opened)."""
        return self._session is None or self._session.closed

    @property
    def progress(self) -> Optional[Progress]:
        """As :attr:`tandrel.Session.progress`, called on the call's thread."""
        return self.sync.progress

    @progress.setter
    def progress(self, handler: Optional[Progress]) -> None:
        self.sync.progress = handler

    def cancel(self) -> None:
        """Stops the call in progress, from any thread or task; prefer
        cancelling the task that awaits it."""
        self.sync.cancel()

    async def _do(self, work: Callable[[_session.Session], T]) -> T:
        """Runs ``work(session)`` in the executor; a cancelled task stops
        exactly this call (running or still waiting for its turn) and
        waits until the library has let go of the session."""
        session = self.sync
        call = _call.Call()

        def in_thread() -> T:
            _session._bind_call(call)
            try:
                return work(session)
            finally:
                _session._bind_call(None)

        future = asyncio.get_running_loop().run_in_executor(None, in_thread)
        try:
            return await asyncio.shield(future)
        except asyncio.CancelledError:
            while not future.done():
                session._stop(call)
                try:
                    await asyncio.wait({future}, timeout=_RESTOP_SECONDS)
                except asyncio.CancelledError:
                    pass  # cancelled again: the first one is being raised
            if not future.cancelled():
                future.exception()  # looked at: its outcome gives way to the cancel
            raise

    async def dictionary(self, name: str) -> str:
        """See :meth:`tandrel.Session.dictionary`."""
        return await self._do(lambda s: s.dictionary(name))

    async def dictionary_bytes(self, name: str) -> bytes:
        """See :meth:`tandrel.Session.dictionary_bytes`."""
        return await self._do(lambda s: s.dictionary_bytes(name))

    async def dictionary_consumables(self) -> str:
        """See :meth:`tandrel.Session.dictionary_consumables`."""
        return await self._do(lambda s: s.dictionary_consumables())

    async def dictionary_consumables_bytes(self) -> bytes:
        """See :meth:`tandrel.Session.dictionary_consumables_bytes`."""
        return await self._do(lambda s: s.dictionary_consumables_bytes())

    async def free_orders(self, count: int) -> str:
        """See :meth:`tandrel.Session.free_orders`."""
        return await self._do(lambda s: s.free_orders(count))

    async def free_orders_bytes(self, count: int) -> bytes:
        """See :meth:`tandrel.Session.free_orders_bytes`."""
        return await self._do(lambda s: s.free_orders_bytes(count))

    async def create_order(self, order: str) -> str:
        """See :meth:`tandrel.Session.create_order`."""
        return await self._do(lambda s: s.create_order(order))

    async def create_order_bytes(self, order: str) -> bytes:
        """See :meth:`tandrel.Session.create_order_bytes`."""
        return await self._do(lambda s: s.create_order_bytes(order))

    async def create_order_consumables(self, document: str) -> str:
        """See :meth:`tandrel.Session.create_order_consumables`."""
        return await self._do(lambda s: s.create_order_consumables(document))

    async def create_order_consumables_bytes(self, document: str) -> bytes:
        """See :meth:`tandrel.Session.create_order_consumables_bytes`."""
        return await self._do(lambda s: s.create_order_consumables_bytes(document))

    async def edit_order(self, order: str) -> str:
        """See :meth:`tandrel.Session.edit_order`."""
        return await self._do(lambda s: s.edit_order(order))

    async def edit_order_bytes(self, order: str) -> bytes:
        """See :meth:`tandrel.Session.edit_order_bytes`."""
        return await self._do(lambda s: s.edit_order_bytes(order))

    async def delete_order(self, number: str) -> str:
        """See :meth:`tandrel.Session.delete_order`."""
        return await self._do(lambda s: s.delete_order(number))

    async def delete_order_bytes(self, number: str) -> bytes:
        """See :meth:`tandrel.Session.delete_order_bytes`."""
        return await self._do(lambda s: s.delete_order_bytes(number))

    async def results(self, number: str) -> str:
        """See :meth:`tandrel.Session.results`."""
        return await self._do(lambda s: s.results(number))

    async def results_bytes(self, number: str) -> bytes:
        """See :meth:`tandrel.Session.results_bytes`."""
        return await self._do(lambda s: s.results_bytes(number))

    async def pending(self) -> str:
        """See :meth:`tandrel.Session.pending`."""
        return await self._do(lambda s: s.pending())

    async def pending_bytes(self) -> bytes:
        """See :meth:`tandrel.Session.pending_bytes`."""
        return await self._do(lambda s: s.pending_bytes())

    async def orders(self, start: Moment, end: Moment) -> str:
        """See :meth:`tandrel.Session.orders`."""
        return await self._do(lambda s: s.orders(start, end))

    async def orders_bytes(self, start: Moment, end: Moment) -> bytes:
        """See :meth:`tandrel.Session.orders_bytes`."""
        return await self._do(lambda s: s.orders_bytes(start, end))

    async def next_order(self) -> str:
        """See :meth:`tandrel.Session.next_order`."""
        return await self._do(lambda s: s.next_order())

    async def next_order_bytes(self) -> bytes:
        """See :meth:`tandrel.Session.next_order_bytes`."""
        return await self._do(lambda s: s.next_order_bytes())

    async def report(self, report_id: str, folder: PathLike) -> Path:
        """See :meth:`tandrel.Session.report`."""
        return await self._do(lambda s: s.report(report_id, folder))

    async def all_reports(self, report_id: str, folder: PathLike) -> List[Path]:
        """See :meth:`tandrel.Session.all_reports`."""
        return await self._do(lambda s: s.all_reports(report_id, folder))

    async def send_client_info(self, db_version: str, update_time: str) -> None:
        """See :meth:`tandrel.Session.send_client_info`."""
        await self._do(lambda s: s.send_client_info(db_version, update_time))

    async def reconnect(self) -> None:
        """See :meth:`tandrel.Session.reconnect`."""
        await self._do(lambda s: s.reconnect())


def _close_unseen(future: "asyncio.Future[Any]") -> None:
    """Logs out a session whose opening was cancelled, once it is open."""
    if not future.cancelled() and future.exception() is None:
        # Not on the loop's thread: a logout waits for the service.
        threading.Thread(target=future.result().close, name="tandrel logout", daemon=True).start()
