// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: The libTandrel authors
// A laboratory's working day through the NuGet package, against the
// substitute service that tests/bindings/days.sh starts: the account, the
// service's host, the report folder and the size of the large catalogue come
// in TANDREL_TEST_* variables. The tests of this class run one after the
// other (one collection), as the day does.
using System;
using System.Collections.Generic;
using System.IO;
using System.Linq;
using System.Text;
using System.Text.RegularExpressions;
using System.Threading;
using System.Threading.Tasks;
using Microsoft.Extensions.Logging;
using Tandrel.Extensions.Logging;
using Tandrel;
using Xunit;

public sealed class DayTests
{
    const string Patient = "Zoë Łukasiewicz-Müller 李";
    static readonly string User = Variable("TANDREL_TEST_USER");
    static readonly string Password = Variable("TANDREL_TEST_PASSWORD");
    static readonly string Folder = Variable("TANDREL_TEST_FOLDER");
    static readonly long CatalogueBytes = long.Parse(Variable("TANDREL_TEST_CATALOGUE_BYTES"));

    static DayTests()
    {
        TandrelSession.SetServiceHost(Variable("TANDREL_TEST_HOST"));
        TandrelSession.SetTimeouts(TimeSpan.FromSeconds(30), TimeSpan.FromSeconds(120));
    }

    static string Variable(string name)
    {
        string value = Environment.GetEnvironmentVariable(name);
        if (string.IsNullOrEmpty(value)) throw new InvalidOperationException(name + " is not set");
        return value;
    }

    static string Order(string number, string action, params string[] tests)
    {
        var xml = new StringBuilder();
        xml.Append("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<request>\n");
        xml.AppendFormat("  <order orderno=\"{0}\" action=\"{1}\">\n", number, action);
        xml.AppendFormat("    <patient id=\"P-7\" name=\"{0}\" birthdate=\"1961-02-03\" sex=\"F\"/>\n", Patient);
        foreach (string test in tests) xml.AppendFormat("    <test code=\"{0}\"/>\n", test);
        xml.Append("  </order>\n</request>\n");
        return xml.ToString();
    }

    [Fact]
    public void TheLibraryIsTheOneInsideThePackage()
    {
        Assert.StartsWith("1.1.0 (", TandrelSession.LibraryVersion);
        string mapped = File.ReadAllLines("/proc/self/maps")
            .Select(line => line.Split(new[] { ' ' }, 6, StringSplitOptions.RemoveEmptyEntries))
            .Where(fields => fields.Length == 6 && fields[5].Contains("libTandrel"))
            .Select(fields => fields[5]).Distinct().Single();
        Assert.EndsWith("/runtimes/linux-x64/native/libTandrel.so", mapped);
        Assert.Equal(File.ReadAllBytes(Variable("TANDREL_TEST_PACKAGE_LIBRARY")), File.ReadAllBytes(mapped));
        Assert.Null(Environment.GetEnvironmentVariable("LD_LIBRARY_PATH"));
    }

    [Fact]
    public void AWrongPasswordIsRefused()
    {
        var wrong = Assert.Throws<TandrelLoginRefusedException>(() => TandrelSession.Login(User, Password + "x").Dispose());
        Assert.Equal(TandrelError.Login, wrong.Code);
        Assert.Contains("refused the login", wrong.Failure);
        Assert.DoesNotContain(Password, wrong.Message);
    }

    [Fact]
    public void APoolSessionGivesNumbers()
    {
        using (var pool = TandrelSession.Login(User, Password, withPool: true))
        {
            string first = pool.NextOrder(), second = pool.NextOrder();
            Assert.Equal(10, first.Length);
            Assert.Equal(10, second.Length);
            Assert.NotEqual(first, second);
        }
    }

