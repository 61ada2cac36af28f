// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: The libTandrel authors
// The C# wrapper's side of the benchmark: the "bio" catalogue fetched as a
// string through TandrelSession, COUNT times on one session, each fetch's
// wall time in milliseconds on a line of its own.
// Usage: mono Fetch.exe USER PASSWORD HOST COUNT
using System;
using System.Diagnostics;
using Tandrel;

static class Fetch
{
    static int Main(string[] args)
    {
        TandrelSession.SetServiceHost(args[2]);
        using (var session = TandrelSession.Login(args[0], args[1]))
        {
            // Compiles the fetch and its decoding before any is timed.
            session.Dictionary("tests");
            for (int i = 0, count = int.Parse(args[3]); i < count; i++)
            {
                var clock = Stopwatch.StartNew();
                string bio = session.Dictionary("bio");
                double took = clock.Elapsed.TotalMilliseconds;
                if (bio.Length < 50000000) return 1;
                Console.WriteLine(took.ToString("F3", System.Globalization.CultureInfo.InvariantCulture));
            }
        }
        return 0;
    }
}
