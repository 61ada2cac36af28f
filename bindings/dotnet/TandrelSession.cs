// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: The libTandrel authors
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
// separate sessions may be used from separate threads. The static settings,
// the log handler and Cancel are safe from any thread.
using System;
using System.Collections.Generic;
using System.IO;
using System.Runtime.ExceptionServices;
using System.Runtime.InteropServices;
using System.Threading;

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
        Aborted = Native.ERROR_ABORTED,
        UnknownCatalog = Native.ERROR_UNKNOWN_CATALOG,
        TooManyOrders = Native.ERROR_TOO_MANY_ORDERS,
        InvalidArgument = Native.ERROR_INVALID_ARGUMENT,
        ReportList = Native.ERROR_REPORT_LIST,
    }

    // Where a line of the library would have gone without a log handler.
    public enum TandrelLogLevel
    {
        StandardError = 1,
        StandardOutput = 2,
        Debug = 3,
    }

    // How far an answer has come: the bytes of its body so far, and the
    // length the service announced or -1. Returning true stops the call
    // (TandrelError.Aborted).
    public delegate bool TandrelProgress(long received, long expected);

    // One line the library wrote, on the thread that wrote it.
    public delegate void TandrelLog(TandrelLogLevel level, string line);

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

        // Every line the library writes goes to `handler` instead of the
        // console, process-wide, with one Debug line per exchange besides
        // (never a password or session id); null restores the console. The
        // handler runs on the thread that writes the line, a pool session's
        // refill thread included, and must not call SetLogHandler. An
        // exception it throws is dropped with its line: it cannot travel
        // through the library's frames.
        public static void SetLogHandler(TandrelLog handler)
        {
            Native.LogHandler thunk = null;
            if (handler != null)
            {
                thunk = (IntPtr context, int level, string line) =>
                {
                    try { handler((TandrelLogLevel)level, line ?? ""); }
                    catch (Exception) { }
                };
            }
            lock (logLock)
            {
                Check(Native.setLogHandler(thunk, IntPtr.Zero));
                // The library holds only the function pointer: the field
                // keeps the delegate from being collected while it is set.
                // Once setLogHandler returned, the old one is never called.
                logThunk = thunk;
            }
        }

        static readonly object logLock = new object();
        // Written, never read: its one use is to be a reference.
#pragma warning disable 414
        static Native.LogHandler logThunk;
#pragma warning restore 414

        // "1.0.0 (OpenSSL ..., SQLite ..., ...)", for support staff.
        public static string LibraryVersion
        {
            get
            {
                string text = Native.TakeText(Native.GetLibraryVersion());
                if (text == null) throw new OutOfMemoryException("libTandrel ran out of memory for its version text");
                return text;
            }
        }

        // Called on the calling thread while an answer arrives (about ten
        // times a second, and once when it is complete); true from it stops
        // the call with TandrelError.Aborted, and an exception from it stops
        // the call and is thrown by it. It must not call this session. Null
        // removes it. Not while a call runs on another thread.
        public TandrelProgress Progress
        {
            get { return progress; }
            set
            {
                Native.ProgressHandler thunk = null;
                if (value != null)
                {
                    thunk = (IntPtr context, long received, long expected) =>
                    {
                        try { return value(received, expected) ? 1 : 0; }
                        catch (Exception e)
                        {
                            // Thrown again by the call it stopped: it must
                            // not unwind through the library.
                            progressError = ExceptionDispatchInfo.Capture(e);
                            return 1;
                        }
                    };
                }
                Call((IntPtr s, out int c) =>
                {
                    c = Native.setProgressHandler(s, thunk, IntPtr.Zero);
                    return IntPtr.Zero;
                }, CancellationToken.None);
                // Held here for as long as the library may call it.
                progress = value;
                progressThunk = thunk;
            }
        }

        TandrelProgress progress;
#pragma warning disable 414
        Native.ProgressHandler progressThunk;