    [Fact]
    public void AnOrderFromStartToEnd()
    {
        using (var session = TandrelSession.Login(User, Password))
        {
            string free = session.FreeOrders(2);
            string[] numbers = Regex.Matches(free, "<orderno>([^<]+)</orderno>").Cast<Match>()
                .Select(m => m.Groups[1].Value).ToArray();
            Assert.Equal(2, numbers.Length);
            string kept = numbers[0], number = numbers[1];

            // Both stay in the service's store: days.sh reads the patient's
            // name there, byte for byte.
            Assert.Contains("accepted", session.CreateOrder(Order(kept, "add", "TSH")));
            Assert.Contains("accepted", session.CreateOrder(Order(number, "add", "GLU", "HB")));
            Assert.Contains("accepted", session.EditOrder(Order(number, "edit", "GLU", "HB", "CRP")));
            Assert.Contains("orderno=\"" + number + "\"", session.Pending());
            Assert.Contains("code=\"CRP\"", session.Results(number));
            session.SendClientInfo("2026.12", "2026-12-16 08:00");

            string report = session.Report(number, Folder);
            Assert.Equal(Path.Combine(Folder, "report#" + number + ".pdf"), report);
            Assert.StartsWith("%PDF", Encoding.ASCII.GetString(File.ReadAllBytes(report), 0, 4));
            string[] all = session.AllReports(number, Folder);
            Assert.NotEmpty(all);
            Assert.All(all, path => Assert.True(File.Exists(path), path));

            Assert.Contains("deleted", session.DeleteOrder(number));
            var gone = Assert.Throws<TandrelRequestRefusedException>(() => session.Results(number));
            Assert.Equal(TandrelError.Communication, gone.Code);
            Assert.Equal(404, gone.StatusCode);
            Assert.Equal("localhost:443 answered 404 Not Found: <response><error>there is no order "
                         + number + "</error></response>", gone.Failure);
        }
    }

    // What each bad request does, by the name the table below gives it.
    static readonly Dictionary<string, Action<TandrelSession>> BadRequests =
        new Dictionary<string, Action<TandrelSession>>
        {
            ["a null order"] = s => s.CreateOrder(null),
            ["a report id with a slash"] = s => s.Report("../1", Folder),
            ["an unknown catalogue"] = s => s.Dictionary("Färben 色"),
            ["a null catalogue name"] = s => s.Dictionary(null),
        };

    [Theory]
    [InlineData("a null order", TandrelError.InvalidArgument)]
    [InlineData("a report id with a slash", TandrelError.InvalidArgument)]
    [InlineData("an unknown catalogue", TandrelError.UnknownCatalog)]
    [InlineData("a null catalogue name", TandrelError.InvalidArgument)]
    public void ABadRequestIsRefusedAndTheSessionServesOn(string what, TandrelError code)
    {
        using (var session = TandrelSession.Login(User, Password))
        {
            var refused = Assert.Throws<TandrelException>(() => BadRequests[what](session));
            Assert.Equal(code, refused.Code);
            Assert.Contains("<pending>", session.Pending());
        }
    }

    [Fact]
    public void AnUnknownCatalogueIsNamedBackIntact()
    {
        using (var session = TandrelSession.Login(User, Password))
        {
            Assert.Contains("code=\"GLU\"", session.Dictionary("tests"));
            Assert.Contains("<", session.DictionaryConsumables());
            var unknown = Assert.Throws<TandrelException>(() => session.Dictionary("Färben 色"));
            Assert.StartsWith("unknown catalogue \"Färben 色\"", unknown.Failure);
        }
    }

    [Fact]
    public void TheLargeCatalogueArrivesWholeWithProgress()
    {
        using (var session = TandrelSession.Login(User, Password))
        {
            var reports = new List<long[]>();
            session.Progress = (received, expected) => { reports.Add(new[] { received, expected }); return false; };
            string bio = session.Dictionary("bio");
            Assert.Equal(CatalogueBytes, Encoding.UTF8.GetByteCount(bio));
            Assert.Contains("name=\"Probe 李 Ł\"", bio);
            Assert.NotEmpty(reports);
            for (int i = 1; i < reports.Count; i++) Assert.True(reports[i][0] >= reports[i - 1][0]);
            Assert.Equal(CatalogueBytes, reports[reports.Count - 1][0]);

            session.Progress = (received, expected) => true;
            var stopped = Assert.Throws<TandrelException>(() => session.Dictionary("bio"));
            Assert.Equal(TandrelError.Aborted, stopped.Code);
            Assert.Equal("the caller's progress handler stopped the call", stopped.Failure);
            session.Progress = null;
            session.Reconnect();
            Assert.Contains("<pending>", session.Pending());
        }
    }

