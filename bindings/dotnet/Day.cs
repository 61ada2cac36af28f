// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: The libTandrel authors
// A laboratory's working day through TandrelSession, and the sample program
// of the C# wrapper: log in (and a pool session, its orders.db in a folder
// of its own), every operation, texts with letters beyond ASCII both ways,
// the large catalogue as a string and as bytes, reports into a folder named
// in two scripts, refusals read through the exception classes, the Async
// forms with cancellation, a session shared by threads, a host per session,
// the Log event, and logout. Each step checks its result and the program stops at the first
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
using System.Threading.Tasks;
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
        return Thrown<TandrelException>(call);
    }

    static E Thrown<E>(Action call) where E : Exception
    {
        try
        {
            call();
        }
        catch (AggregateException e) when (e.InnerException is E)
        {
            return (E)e.InnerException;
        }
        catch (E e)
        {
            return e;
        }
        return null;
    }

    // Fetches the large catalogue on `session` and has `stop` run on
    // another thread once the first part of it has arrived, while the fetch
    // waits inside its progress handler: the stop lands in the middle of
    // the download every time, not only when the timing allows.
    static Exception StopMidway(TandrelSession session, Action stop, Func<TandrelSession, Task> fetch)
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
        Exception caught = Thrown<Exception>(() => fetch(session).GetAwaiter().GetResult());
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
        Expect(wrong is TandrelLoginRefusedException && wrong.Code == TandrelError.Login
               && wrong.Failure.Contains("refused the login") && !wrong.Message.Contains(password),
               "a wrong password is refused: " + (wrong == null ? "no exception" : wrong.GetType().Name + ": " + wrong.Message));

        // A host for one session: the process-wide one leads nowhere meanwhile.
        TandrelSession.SetServiceHost("localhost:1");
        var nowhere = Refusal(() => TandrelSession.Login(user, password).Dispose());
        Expect(nowhere is TandrelServiceUnreachableException && nowhere.Code == TandrelError.Connect,
               "a service that cannot be reached: " + (nowhere == null ? "no exception" : nowhere.GetType().Name + ": " + nowhere.Message));
        using (var own = TandrelSession.Login(user, password, host: host))
        {
            Expect(own.Pending().Contains("<pending>"), "a session with a host of its own");
        }
        var badHost = Refusal(() => TandrelSession.Login(user, password, host: "local host").Dispose());
        Expect(badHost != null && badHost.Code == TandrelError.InvalidArgument, "a host with a space is refused");
        TandrelSession.SetServiceHost(host);

        string number, next;
        string poolFolder = Path.Combine(folder, "pool");
        Directory.CreateDirectory(poolFolder);
        var noFolder = Refusal(() => TandrelSession.SetPoolFolder(Path.Combine(folder, "no such folder")));
        Expect(noFolder != null && noFolder.Code == TandrelError.InvalidArgument, "a pool folder that does not exist is refused");
        TandrelSession.SetPoolFolder(poolFolder);
        using (var pool = TandrelSession.Login(user, password, withPool: true))
        {
            number = pool.NextOrder();
            next = pool.NextOrder();
            Expect(number.Length == 10 && next.Length == 10 && number != next,
                   "two order numbers from the pool: " + number + " " + next);
        }
        TandrelSession.SetPoolFolder(null);
        Expect(File.Exists(Path.Combine(poolFolder, "orders.db")) && !File.Exists("orders.db"),
               "the pool keeps its numbers in the folder named for it");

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
            using (Stream bioStream = session.DictionaryStream("bio"))
            {
                Expect(bioStream.Length == catalogueBytes && !bioStream.CanWrite
                       && new StreamReader(bioStream, new UTF8Encoding(false)).ReadToEnd() == bio,
                       "the large catalogue as a stream of its UTF-8 bytes");
            }
            bio = null;
            using (Stream consumables = session.DictionaryConsumablesStream())
            using (Stream pendingWork = session.PendingStream())
            {
                Expect(consumables.Length > 0 && pendingWork.ReadByte() == '<', "other answers as streams");
            }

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
            DateTimeOffset now = DateTimeOffset.Now;
            string today = session.Orders(now.AddDays(-1), now.AddDays(1));
            Expect(today.Contains("orderno=\"" + number + "\"") && today.Contains("orderno=\"" + next + "\""),
                   "the orders of the last days hold both");
            Expect(!session.Orders(now.AddDays(-30), now.AddDays(-20)).Contains(number), "an earlier month's orders do not");

            session.SendClientInfo("2026.12", "2026-12-16 08:00");
            Expect(true, "client information sent");

            string report = session.Report(number, folder);
            Expect(report == Path.Combine(folder, "report#" + number + ".pdf") && File.Exists(report)
                   && File.ReadAllBytes(report).Length > 4, "a report in " + folder);
            string[] all = session.AllReports(number, folder);
            Expect(all.Length >= 1 && Array.TrueForAll(all, File.Exists), all.Length + " reports as files");
            var badId = Refusal(() => session.Report("../" + number, folder));
            Expect(badId != null && badId.Code == TandrelError.InvalidArgument, "a report id with a slash is refused");
            var noFile = Thrown<IOException>(() => session.Report(number, Path.Combine(folder, "no such folder")));
            Expect(noFile != null,
                   "a report into a folder that does not exist: IOException: " + (noFile == null ? "none" : noFile.Message));
            Expect(session.Pending().Contains("<pending>"), "the session serves on after the file failed");

            Expect(session.DeleteOrder(number).Contains("deleted"), "the order deleted");
            var gone = Refusal(() => session.Results(number));
            Expect(gone is TandrelRequestRefusedException && ((TandrelRequestRefusedException)gone).StatusCode == 404
                   && gone.Code == TandrelError.Communication
                   && gone.Failure == "localhost:443 answered 404 Not Found: <response><error>there is no order "
                                      + number + "</error></response>",
                   "the service's refusal read through the exception: " + (gone == null ? "none" : gone.Failure));
            var nullText = Refusal(() => session.CreateOrder(null));
            Expect(nullText != null && nullText.Code == TandrelError.InvalidArgument, "a null order is refused");
            session.Reconnect();
            Expect(session.Pending().Contains("<"), "reconnected, still serving");
        }

        Expect(TandrelSession.LibraryVersion.StartsWith("1.1.0 (", StringComparison.Ordinal),
               "the library's version: " + TandrelSession.LibraryVersion);

        var lines = new List<KeyValuePair<TandrelLogLevel, string>>();
        Action<TandrelLogLevel, string> hear = (level, line) =>
        {
            lock (lines) lines.Add(new KeyValuePair<TandrelLogLevel, string>(level, line));
        };
        TandrelSession.Log += hear;
        using (var session = TandrelSession.Login(user, password))
        {
            session.FreeOrders(3);
            session.Pending();
        }
        TandrelSession.Log -= hear;
        using (var session = TandrelSession.Login(user, password))
        {
            session.FreeOrders(2);  // to no one: the console stays quiet too
        }
        // Asked for, the console gets the library's own lines, and a handler
        // none of them (days.sh checks that this one line, and only this
        // one, reached the day's standard output).
        TandrelSession.Log += hear;
        TandrelSession.ConsoleLog = true;
        using (var session = TandrelSession.Login(user, password))
        {
            session.FreeOrders(4);
        }
        TandrelSession.ConsoleLog = false;
        TandrelSession.Log -= hear;
        var exchange = new Regex(@"^GET /plugins/index\.php\?act=pending -> 200, \d+ bytes out, \d+ bytes in, "
                                 + @"\d+ ms, localhost:443, open connection$");
        Expect(lines.Contains(new KeyValuePair<TandrelLogLevel, string>(TandrelLogLevel.StandardOutput,
                                                                        "Try to get 3 foldernos")),
               "the handler hears the console's line");
        Expect(lines.Exists(l => l.Key == TandrelLogLevel.Debug && exchange.IsMatch(l.Value)),
               "the handler hears the debug line of an exchange");
        Expect(!lines.Exists(l => l.Value.Contains("Try to get 2") || l.Value.Contains(password)),
               "no line once the handler is gone, and never the password");
        Expect(!lines.Exists(l => l.Value.Contains("Try to get 4")),
               "no line for the handler while the console has them");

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

            var cancelled = StopMidway(session, session.Cancel, s => Task.Run(() => s.Dictionary("bio"))) as TandrelException;
            Expect(cancelled != null && cancelled.Code == TandrelError.Aborted
                   && cancelled.Failure == "the caller cancelled the call (cancelCall)",
                   "Cancel from another thread stops the fetch: " + (cancelled == null ? "no exception" : cancelled.Message));
            session.Reconnect();
            Expect(session.Pending().Contains("<pending>"), "reconnected after Cancel");

            // A token as .NET programs use it, on the plain and the Async
            // forms: OperationCanceledException with that token, the
            // library's own account of the stop inside.
            var fetches = new Dictionary<string, Func<TandrelSession, CancellationToken, Task>>
            {
                { "Dictionary", (s, t) => Task.Run(() => s.Dictionary("bio", t)) },
                { "DictionaryAsync", (s, t) => s.DictionaryAsync("bio", t) },
                { "DictionaryStreamAsync", (s, t) => s.DictionaryStreamAsync("bio", t) },
            };
            foreach (var fetch in fetches)
            {
                using (var source = new CancellationTokenSource())
                {
                    var byToken = StopMidway(session, source.Cancel, s => fetch.Value(s, source.Token)) as OperationCanceledException;
                    var inner = byToken == null ? null : byToken.InnerException as TandrelException;
                    Expect(byToken != null && byToken.CancellationToken == source.Token && inner != null
                           && inner.Code == TandrelError.Aborted && inner.Failure == "the caller cancelled the call (cancelCall)",
                           "a cancelled token stops " + fetch.Key + " with OperationCanceledException");
                    session.ReconnectAsync().Wait();
                    var early = Thrown<OperationCanceledException>(() => session.PendingAsync(source.Token).GetAwaiter().GetResult());
                    Expect(early != null && early.CancellationToken == source.Token,
                           "a token cancelled already stops " + fetch.Key + "'s session's next call before it goes out");
                }
            }
            Expect(session.PendingAsync().Result.Contains("<pending>"), "the session serves on after the cancels");

            // Shared by threads: the calls take turns, and a call waiting
            // for its turn is cancelled by its token without being sent.
            var calls = new List<Task<string>>();
            for (int i = 0; i < 6; i++)
            {
                calls.Add(i % 2 == 0 ? session.PendingAsync() : Task.Run(() => session.FreeOrders(2)));
            }
            Task.WaitAll(calls.ToArray());
            Expect(calls.TrueForAll(c => c.Result.Contains("<")), "six calls from several threads on one session");
            using (var source = new CancellationTokenSource())
            {
                var arrived = new ManualResetEvent(false);
                var release = new ManualResetEvent(false);
                session.Progress = (received, expected) => { arrived.Set(); release.WaitOne(TimeSpan.FromSeconds(30)); return false; };
                Task<Stream> holding = session.DictionaryStreamAsync("bio");
                arrived.WaitOne(TimeSpan.FromSeconds(60));
                Task<string> waiting = session.ResultsAsync(number, source.Token);
                source.Cancel();
                var queued = Thrown<OperationCanceledException>(() => waiting.GetAwaiter().GetResult());
                release.Set();
                Expect(queued != null && queued.CancellationToken == source.Token && queued.InnerException == null
                       && holding.Result.Length == catalogueBytes,
                       "a call waiting for its turn is cancelled by its token, the call in progress goes on");
                holding.Result.Dispose();
                session.Progress = null;
            }
        }

        using (var source = new CancellationTokenSource())
        {
            source.Cancel();
            var notStarted = Thrown<OperationCanceledException>(() => TandrelSession.LoginAsync(user, password, token: source.Token).GetAwaiter().GetResult());
            Expect(notStarted != null && notStarted.CancellationToken == source.Token, "a login with a cancelled token");
        }
        using (var session = TandrelSession.LoginAsync(user, password, token: new CancellationTokenSource().Token).Result)
        {
            Expect(session.PendingAsync().Result.Contains("<pending>"), "a login as a task");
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
