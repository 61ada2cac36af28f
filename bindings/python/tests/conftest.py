# SPDX-License-Identifier: Apache-2.0
# SPDX-FileCopyrightText: The libTandrel authors
"""What the tests against the substitute service share: the account and the
host that tests/bindings/days.sh passes in TANDREL_TEST_* variables, and a
relay in front of the service that can hold its answers back, so that a
call is certain to be waiting when a test stops it."""

from __future__ import annotations

import os
import socket
import threading
from typing import Iterator, List

import pytest

import tandrel

HOST = os.environ.get("TANDREL_TEST_HOST", "")


@pytest.fixture(scope="session", autouse=True)
def process_host() -> None:
    """Sessions opened without a host of their own reach the service."""
    if HOST:
        tandrel.set_service_host(HOST)


class Relay:
    """Passes bytes between the library and the service on 127.0.0.1:443;
    while ``hold`` is set, the service's answers wait in the relay.
    ``request_held`` tells that a request went out while holding, and
    ``dropped`` that the library closed a connection while holding."""

    def __init__(self) -> None:
        self._listener = socket.create_server(("127.0.0.1", 0))
        self.port = self._listener.getsockname()[1]
        self.hold = threading.Event()
        self.request_held = threading.Event()
        self.dropped = threading.Event()
        self._sockets: List[socket.socket] = []
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self) -> None:
        while True:
            try:
                client, _ = self._listener.accept()
            except OSError:
                return
            service = socket.create_connection(("127.0.0.1", 443))
            self._sockets += [client, service]
            closed = threading.Event()
            threading.Thread(target=self._requests, args=(client, service, closed), daemon=True).start()
            threading.Thread(target=self._answers, args=(service, client, closed), daemon=True).start()

    def _requests(self, client: socket.socket, service: socket.socket, closed: threading.Event) -> None:
        while True:
            try:
                data = client.recv(65536)
            except OSError:
                data = b""
            if not data:
                closed.set()
                if self.hold.is_set():
                    self.dropped.set()
                _shut(service)
                return
            if self.hold.is_set():
                self.request_held.set()
            try:
                service.sendall(data)
            except OSError:
                return

    def _answers(self, service: socket.socket, client: socket.socket, closed: threading.Event) -> None:
        while True:
            try:
                data = service.recv(65536)
            except OSError:
                data = b""
            while self.hold.is_set() and not closed.is_set():
                closed.wait(0.01)
            if not data or closed.is_set():
                _shut(client)
                return
            try:
                client.sendall(data)
            except OSError:
                return

    def close(self) -> None:
        self.hold.clear()
        _shut(self._listener)  # wakes the accept() waiting in its thread
        self._listener.close()
        for s in self._sockets:
            s.close()


def _shut(s: socket.socket) -> None:
    try:
        s.shutdown(socket.SHUT_RDWR)
    except OSError:
        pass


@pytest.fixture
def relay() -> Iterator[Relay]:
    """A relay, with time limits that a call held in it would take long to
    reach, yet a test that waited for them would end: 10 s to connect, 30 s
    without progress."""
    if not HOST:
        pytest.skip("needs the service that tests/bindings/days.sh starts")
    tandrel.set_timeouts(10, 30)
    r = Relay()
    try:
        yield r
    finally:
        r.close()
        tandrel.set_timeouts(30, 300)