    // The fetch of the large catalogue waits in its progress handler once
    // the first part has arrived, until another thread has stopped it: the
    // stop lands in the middle of the download every time.
    [Theory]
    [InlineData(false)]
    [InlineData(true)]
    public void AFetchIsStoppedFromAnotherThread(bool byToken)
    {
        using (var session = TandrelSession.Login(User, Password))
        using (var source = new CancellationTokenSource())
        {
            var arrived = new ManualResetEventSlim();
            var stopped = new ManualResetEventSlim();
            bool first = true;
            session.Progress = (received, expected) =>
            {
                if (first && received < expected)
                {
                    first = false;
                    arrived.Set();
                    stopped.Wait(TimeSpan.FromSeconds(30));
                }
                return false;
            };
            var stopper = new Thread(() =>
            {
                if (arrived.Wait(TimeSpan.FromSeconds(60)))
                {
                    if (byToken) source.Cancel(); else session.Cancel();
                }
                stopped.Set();
            });
            stopper.Start();
            Exception thrown = Record.Exception(() => session.Dictionary("bio", source.Token));
            arrived.Set();
            stopper.Join();
            session.Progress = null;
            // A token ends the call as .NET's own cancellations do; Cancel()
            // with the library's exception.
            TandrelException cancelled;
            if (byToken)
            {
                var stop = Assert.IsAssignableFrom<OperationCanceledException>(thrown);
                Assert.Equal(source.Token, stop.CancellationToken);
                cancelled = Assert.IsType<TandrelException>(stop.InnerException);
            }
            else
            {
                cancelled = Assert.IsType<TandrelException>(thrown);
            }
            Assert.Equal(TandrelError.Aborted, cancelled.Code);
            Assert.Equal("the caller cancelled the call (cancelCall)", cancelled.Failure);
            session.Reconnect();
            Assert.Contains("<pending>", session.Pending());
        }
    }

    [Fact]
    public void TheLogHandlerHearsTheLibrarysLines()
    {
        var lines = new List<KeyValuePair<TandrelLogLevel, string>>();
        TandrelSession.SetLogHandler((level, line) =>
        {
            lock (lines) lines.Add(new KeyValuePair<TandrelLogLevel, string>(level, line));
        });
        try
        {
            using (var session = TandrelSession.Login(User, Password))
            {
                session.FreeOrders(3);
                session.Pending();
            }
        }
        finally
        {
            TandrelSession.SetLogHandler(null);
        }
        using (var session = TandrelSession.Login(User, Password))
        {
            session.FreeOrders(2);  // to no one once the handler is gone
        }
        var exchange = new Regex(@"^GET /plugins/index\.php\?act=pending -> 200, \d+ bytes out, \d+ bytes in, "
                                 + @"\d+ ms, localhost:443, open connection$");
        lock (lines)
        {
            Assert.Contains(new KeyValuePair<TandrelLogLevel, string>(TandrelLogLevel.StandardOutput, "Try to get 3 foldernos"), lines);
            Assert.Contains(lines, l => l.Key == TandrelLogLevel.Debug && exchange.IsMatch(l.Value));
            Assert.DoesNotContain(lines, l => l.Value.Contains("Try to get 2") || l.Value.Contains(Password));
        }
    }

    // The operations as tasks, each against its plain form's answer.
    [Fact]
    public async Task TheAsyncFormsGiveThePlainFormsAnswers()
    {
        using (var session = await TandrelSession.LoginAsync(User, Password, token: CancellationToken.None))
        {
            Assert.Contains("code=\"GLU\"", await session.DictionaryAsync("tests"));
            using (Stream bio = await session.DictionaryStreamAsync("bio"))
            {
                Assert.Equal(CatalogueBytes, bio.Length);
                Assert.False(bio.CanWrite);
                Assert.Equal(Encoding.UTF8.GetBytes(session.Dictionary("bio")), Contents(bio));
            }
            Assert.Contains("<", await session.DictionaryConsumablesAsync());
            string number = Regex.Match(await session.FreeOrdersAsync(1), "<orderno>([^<]+)</orderno>").Groups[1].Value;
            // Another patient: days.sh counts the orders stored for Patient.
            Assert.Contains("accepted", await session.CreateOrderAsync(Order(number, "add", "GLU").Replace(Patient, "Async")));
            Assert.Contains("accepted", await session.EditOrderAsync(Order(number, "edit", "GLU", "HB").Replace(Patient, "Async")));
            Assert.Contains("orderno=\"" + number + "\"", await session.PendingAsync());
            DateTimeOffset now = DateTimeOffset.Now;
            Assert.Contains("orderno=\"" + number + "\"", await session.OrdersAsync(now.AddDays(-1), now.AddDays(1)));
            using (Stream async = await session.OrdersStreamAsync(now.AddDays(-1), now.AddDays(1)))
            using (Stream plain = session.OrdersStream(now.AddDays(-1), now.AddDays(1)))
            {
                Assert.Equal(Contents(async), Contents(plain));
            }
            Assert.Contains("code=\"HB\"", await session.ResultsAsync(number));
            await session.SendClientInfoAsync("2026.12", "2026-12-16 08:00");
            string report = await session.ReportAsync(number, Folder);
            Assert.True(File.Exists(report), report);
            Assert.NotEmpty(await session.AllReportsAsync(number, Folder));
            await Assert.ThrowsAsync<IOException>(() => session.ReportAsync(number, Path.Combine(Folder, "no such folder")));
            Assert.Contains("deleted", await session.DeleteOrderAsync(number));
            var gone = await Assert.ThrowsAsync<TandrelRequestRefusedException>(() => session.ResultsAsync(number));
            Assert.Equal(404, gone.StatusCode);
            await session.ReconnectAsync();
            using (Stream pending = await session.PendingStreamAsync())
            {
                Assert.Contains("<pending>", Encoding.UTF8.GetString(Contents(pending)));
            }
        }
    }

