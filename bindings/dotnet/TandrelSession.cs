// The C# face of Tandrel.dll (libTandrel.so on Linux, through Mono): a
// session object that logs out when disposed, strings in and out, and a
// TandrelException for every failure, carrying the result code and the
// library's own description of it. Built on the declarations of Tandrel.cs;
// compile both together with unsafe code allowed:
//
//   mcs -target:library -unsafe -out:Tandrel.Net.dll Tandrel.cs TandrelSession.cs
//
// Ownership: every text the library returns is copied into a string and
// released with FreeString at once; the caller never sees a library
// pointer. The session handle is a SafeHandle, so a session that is never
// disposed is still logged out by the finalizer, and one disposed twice is
// logged out once.
//
// Threading: one session serves one call at a time (the library's rule);
// separate sessions may be used from separate threads. The static settings
// are safe from any thread.
using System;
using System.Collections.Generic;
using System.IO;
using System.Runtime.InteropServices;

namespace Tandrel
{
    // The library's result codes (0 is success). A file step of a report
    // fails with the system's error number instead, which has no name here:
    // TandrelException.Code then holds that number cast to this type.
    public enum TandrelError
    {
        Success = 0,
        Communication = Native.ERROR_COMMUNICATION,
        ResponseTooLarge = Native.ERROR_RESPONSE_TOO_LARGE,
        ResponseParse = Native.ERROR_RESPONSE_PARSE,
        Login = Native.ERROR_LOGIN,
        TlsContext = Native.ERROR_TLS_CONTEXT,
        Connect = Native.ERROR_CONNECT,
        TlsSession = Native.ERROR_TLS_SESSION,
        TlsSocket = Native.ERROR_TLS_SOCKET,
        TlsHandshake = Native.ERROR_TLS_HANDSHAKE,
        OutOfMemory = Native.ERROR_OUT_OF_MEMORY,
        UnknownCatalog = Native.ERROR_UNKNOWN_CATALOG,
        TooManyOrders = Native.ERROR_TOO_MANY_ORDERS,
        InvalidArgument = Native.ERROR_INVALID_ARGUMENT,
        ReportList = Native.ERROR_REPORT_LIST,
    }

    // A failed call: the code the library gave and its description for
    // people (the host, the system's error, or the service's own answer).
    public class TandrelException : Exception
    {
        public TandrelError Code { get; private set; }
        public string Failure { get; private set; }

        public TandrelException(TandrelError code, string failure)
            : base(string.IsNullOrEmpty(failure)
                   ? string.Format("libTandrel failed with result code {0} ({1})", (int)code, code)
                   : string.Format("libTandrel failed with result code {0} ({1}): {2}", (int)code, code, failure))
        {
            Code = code;
            Failure = failure ?? "";
        }
    }

    // The library's session handle; releasing it is the library's logout,
    // never a free of the memory behind it.
    public sealed class SessionHandle : SafeHandle
    {
        public SessionHandle(IntPtr session) : base(IntPtr.Zero, true)
        {
            SetHandle(session);
        }

        public override bool IsInvalid
        {
            get { return handle == IntPtr.Zero; }
        }

        protected override bool ReleaseHandle()
        {
            Native.logout(handle);
            return true;
        }
    }

    public sealed class TandrelSession : IDisposable
    {
        readonly SessionHandle session;

        TandrelSession(SessionHandle session)
        {
            this.session = session;
        }

        // Logs in. withPool keeps a local stock of order numbers (orders.db
        // in the working directory) for NextOrder. Throws TandrelException
        // when the session could not be opened; nothing is left open then.
        public static TandrelSession Login(string user, string password, bool withPool = false)
        {
            if (user == null) throw new ArgumentNullException("user");
            if (password == null) throw new ArgumentNullException("password");
            int code;
            var handle = new SessionHandle(Native.getTransport(user, password, withPool, out code));
            if (handle.IsInvalid) throw new TandrelException((TandrelError)code, "");
            if (code != 0)
            {
                string failure = Native.LastFailure(handle.DangerousGetHandle());
                handle.Dispose();
                throw new TandrelException((TandrelError)code, failure);
            }
            return new TandrelSession(handle);
        }

        // Process-wide settings, for sessions created afterwards.
        // "host" or "host:port".
        public static void SetServiceHost(string host)
        {
            Check(Native.setServiceHost(host));
        }

        // Zero means no limit.
        public static void SetTimeouts(TimeSpan connect, TimeSpan stall)
        {
            Check(Native.setTimeouts(checked((int)connect.TotalMilliseconds),
                                     checked((int)stall.TotalMilliseconds)));
        }

        // "http://[user:password@]host:port"; "" for none; null to let
        // https_proxy and no_proxy decide again.
        public static void SetProxy(string url)
        {
            Check(Native.setProxy(url));
        }

