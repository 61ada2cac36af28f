# SPDX-License-Identifier: Apache-2.0
# SPDX-FileCopyrightText: The libTandrel authors
"""Texts from the library: measured in C, decoded in one step (or copied
once as bytes), released once, and never changed, whatever their bytes. Runs without the library: a stand-in
records what is released."""

from __future__ import annotations

import ctypes
from typing import List

import pytest

from tandrel._native import take_bytes, take_text


class Releases:
    def __init__(self) -> None:
        self.released: List[int] = []

    def FreeString(self, pointer: int) -> None:  # noqa: N802 (the export's name)
        self.released.append(pointer)


@pytest.mark.parametrize("raw, text", [
    (b"", ""),
    (b"<catalog/>", "<catalog/>"),
    ("Zoë Łukasiewicz-Müller 李 \U0001F600".encode(), "Zoë Łukasiewicz-Müller 李 \U0001F600"),
    (b"caf\xe9 \xff", "caf\udce9 \udcff"),  # not UTF-8: kept, not replaced
    (b"x" * 100_000, "x" * 100_000),
])
def test_a_text_is_decoded_whole_and_released_once(raw: bytes, text: str) -> None:
    buffer = ctypes.create_string_buffer(raw + b"\0tail")  # bytes after the end stay out
    lib = Releases()
    taken = take_text(lib, ctypes.addressof(buffer))  # type: ignore[arg-type]
    assert taken == text
    assert taken.encode("utf-8", "surrogateescape") == raw
    assert lib.released == [ctypes.addressof(buffer)]


@pytest.mark.parametrize("raw", [b"", b"<catalog/>", "Zoë 李 \U0001F600".encode(), b"caf\xe9 \xff",
                                 b"x" * 100_000])
def test_bytes_are_copied_whole_and_released_once(raw: bytes) -> None:
    buffer = ctypes.create_string_buffer(raw + b"\0tail")
    lib = Releases()
    taken = take_bytes(lib, ctypes.addressof(buffer))  # type: ignore[arg-type]
    assert type(taken) is bytes and taken == raw
    buffer[0:1] = b"!"  # a copy: the library's memory may go
    assert taken == raw
    assert lib.released == [ctypes.addressof(buffer)]


@pytest.mark.parametrize("take", [take_text, take_bytes])
def test_no_text_is_none_and_releases_nothing(take) -> None:
    lib = Releases()
    assert take(lib, None) is None
    assert take(lib, 0) is None
    assert lib.released == []
