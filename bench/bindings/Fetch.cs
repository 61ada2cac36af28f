// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: The libTandrel authors
// The C# wrapper's side of the benchmark: the "bio" catalogue fetched COUNT
// times on one session, each time as a string (Dictionary) and as a stream
// of its UTF-8 bytes over the library's memory (DictionaryStream, disposed
// inside the time as the C reference frees its text inside its own), and
// those bytes then decoded by .NET's own Encoding.UTF8.GetString: one line
// per round with the three wall times in milliseconds, "STRING BYTES DECODE".
// Usage: mono Fetch.exe USER PASSWORD HOST COUNT
using System;
using System.Diagnostics;
using System.Globalization;
using System.IO;
using System.Text;
using Tandrel;

static class Fetch
{
    static string Ms(Stopwatch clock)
    {
        return clock.Elapsed.TotalMilliseconds.ToString("F3", CultureInfo.InvariantCulture);
    }

    static byte[] ReadAll(Stream stream)
    {
        var bytes = new byte[stream.Length];
        int read = 0;
        while (read < bytes.Length) read += stream.Read(bytes, read, bytes.Length - read);
        return bytes;
    }

    static int Main(string[] args)
    {
        TandrelSession.SetServiceHost(args[2]);
        using (var session = TandrelSession.Login(args[0], args[1]))
        {
            // Compiles the fetches and their conversions before any is timed.
            session.Dictionary("tests");
            using (var tests = session.DictionaryStream("tests"))
            {
                Encoding.UTF8.GetString(ReadAll(tests));
            }
            for (int i = 0, count = int.Parse(args[3]); i < count; i++)
            {
                var clock = Stopwatch.StartNew();
                string bio = session.Dictionary("bio");
                string asString = Ms(clock);
                if (bio.Length < 50000000) return 1;
                bio = null;
                GC.Collect();

                clock = Stopwatch.StartNew();
                long length;
                using (var stream = session.DictionaryStream("bio"))
                {
                    length = stream.Length;
                }
                string asBytes = Ms(clock);
                if (length < 50000000) return 1;
                byte[] bytes;
                using (var stream = session.DictionaryStream("bio"))
                {
                    bytes = ReadAll(stream);
                }

                clock = Stopwatch.StartNew();
                string decoded = Encoding.UTF8.GetString(bytes);
                string decode = Ms(clock);
                if (decoded.Length < 50000000) return 1;
                bytes = null;
                decoded = null;
                GC.Collect();
                Console.WriteLine("{0} {1} {2}", asString, asBytes, decode);
            }
        }
        return 0;
    }
}
