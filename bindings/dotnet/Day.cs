// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: The libTandrel authors
// A laboratory's working day through TandrelSession, and the sample program
// of the C# wrapper: log in (and a pool session), every operation, texts
// with letters beyond ASCII both ways, the large catalogue, reports into a
// folder named in two scripts, a refusal read through the exception, and
// logout. Each step checks its result and the program stops at the first
// wrong one with exit status 1.
//
// Usage: mono Day.exe USER PASSWORD HOST REPORT-FOLDER CATALOGUE-BYTES
//   CATALOGUE-BYTES is the size of the service's "bio" catalogue file, which
//   the answer must match byte for byte once encoded again.
using System;
using System.Collections.Generic;
using System.IO;
using System.Text;
using System.Text.RegularExpressions;
using System.Threading;
using Tandrel;

static class Day
{
    static int step;

    static void Expect(bool good, string what)
    {
        step++;
        if (!good)
        {
            Console.WriteLine("FAILED step {0}: {1}", step, what);
            Environment.Exit(1);
        }
        Console.WriteLine("ok {0} {1}", step, what);
    }

    static TandrelException Refusal(Action call)
    {
        try
        {
            call();
        }
        catch (TandrelException e)
        {
            return e;
        }
        return null;
    }

    // Fetches the large catalogue on `session` and has `stop` run on
    // another thread once the first part of it has arrived, while the fetch
    // waits inside its progress handler: the stop lands in the middle of
    // the download every time, not only when the timing allows.
    static TandrelException StopMidway(TandrelSession session, Action stop, CancellationToken token)
    {
        var arrived = new ManualResetEvent(false);
        var stopped = new ManualResetEvent(false);
        bool first = true;
        session.Progress = (received, expected) =>
        {
            if (first && received < expected)
            {
                first = false;
                arrived.Set();
                stopped.WaitOne(TimeSpan.FromSeconds(30));
            }
            return false;
        };
        var stopper = new Thread(() =>
        {
            if (arrived.WaitOne(TimeSpan.FromSeconds(60))) stop();
            stopped.Set();
        });
        stopper.Start();
        TandrelException caught = Refusal(() => session.Dictionary("bio", token));
        arrived.Set();
        stopper.Join();
        session.Progress = null;
        return caught;
    }

    static string Order(string number, string action, string patient, params string[] tests)
    {
        var xml = new StringBuilder();
        xml.Append("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<request>\n");
        xml.AppendFormat("  <order orderno=\"{0}\" action=\"{1}\">\n", number, action);
        xml.AppendFormat("    <patient id=\"P-7\" name=\"{0}\" birthdate=\"1961-02-03\" sex=\"F\"/>\n", patient);
        foreach (string test in tests) xml.AppendFormat("    <test code=\"{0}\"/>\n", test);
        xml.Append("  </order>\n</request>\n");
        return xml.ToString();
    }

