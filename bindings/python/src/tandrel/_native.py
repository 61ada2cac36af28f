# SPDX-License-Identifier: Apache-2.0
# SPDX-FileCopyrightText: The libTandrel authors
"""Finding and loading libTandrel, and the C prototypes of its exports.

Internal: the rest of the package calls the library only through
:func:`library`. Every export that takes or gives a text is declared with
``c_void_p`` for returned texts, so that the pointer stays in hand for
``FreeString`` (a ``c_char_p`` result would be copied and the original lost).
"""

from __future__ import annotations

import ctypes
import ctypes.util
import os
import sys
import threading
from typing import Callable, List, Optional

__all__ = ["LibraryNotFoundError", "library", "load_library", "take_bytes", "take_text"]


class LibraryNotFoundError(OSError):
    """No libTandrel could be loaded; the message names every place tried."""


_lock = threading.Lock()
_library: Optional[ctypes.CDLL] = None
# Run with the library as soon as it is loaded, before anything else can use
# it (the package's log handler).
_on_load: List[Callable[[ctypes.CDLL], None]] = []

# The folder of this package: a wheel puts the library here, beside these
# files, so that an installed package needs nothing else from the system but
# the C and C++ runtimes and OpenSSL (Linux) or nothing at all (Windows).
_PACKAGE_FOLDER = os.path.dirname(os.path.abspath(__file__))
_PACKAGED_NAME = {
    "win32": "Tandrel.dll",
    "darwin": "libTandrel.1.dylib",
}.get(sys.platform, "libTandrel.so.1")

# Names the system's loader finds by itself (LD_LIBRARY_PATH, the program's
# folder on Windows), after ctypes.util.find_library had its say.
_PLAIN_NAMES = {
    "win32": ["Tandrel.dll"],
    "darwin": ["libTandrel.dylib", "libTandrel.1.dylib"],
}.get(sys.platform, ["libTandrel.so.1", "libTandrel.so"])

# What os.add_dll_directory returned for the package's folder: the folder
# stays in the process's DLL search for as long as this is kept.
_dll_directory = None

_text = ctypes.c_char_p  # a text going in: UTF-8 bytes ending in NUL
_out = ctypes.POINTER(ctypes.c_int)
_session = ctypes.c_void_p

# name: (result type, argument types), for every export a C caller can call
# (scripts/check-bindings.sh holds the table to tandrel.h).
# The library's callbacks (cdecl, as every export): a progress handler that
# may stop the call by returning non-zero, and a log handler that hears each
# line with its level (1 standard error, 2 standard output, 3 debug).
PROGRESS_HANDLER = ctypes.CFUNCTYPE(
    ctypes.c_int, ctypes.c_void_p, ctypes.c_longlong, ctypes.c_longlong
)
LOG_HANDLER = ctypes.CFUNCTYPE(None, ctypes.c_void_p, ctypes.c_int, ctypes.c_char_p)

_PROTOTYPES = {
    "getTransport": (_session, [_text, _text, ctypes.c_bool, _out]),
    "login": (_session, [_text, _text, _out]),
    "login2": (_session, [_text, _text, _out]),
    "loginTo": (_session, [_text, _text, _text, ctypes.c_bool, _out]),
    "logout": (None, [_session]),
    "reconnect": (ctypes.c_int, [_session, _out]),
    "GetDictionary": (ctypes.c_void_p, [_session, _text, _out]),
    "GetDictionaryConsumables": (ctypes.c_void_p, [_session, _out]),
    "GetFreeOrders": (ctypes.c_void_p, [_session, ctypes.c_int, _out]),
    "CreateOrder": (ctypes.c_void_p, [_session, _text, _out]),
    "CreateOrderConsumables": (ctypes.c_void_p, [_session, _text, _out]),
    "EditOrder": (ctypes.c_void_p, [_session, _text, _out]),
    "DeleteOrder": (ctypes.c_void_p, [_session, _text, _out]),
    "GetResults": (ctypes.c_void_p, [_session, _text, _out]),
    "GetPending": (ctypes.c_void_p, [_session, _out]),
    "GetOrders": (ctypes.c_void_p, [_session, ctypes.c_int32, ctypes.c_int32, _out]),
    "GetPrintResult": (ctypes.c_int, [_session, _text, _text]),
    "GetPrintResultAllC": (ctypes.c_void_p, [_session, _text, _text, _out]),
    "SendClientInfoC": (ctypes.c_int, [_session, _text, _text]),
    "GetNextOrder": (ctypes.c_void_p, [_session, _out]),
    "FreeString": (None, [ctypes.c_void_p]),
    "setServiceHost": (ctypes.c_int, [_text]),
    "setTimeouts": (ctypes.c_int, [ctypes.c_int, ctypes.c_int]),
    "setProxy": (ctypes.c_int, [_text]),
    "setPoolFolder": (ctypes.c_int, [_text]),
    "GetLastFailure": (ctypes.c_void_p, [_session]),
    "GetLastStatus": (ctypes.c_int, [_session]),
    "setProgressHandler": (ctypes.c_int, [_session, PROGRESS_HANDLER, ctypes.c_void_p]),
    "cancelCall": (ctypes.c_int, [_session]),
    "setLogHandler": (ctypes.c_int, [LOG_HANDLER, ctypes.c_void_p]),
    "GetLibraryVersion": (ctypes.c_void_p, []),
}