#pragma warning restore 414
        ExceptionDispatchInfo progressError;

        // Stops the call in progress on this session from any other thread
        // (a "Cancel" button): it throws TandrelException with
        // TandrelError.Aborted within about a tenth of a second, and the
        // session needs Reconnect before its next call. Does nothing when no
        // call is running or the session has been logged out.
        public void Cancel()
        {
            bool added = false;
            try
            {
                session.DangerousAddRef(ref added);
                Native.cancelCall(session.DangerousGetHandle());
            }
            catch (ObjectDisposedException)
            {
            }
            finally
            {
                if (added) session.DangerousRelease();
            }
        }

        // Operations: each returns the service's answer, or throws. A
        // cancelled token stops the call as Cancel does (TandrelError.Aborted).
        public string Dictionary(string catalogName, CancellationToken token = default(CancellationToken))
        {
            return Text((IntPtr s, out int c) => Native.GetDictionary(s, catalogName, out c), token);
        }

        public string DictionaryConsumables(CancellationToken token = default(CancellationToken))
        {
            return Text((IntPtr s, out int c) => Native.GetDictionaryConsumables(s, out c), token);
        }

        public string FreeOrders(int count, CancellationToken token = default(CancellationToken))
        {
            return Text((IntPtr s, out int c) => Native.GetFreeOrders(s, count, out c), token);
        }

        public string CreateOrder(string text, CancellationToken token = default(CancellationToken))
        {
            return Text((IntPtr s, out int c) => Native.CreateOrder(s, text, out c), token);
        }

        public string CreateOrderConsumables(string text, CancellationToken token = default(CancellationToken))
        {
            return Text((IntPtr s, out int c) => Native.CreateOrderConsumables(s, text, out c), token);
        }

        public string EditOrder(string text, CancellationToken token = default(CancellationToken))
        {
            return Text((IntPtr s, out int c) => Native.EditOrder(s, text, out c), token);
        }

        public string DeleteOrder(string orderNumber, CancellationToken token = default(CancellationToken))
        {
            return Text((IntPtr s, out int c) => Native.DeleteOrder(s, orderNumber, out c), token);
        }

        public string Results(string orderNumber, CancellationToken token = default(CancellationToken))
        {
            return Text((IntPtr s, out int c) => Native.GetResults(s, orderNumber, out c), token);
        }

        public string Pending(CancellationToken token = default(CancellationToken))
        {
            return Text((IntPtr s, out int c) => Native.GetPending(s, out c), token);
        }

        // The number for a new order (from the local stock in a pool session).
        public string NextOrder(CancellationToken token = default(CancellationToken))
        {
            return Text((IntPtr s, out int c) => Native.GetNextOrder(s, out c), token);
        }

        // Writes the report as a PDF file in `folder` and returns its path.
        public string Report(string reportId, string folder, CancellationToken token = default(CancellationToken))
        {
            string prefix = Folder(folder);
            Call((IntPtr s, out int c) =>
            {
                c = Native.GetPrintResult(s, reportId, prefix);
                return IntPtr.Zero;
            }, token);
            return prefix + "report#" + reportId + ".pdf";
        }

        // Writes every report of the id as PDF files in `folder` and returns
        // their paths, in the service's order.
        public string[] AllReports(string reportId, string folder, CancellationToken token = default(CancellationToken))
        {
            string prefix = Folder(folder);
            string names = Text((IntPtr s, out int c) => Native.GetPrintResultAllC(s, reportId, prefix, out c), token);
            var paths = new List<string>();
            foreach (string name in names.Split(new[] { '\n' }, StringSplitOptions.RemoveEmptyEntries))
            {
                paths.Add(prefix + name);
            }
            return paths.ToArray();
        }

        public void SendClientInfo(string dbVersion, string updateTime,
                                   CancellationToken token = default(CancellationToken))
        {
            Call((IntPtr s, out int c) =>
            {
                c = Native.SendClientInfoC(s, dbVersion, updateTime);
                return IntPtr.Zero;
            }, token);
        }

        // Connects and logs in again after the connection was lost.
        public void Reconnect(CancellationToken token = default(CancellationToken))
        {
            Call((IntPtr s, out int c) =>
            {
                Native.reconnect(s, out c);
                return IntPtr.Zero;
            }, token);
        }

        // Logs out (once; later calls do nothing).
        public void Dispose()
        {
            session.Dispose();
        }

        delegate IntPtr NativeCall(IntPtr session, out int code);

        // Runs one library call on the live handle (kept alive and not
        // released by another thread's Dispose while the call runs) and
        // turns a non-zero code into a TandrelException with the session's
        // description of it. Returns the call's text pointer, still owned.
        // The token cancels through cancelCall while the call runs; one
        // already cancelled stops the call before it goes out. A token
        // cancelled in the instant the library starts the call may let it
        // finish: the library ignores a cancel that comes before a call.
        IntPtr Call(NativeCall call, CancellationToken token)
        {
            bool added = false;
            try
            {
                session.DangerousAddRef(ref added);
                IntPtr handle = session.DangerousGetHandle();
                if (token.IsCancellationRequested)
                    throw new TandrelException(TandrelError.Aborted, "the call was cancelled before it started");
                int code;
                IntPtr text;
                progressError = null;
                using (token.CanBeCanceled ? token.Register(() => Native.cancelCall(handle)) : default(CancellationTokenRegistration))
                {
                    text = call(handle, out code);
                }
                if (code != 0)
                {
                    Native.FreeString(text);
                    ExceptionDispatchInfo error = progressError;
                    progressError = null;
                    if (error != null && code == Native.ERROR_ABORTED) error.Throw();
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

        string Text(NativeCall call, CancellationToken token)
        {
            return Native.TakeText(Call(call, token)) ?? "";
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
