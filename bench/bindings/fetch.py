# SPDX-License-Identifier: Apache-2.0
# SPDX-FileCopyrightText: The libTandrel authors
"""The Python wrapper's side of the benchmark: the "bio" catalogue fetched
through tandrel.Session, COUNT times on one session, each fetch's wall time
in milliseconds on a line of its own.

FETCH_FORM=str (the default) fetches it as a str (Session.dictionary);
FETCH_FORM=bytes as bytes (Session.dictionary_bytes), and adds to each line
the milliseconds that bytes.decode("utf-8") of those bytes takes: the
language's own decode, which the str form is measured against.

Usage: python3 fetch.py USER PASSWORD HOST COUNT
"""

import os
import sys
import time

import tandrel

user, password, host, count = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
as_bytes = os.environ.get("FETCH_FORM", "str") == "bytes"
with tandrel.Session(user, password, host=host) as session:
    for _ in range(count):
        start = time.perf_counter()
        bio = session.dictionary_bytes("bio") if as_bytes else session.dictionary("bio")
        took = (time.perf_counter() - start) * 1e3
        assert len(bio) >= 50_000_000
        line = f"{took:.3f}"
        if as_bytes:
            start = time.perf_counter()
            text = bio.decode("utf-8")
            line += f" {(time.perf_counter() - start) * 1e3:.3f}"
            del text
        del bio
        print(line, flush=True)
