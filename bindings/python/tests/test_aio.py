# SPDX-License-Identifier: Apache-2.0
# SPDX-FileCopyrightText: The libTandrel authors
"""tandrel.aio against the substitute service: calls awaited while the event
loop serves on, failures as in tandrel, and a cancelled task (wait_for)
that really stops its call, whether it runs or still waits for its turn."""

from __future__ import annotations

import asyncio
import os
import time

import pytest

import tandrel
import tandrel.aio
from tandrel import LoginRefusedError, RequestRefusedError

USER = os.environ.get("TANDREL_TEST_USER", "")
PASSWORD = os.environ.get("TANDREL_TEST_PASSWORD", "")
HOST = os.environ.get("TANDREL_TEST_HOST", "")
CATALOGUE_BYTES = int(os.environ.get("TANDREL_TEST_CATALOGUE_BYTES", "0"))

pytestmark = pytest.mark.skipif(not HOST, reason="needs the service that tests/bindings/days.sh starts")

PROMPTLY = 8.0


def test_calls_are_awaited_and_the_loop_serves_on() -> None:
    async def day() -> None:
        ticks = 0

        async def tick() -> None:
            nonlocal ticks
            while True:
                ticks += 1
                await asyncio.sleep(0.001)
        ticker = asyncio.create_task(tick())
        async with tandrel.aio.Session(USER, PASSWORD, host=HOST) as s:
            bio, pending, tests = await asyncio.gather(s.dictionary_bytes("bio"), s.pending(),
                                                       s.dictionary("tests"))
            assert len(bio) == CATALOGUE_BYTES and pending.startswith("<pending>")
            assert 'code="GLU"' in tests
            with pytest.raises(RequestRefusedError) as refused:
                await s.results("0000000000")
            assert refused.value.status == 404
        assert s.closed
        ticker.cancel()
        assert ticks > 1, "the loop stood still while the calls ran"
    asyncio.run(day())


def test_a_refused_login_raises_from_open() -> None:
    async def open_it() -> None:
        async with tandrel.aio.Session(USER, PASSWORD + "x", host=HOST):
            pass
    with pytest.raises(LoginRefusedError):
        asyncio.run(open_it())


def test_wait_for_stops_the_call_and_the_session_serves_on(relay) -> None:
    async def day() -> None:
        async with tandrel.aio.Session(USER, PASSWORD, host=f"localhost:{relay.port}") as s:
            relay.hold.set()
            start = time.monotonic()
            with pytest.raises(asyncio.TimeoutError):
                await asyncio.wait_for(s.pending(), 0.5)
            assert time.monotonic() - start < PROMPTLY
            assert relay.dropped.is_set(), "the call was left running in the library"
            relay.hold.clear()
            assert (await s.pending()).startswith("<pending>")
    asyncio.run(day())


def test_a_call_cancelled_while_waiting_its_turn_sends_nothing(relay) -> None:
    """A first call is held in the relay; a second one, an order, waits for
    its turn and is cancelled: the order must never reach the service."""
    async def day() -> None:
        async with tandrel.aio.Session(USER, PASSWORD, host=f"localhost:{relay.port}") as s:
            number = await s.next_order()
            relay.hold.set()
            first = asyncio.create_task(s.pending())
            await asyncio.get_running_loop().run_in_executor(None, relay.request_held.wait, PROMPTLY)
            second = asyncio.create_task(s.create_order(
                f'<request><order orderno="{number}" action="add"><test code="GLU"/></order></request>'))
            await asyncio.sleep(0.2)  # the second is waiting for its turn now
            second.cancel()
            relay.hold.clear()
            assert (await first).startswith("<pending>")
            with pytest.raises(asyncio.CancelledError):
                await second
            with pytest.raises(RequestRefusedError) as unknown:
                await s.results(number)
            assert unknown.value.status == 404, "the cancelled order reached the service"
    asyncio.run(day())
