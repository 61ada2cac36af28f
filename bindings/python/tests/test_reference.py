# SPDX-License-Identifier: Apache-2.0
# SPDX-FileCopyrightText: The libTandrel authors
"""The reference is the docstrings (pydoc): every public name has one, and
tandrel.aio.Session has every method of tandrel.Session, with the same
parameters. Runs without the library."""

from __future__ import annotations

import inspect

import pytest

import tandrel
import tandrel.aio


def _public(cls: type) -> dict:
    return {name: member for name, member in vars(cls).items() if not name.startswith("_")}


@pytest.mark.parametrize("name", tandrel.__all__)
def test_every_public_name_is_documented(name: str) -> None:
    assert inspect.getdoc(getattr(tandrel, name)), f"tandrel.{name} has no docstring"


@pytest.mark.parametrize("cls", [tandrel.Session, tandrel.aio.Session])
def test_every_method_is_documented(cls: type) -> None:
    undocumented = [name for name, member in _public(cls).items() if not inspect.getdoc(member)]
    assert undocumented == []


def test_the_async_session_mirrors_the_session() -> None:
    plain, awaited = _public(tandrel.Session), _public(tandrel.aio.Session)
    assert set(plain) - set(awaited) == set()
    for name, member in plain.items():
        if inspect.isfunction(member) and name != "close":
            assert inspect.iscoroutinefunction(awaited[name]) or name == "cancel", name
            assert inspect.signature(member) == inspect.signature(awaited[name]), name


def test_every_text_call_has_a_bytes_twin() -> None:
    texts = [name for name, member in _public(tandrel.Session).items()
             if inspect.isfunction(member) and inspect.signature(member).return_annotation == "str"]
    assert len(texts) == 11
    for name in texts:
        twin = getattr(tandrel.Session, name + "_bytes")
        assert inspect.signature(twin).return_annotation == "bytes"
        assert list(inspect.signature(twin).parameters) == list(inspect.signature(
            getattr(tandrel.Session, name)).parameters)