    static int Main(string[] args)
    {
        string user = args[0], password = args[1], host = args[2], folder = args[3];
        long catalogueBytes = long.Parse(args[4]);
        const string patient = "Zoë Łukasiewicz-Müller 李";

        TandrelSession.SetServiceHost(host);
        TandrelSession.SetTimeouts(TimeSpan.FromSeconds(30), TimeSpan.FromSeconds(120));

        var wrong = Refusal(() => TandrelSession.Login(user, password + "x").Dispose());
        Expect(wrong != null && wrong.Code == TandrelError.Login && wrong.Failure.Contains("refused the login"),
               "a wrong password is refused: " + (wrong == null ? "no exception" : wrong.Message));

        string number, next;
        using (var pool = TandrelSession.Login(user, password, withPool: true))
        {
            number = pool.NextOrder();
            next = pool.NextOrder();
            Expect(number.Length == 10 && next.Length == 10 && number != next,
                   "two order numbers from the pool: " + number + " " + next);
        }

        using (var session = TandrelSession.Login(user, password))
        {
            Expect(session.Dictionary("tests").Contains("code=\"GLU\""), "the tests catalogue");
            Expect(session.DictionaryConsumables().Contains("<"), "the consumables catalogue");
            var unknown = Refusal(() => session.Dictionary("Färben 色"));
            Expect(unknown != null && unknown.Code == TandrelError.UnknownCatalog
                   && unknown.Failure.StartsWith("unknown catalogue \"Färben 色\"", StringComparison.Ordinal),
                   "an unknown catalogue, named back intact: " + (unknown == null ? "no exception" : unknown.Message));

            string bio = session.Dictionary("bio");
            Expect(Encoding.UTF8.GetByteCount(bio) == catalogueBytes && bio.Contains("name=\"Probe 李 Ł\""),
                   string.Format("the large catalogue, {0} bytes, letters intact", catalogueBytes));

            string free = session.FreeOrders(3);
            Expect(free.Split(new[] { "<orderno>" }, StringSplitOptions.None).Length == 4, "three free numbers");

            // Kept by the service: the test reads the stored name afterwards.
            Expect(session.CreateOrder(Order(next, "add", patient, "TSH")).Contains("accepted"),
                   "order " + next + " for " + patient);
            Expect(session.CreateOrder(Order(number, "add", patient, "GLU", "HB")).Contains("accepted"),
                   "order " + number + " for " + patient);
            Expect(session.EditOrder(Order(number, "edit", patient, "GLU", "HB", "CRP")).Contains("accepted"),
                   "the order edited");
            string pending = session.Pending();
            Expect(pending.Contains("orderno=\"" + number + "\""), "pending work holds the order");
            Expect(session.Results(number).Contains("code=\"CRP\""), "the order's results");

            session.SendClientInfo("2026.12", "2026-12-16 08:00");
            Expect(true, "client information sent");

            string report = session.Report(number, folder);
            Expect(report == Path.Combine(folder, "report#" + number + ".pdf") && File.Exists(report)
                   && File.ReadAllBytes(report).Length > 4, "a report in " + folder);
            string[] all = session.AllReports(number, folder);
            Expect(all.Length >= 1 && Array.TrueForAll(all, File.Exists), all.Length + " reports as files");
            var badId = Refusal(() => session.Report("../" + number, folder));
            Expect(badId != null && badId.Code == TandrelError.InvalidArgument, "a report id with a slash is refused");

            Expect(session.DeleteOrder(number).Contains("deleted"), "the order deleted");
            var gone = Refusal(() => session.Results(number));
            Expect(gone != null && gone.Code == TandrelError.Communication
                   && gone.Failure == "localhost:443 answered 404 Not Found: <response><error>there is no order "
                                      + number + "</error></response>",
                   "the service's refusal read through the exception: " + (gone == null ? "none" : gone.Failure));
            var nullText = Refusal(() => session.CreateOrder(null));
            Expect(nullText != null && nullText.Code == TandrelError.InvalidArgument, "a null order is refused");
            session.Reconnect();
            Expect(session.Pending().Contains("<"), "reconnected, still serving");
        }

        Expect(TandrelSession.LibraryVersion.StartsWith("1.0.0 (", StringComparison.Ordinal),
               "the library's version: " + TandrelSession.LibraryVersion);

        var lines = new List<KeyValuePair<TandrelLogLevel, string>>();
        TandrelSession.SetLogHandler((level, line) =>
        {
            lock (lines) lines.Add(new KeyValuePair<TandrelLogLevel, string>(level, line));
        });
        using (var session = TandrelSession.Login(user, password))
        {
            session.FreeOrders(3);
            session.Pending();
        }
        TandrelSession.SetLogHandler(null);
        using (var session = TandrelSession.Login(user, password))
        {
            session.FreeOrders(2);  // on the console again, not in the handler
        }
        var exchange = new Regex(@"^GET /plugins/index\.php\?act=pending -> 200, \d+ bytes out, \d+ bytes in, "
                                 + @"\d+ ms, localhost:443, open connection$");
        Expect(lines.Contains(new KeyValuePair<TandrelLogLevel, string>(TandrelLogLevel.StandardOutput,
                                                                        "Try to get 3 foldernos")),
               "the handler hears the console's line");
        Expect(lines.Exists(l => l.Key == TandrelLogLevel.Debug && exchange.IsMatch(l.Value)),
               "the handler hears the debug line of an exchange");
        Expect(!lines.Exists(l => l.Value.Contains("Try to get 2") || l.Value.Contains(password)),
               "no line once the console is back, and never the password");

        using (var session = TandrelSession.Login(user, password))
        {
            var reports = new List<long[]>();
            session.Progress = (received, expected) =>
            {
                reports.Add(new[] { received, expected });
                return false;
            };
            Expect(Encoding.UTF8.GetByteCount(session.Dictionary("bio")) == catalogueBytes, "the catalogue with progress");
            bool growing = reports.Count > 0;
            for (int i = 1; i < reports.Count; i++) growing &= reports[i][0] >= reports[i - 1][0];
            long[] last = reports[reports.Count - 1];
            Expect(growing && last[0] == catalogueBytes && (last[1] == catalogueBytes || last[1] == -1),
                   string.Format("{0} progress reports, growing to {1} of {2}", reports.Count, last[0], last[1]));

            session.Progress = (received, expected) => true;
            var stopped = Refusal(() => session.Dictionary("bio"));
            Expect(stopped != null && stopped.Code == TandrelError.Aborted
                   && stopped.Failure == "the caller's progress handler stopped the call",
                   "a progress handler stops the call: " + (stopped == null ? "no exception" : stopped.Message));
            session.Progress = null;  // it would stop the login's answer too
            session.Reconnect();
            session.Progress = (received, expected) => { throw new InvalidDataException("stop at " + received); };
            string thrown = null;
            try { session.Dictionary("bio"); } catch (InvalidDataException e) { thrown = e.Message; }
            Expect(thrown != null && thrown.StartsWith("stop at ", StringComparison.Ordinal),
                   "a progress handler's exception comes out of the call: " + thrown);
            session.Progress = null;
            session.Reconnect();
            Expect(session.Pending().Contains("<pending>"), "reconnected after the stop");

            var cancelled = StopMidway(session, session.Cancel, CancellationToken.None);
            Expect(cancelled != null && cancelled.Code == TandrelError.Aborted
                   && cancelled.Failure == "the caller cancelled the call (cancelCall)",
                   "Cancel from another thread stops the fetch: " + (cancelled == null ? "no exception" : cancelled.Message));
            session.Reconnect();
            Expect(session.Pending().Contains("<pending>"), "reconnected after Cancel");

            using (var source = new CancellationTokenSource())
            {
                var byToken = StopMidway(session, source.Cancel, source.Token);
                Expect(byToken != null && byToken.Code == TandrelError.Aborted
                       && byToken.Failure == "the caller cancelled the call (cancelCall)",
                       "a cancelled token stops the fetch: " + (byToken == null ? "no exception" : byToken.Message));
                session.Reconnect();
                var early = Refusal(() => session.Pending(source.Token));
                Expect(early != null && early.Code == TandrelError.Aborted
                       && early.Failure == "the call was cancelled before it started",
                       "a token cancelled already stops the call before it goes out");
            }
            Expect(session.Pending().Contains("<pending>"), "the session serves on after the cancels");
        }

        var used = new TandrelSession[1];
        using (used[0] = TandrelSession.Login(user, password)) { }
        bool disposed = false;
        try { used[0].Pending(); } catch (ObjectDisposedException) { disposed = true; }
        Expect(disposed, "a logged-out session refuses calls instead of crashing");
        Console.WriteLine("C# day OK");
        return 0;
    }
}