        // Operations: each returns the service's answer, or throws.
        public string Dictionary(string catalogName)
        {
            return Text((IntPtr s, out int c) => Native.GetDictionary(s, catalogName, out c));
        }

        public string DictionaryConsumables()
        {
            return Text((IntPtr s, out int c) => Native.GetDictionaryConsumables(s, out c));
        }

        public string FreeOrders(int count)
        {
            return Text((IntPtr s, out int c) => Native.GetFreeOrders(s, count, out c));
        }

        public string CreateOrder(string text)
        {
            return Text((IntPtr s, out int c) => Native.CreateOrder(s, text, out c));
        }

        public string CreateOrderConsumables(string text)
        {
            return Text((IntPtr s, out int c) => Native.CreateOrderConsumables(s, text, out c));
        }

        public string EditOrder(string text)
        {
            return Text((IntPtr s, out int c) => Native.EditOrder(s, text, out c));
        }

        public string DeleteOrder(string orderNumber)
        {
            return Text((IntPtr s, out int c) => Native.DeleteOrder(s, orderNumber, out c));
        }

        public string Results(string orderNumber)
        {
            return Text((IntPtr s, out int c) => Native.GetResults(s, orderNumber, out c));
        }

        public string Pending()
        {
            return Text((IntPtr s, out int c) => Native.GetPending(s, out c));
        }

        // The number for a new order (from the local stock in a pool session).
        public string NextOrder()
        {
            return Text((IntPtr s, out int c) => Native.GetNextOrder(s, out c));
        }

        // Writes the report as a PDF file in `folder` and returns its path.
        public string Report(string reportId, string folder)
        {
            string prefix = Folder(folder);
            Call((IntPtr s, out int c) =>
            {
                c = Native.GetPrintResult(s, reportId, prefix);
                return IntPtr.Zero;
            });
            return prefix + "report#" + reportId + ".pdf";
        }

        // Writes every report of the id as PDF files in `folder` and returns
        // their paths, in the service's order.
        public string[] AllReports(string reportId, string folder)
        {
            string prefix = Folder(folder);
            string names = Text((IntPtr s, out int c) => Native.GetPrintResultAllC(s, reportId, prefix, out c));
            var paths = new List<string>();
            foreach (string name in names.Split(new[] { '\n' }, StringSplitOptions.RemoveEmptyEntries))
            {
                paths.Add(prefix + name);
            }
            return paths.ToArray();
        }

        public void SendClientInfo(string dbVersion, string updateTime)
        {
            Call((IntPtr s, out int c) =>
            {
                c = Native.SendClientInfoC(s, dbVersion, updateTime);
                return IntPtr.Zero;
            });
        }

        // Connects and logs in again after the connection was lost.
        public void Reconnect()
        {
            Call((IntPtr s, out int c) =>
            {
                Native.reconnect(s, out c);
                return IntPtr.Zero;
            });
        }

        // Logs out (once; later calls do nothing).
        public void Dispose()
        {
            session.Dispose();
        }

        // Progress, cancellation and the library's log join here once the
        // library has them: a Progress event and a CancellationToken taken
        // by the fetching methods (both through the session handle, held in
        // Call like every other use), and a static log delegate beside the
        // settings above.

        delegate IntPtr NativeCall(IntPtr session, out int code);

        // Runs one library call on the live handle (kept alive and not
        // released by another thread's Dispose while the call runs) and
        // turns a non-zero code into a TandrelException with the session's
        // description of it. Returns the call's text pointer, still owned.
        IntPtr Call(NativeCall call)
        {
            bool added = false;
            try
            {
                session.DangerousAddRef(ref added);
                IntPtr handle = session.DangerousGetHandle();
                int code;
                IntPtr text = call(handle, out code);
                if (code != 0)
                {
                    Native.FreeString(text);
                    throw new TandrelException((TandrelError)code, Native.LastFailure(handle));
                }
                return text;
            }
            catch (ObjectDisposedException)
            {
                throw new ObjectDisposedException("TandrelSession", "the session has been logged out");
            }
            finally
            {
                if (added) session.DangerousRelease();
            }
        }

        string Text(NativeCall call)
        {
            return Native.TakeText(Call(call)) ?? "";
        }

        static void Check(int code)
        {
            if (code != 0) throw new TandrelException((TandrelError)code, "");
        }

        // The library puts the folder before the file name as it is, so it
        // must end with a separator; "" is the working directory.
        static string Folder(string folder)
        {
            if (folder == null) throw new ArgumentNullException("folder");
            if (folder.Length == 0) return "";
            char last = folder[folder.Length - 1];
            return last == Path.DirectorySeparatorChar || last == Path.AltDirectorySeparatorChar
                ? folder : folder + Path.DirectorySeparatorChar;
        }
    }
}
