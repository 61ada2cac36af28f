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
using System.IO;
using System.Text;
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

        var used = new TandrelSession[1];
        using (used[0] = TandrelSession.Login(user, password)) { }
        bool disposed = false;
        try { used[0].Pending(); } catch (ObjectDisposedException) { disposed = true; }
        Expect(disposed, "a logged-out session refuses calls instead of crashing");
        Console.WriteLine("C# day OK");
        return 0;
    }
}