    static byte[] Contents(Stream stream)
    {
        using (var copy = new MemoryStream())
        {
            stream.CopyTo(copy);
            return copy.ToArray();
        }
    }

    [Fact]
    public async Task ASessionSharedByThreadsTakesTurns()
    {
        using (var session = TandrelSession.Login(User, Password))
        {
            var calls = Enumerable.Range(0, 8).Select(i => i % 2 == 0
                ? session.PendingAsync()
                : Task.Run(() => session.FreeOrders(2))).ToArray();
            foreach (string answer in await Task.WhenAll(calls)) Assert.Contains("<", answer);
        }
    }

    [Fact]
    public void AServiceThatCannotBeReachedAndAHostPerSession()
    {
        var nowhere = Assert.Throws<TandrelServiceUnreachableException>(
            () => TandrelSession.Login(User, Password, host: "localhost:1").Dispose());
        Assert.Equal(TandrelError.Connect, nowhere.Code);
        using (var session = TandrelSession.Login(User, Password, host: Variable("TANDREL_TEST_HOST")))
        {
            Assert.Contains("<pending>", session.Pending());
        }
    }

    sealed class ListLogger : ILogger
    {
        public readonly List<KeyValuePair<LogLevel, string>> Lines = new List<KeyValuePair<LogLevel, string>>();
        public LogLevel Least = LogLevel.Debug;

        public IDisposable BeginScope<TState>(TState state) { return null; }

        public bool IsEnabled(LogLevel logLevel) { return logLevel >= Least; }

        public void Log<TState>(LogLevel logLevel, EventId eventId, TState state, Exception exception,
                                Func<TState, Exception, string> formatter)
        {
            lock (Lines) Lines.Add(new KeyValuePair<LogLevel, string>(logLevel, formatter(state, exception)));
        }
    }

    [Fact]
    public void AnILoggerHearsTheLibrarysLinesAtItsLevels()
    {
        var logger = new ListLogger();
        var quiet = new ListLogger { Least = LogLevel.Information };
        using (logger.ListenToTandrel())
        using (quiet.ListenToTandrel())
        using (var session = TandrelSession.Login(User, Password))
        {
            session.FreeOrders(3);
            session.Pending();
        }
        using (var session = TandrelSession.Login(User, Password))
        {
            session.FreeOrders(2);  // to no one once the listener is disposed
        }
        lock (logger.Lines)
        {
            Assert.Contains(new KeyValuePair<LogLevel, string>(LogLevel.Information, "Try to get 3 foldernos"), logger.Lines);
            Assert.Contains(logger.Lines, l => l.Key == LogLevel.Debug && l.Value.StartsWith("GET /plugins/index.php?act=pending -> 200"));
            Assert.DoesNotContain(logger.Lines, l => l.Value.Contains("Try to get 2") || l.Value.Contains(Password));
            Assert.Contains(new KeyValuePair<LogLevel, string>(LogLevel.Information, "Try to get 3 foldernos"), quiet.Lines);
            Assert.DoesNotContain(quiet.Lines, l => l.Key == LogLevel.Debug);
        }
    }

    [Fact]
    public void ALoggedOutSessionRefusesCalls()
    {
        var session = TandrelSession.Login(User, Password);
        session.Dispose();
        session.Dispose();
        Assert.Throws<ObjectDisposedException>(() => session.Pending());
    }
}
