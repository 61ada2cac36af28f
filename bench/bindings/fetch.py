# SPDX-License-Identifier: Apache-2.0
# SPDX-FileCopyrightText: The libTandrel authors
"""The Python wrapper's side of the benchmark: the "bio" catalogue fetched as
a str through tandrel.Session, COUNT times on one session, each fetch's wall
time in milliseconds on a line of its own.

Usage: python3 fetch.py USER PASSWORD HOST COUNT
"""

import sys
import time

import tandrel

user, password, host, count = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
with tandrel.Session(user, password, host=host) as session:
    for _ in range(count):
        start = time.perf_counter()
        bio = session.dictionary("bio")
        took = (time.perf_counter() - start) * 1e3
        assert len(bio) >= 50_000_000
        del bio
        print(f"{took:.3f}", flush=True)