def _packaged() -> str:
    """The library's file in the package's own folder, which may not exist
    (a package installed from the sources carries none)."""
    global _dll_directory
    packaged = os.path.join(_PACKAGE_FOLDER, _PACKAGED_NAME)
    if os.path.isfile(packaged) and _dll_directory is None and hasattr(os, "add_dll_directory"):
        # Windows: whatever the DLL itself loads later is looked for in its
        # own folder too, not only in the program's and the system's.
        _dll_directory = os.add_dll_directory(_PACKAGE_FOLDER)
    return packaged


def _system_names() -> List[str]:
    names: List[str] = []
    found = ctypes.util.find_library("Tandrel")
    if found:
        names.append(found)
    names.extend(n for n in _PLAIN_NAMES if n not in names)
    return names


def _declare(lib: ctypes.CDLL) -> None:
    for name, (restype, argtypes) in _PROTOTYPES.items():
        function = getattr(lib, name)
        function.restype = restype
        function.argtypes = argtypes


def load_library(path: Optional[str] = None) -> ctypes.CDLL:
    """Loads libTandrel for this process and returns it.

    With ``path``, loads that file and nothing else. Without it, looks in
    this order and stops at the first that loads: the library inside the
    package's own folder (``libTandrel.so.1`` or ``Tandrel.dll``, which a
    wheel carries); then the file named by the environment variable
    ``TANDREL_LIBRARY`` if it is set, else the system's search
    (``ctypes.util.find_library("Tandrel")``, then the library's usual file
    names through the loader's own path). So a wheel's own library wins over
    ``TANDREL_LIBRARY``: to use another build with a wheel installed, pass
    its file as ``path``. A library already loaded is returned as it is,
    whatever ``path`` says.

    Raises :class:`LibraryNotFoundError` naming everything it tried and why
    each failed.
    """
    global _library
    with _lock:
        if _library is not None:
            return _library
        tried: List[str] = []
        candidates: List[str] = []
        from_environment = os.environ.get("TANDREL_LIBRARY")
        if path is not None:
            how = "the path given"
            candidates.append(os.fspath(path))
        else:
            how = "the package's folder and " + (
                "TANDREL_LIBRARY" if from_environment else "the system's search")
            packaged = _packaged()
            if os.path.isfile(packaged):
                candidates.append(packaged)
            else:
                tried.append(f"{packaged} (not there)")
            candidates.extend([from_environment] if from_environment else _system_names())
        for candidate in candidates:
            try:
                lib = ctypes.CDLL(candidate)
            except OSError as error:
                tried.append(f"{candidate} ({error})")
                continue
            try:
                _declare(lib)
            except AttributeError as error:
                tried.append(f"{candidate} (not libTandrel, or too old: {error})")
                continue
            for hook in _on_load:
                hook(lib)
            _library = lib
            return lib
        raise LibraryNotFoundError(
            f"libTandrel could not be loaded through {how}; tried: " + "; ".join(tried)
            + ". Name the library's file with TANDREL_LIBRARY or tandrel.load_library(path).")


def when_loaded(hook: Callable[[ctypes.CDLL], None]) -> None:
    """Has ``hook(library)`` run when the library is loaded (at once if it
    is already)."""
    with _lock:
        _on_load.append(hook)
        if _library is not None:
            hook(_library)


def loaded() -> Optional[ctypes.CDLL]:
    """The library if it is loaded, without loading it."""
    return _library


def library() -> ctypes.CDLL:
    """The loaded library, loading it the default way on first use."""
    return _library if _library is not None else load_library()


def _c_strlen() -> Optional[Callable[[int], int]]:
    """The C library's strlen, where it can be had; None elsewhere."""
    try:
        libc = ctypes.cdll.msvcrt if sys.platform == "win32" else ctypes.CDLL(None)
        strlen = libc.strlen
    except (OSError, AttributeError):
        return None
    strlen.restype = ctypes.c_size_t
    strlen.argtypes = [ctypes.c_void_p]
    return strlen


_strlen = _c_strlen()


def _length(pointer: int) -> int:
    if _strlen is not None:
        return int(_strlen(pointer))
    return len(ctypes.string_at(pointer))


def take_bytes(lib: ctypes.CDLL, pointer: Optional[int]) -> Optional[bytes]:
    """A text the library returned, as its bytes, and released.

    Measured in C, then copied once straight from the library's memory into
    the ``bytes`` object: nothing is decoded, so a catalogue of tens of
    megabytes costs a pass to measure and one copy, and an XML parser reads
    the UTF-8 as it is.
    """
    if not pointer:
        return None
    try:
        return ctypes.string_at(pointer, _length(pointer))
    finally:
        lib.FreeString(pointer)


def take_text(lib: ctypes.CDLL, pointer: Optional[int]) -> Optional[str]:
    """A text the library returned, decoded from UTF-8 and released.

    The text is measured in C and decoded in one step straight from the
    library's memory, with no bytes object in between: a catalogue of tens of
    megabytes costs one pass to measure and one to decode. Bytes that are not
    UTF-8 are kept as lone surrogates (``"surrogateescape"``):
    ``text.encode("utf-8", "surrogateescape")`` gives the answer back byte for
    byte.
    """
    if not pointer:
        return None
    try:
        if _strlen is None:
            return ctypes.string_at(pointer).decode("utf-8", "surrogateescape")
        view = memoryview((ctypes.c_char * _strlen(pointer)).from_address(pointer))
        return str(view, "utf-8", "surrogateescape")
    finally:
        lib.FreeString(pointer)
