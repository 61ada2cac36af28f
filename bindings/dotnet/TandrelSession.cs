// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: The libTandrel authors
// The C# face of Tandrel.dll (libTandrel.so on Linux, through Mono): a
// session object that logs out when disposed, strings in and out, and a
// TandrelException for every failure, carrying the result code and the
// library's own description of it. Built on the declarations of Tandrel.cs;
// the NuGet package Tandrel carries all three files compiled as
// Tandrel.Net.dll (bindings/dotnet/Tandrel.csproj). Compiled by hand:
//
//   mcs -target:library -unsafe -out:Tandrel.Net.dll Tandrel.cs NativeLoader.cs TandrelSession.cs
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
    /// <summary>
    /// The library's result codes (0 is success). A file step of a report
    /// fails with the system's error number instead, which has no name here:
    /// <see cref="TandrelException.Code"/> then holds that number cast to this type.
    /// </summary>
    public enum TandrelError
    {
        /// <summary>The call succeeded.</summary>
        Success = 0,
        /// <summary>The connection failed or the service answered with an error status.</summary>
        Communication = Native.ERROR_COMMUNICATION,
        /// <summary>The answer was larger than the library accepts.</summary>
        ResponseTooLarge = Native.ERROR_RESPONSE_TOO_LARGE,
        /// <summary>The answer could not be read.</summary>
        ResponseParse = Native.ERROR_RESPONSE_PARSE,
        /// <summary>The service refused the login.</summary>
        Login = Native.ERROR_LOGIN,
        /// <summary>TLS could not be set up.</summary>
        TlsContext = Native.ERROR_TLS_CONTEXT,
        /// <summary>The service could not be reached.</summary>
        Connect = Native.ERROR_CONNECT,
        /// <summary>The TLS session could not be created.</summary>
        TlsSession = Native.ERROR_TLS_SESSION,
        /// <summary>The TLS session could not take the connection.</summary>
        TlsSocket = Native.ERROR_TLS_SOCKET,
        /// <summary>The TLS handshake failed.</summary>
        TlsHandshake = Native.ERROR_TLS_HANDSHAKE,
        /// <summary>Memory ran out.</summary>
        OutOfMemory = Native.ERROR_OUT_OF_MEMORY,
        /// <summary>The call was stopped: progress handler, <see cref="TandrelSession.Cancel"/> or a cancelled token.</summary>
        Aborted = Native.ERROR_ABORTED,
        /// <summary>The service has no catalogue of that name.</summary>
        UnknownCatalog = Native.ERROR_UNKNOWN_CATALOG,
        /// <summary>More free order numbers were asked for than the service gives at once.</summary>
        TooManyOrders = Native.ERROR_TOO_MANY_ORDERS,
        /// <summary>An argument was refused before anything went out.</summary>
        InvalidArgument = Native.ERROR_INVALID_ARGUMENT,
        /// <summary>The service's list of reports could not be read.</summary>
        ReportList = Native.ERROR_REPORT_LIST,
    }

    /// <summary>Where a line of the library would have gone without a log handler.</summary>
    public enum TandrelLogLevel
    {
        /// <summary>Standard error.</summary>
        StandardError = 1,
        /// <summary>Standard output.</summary>
        StandardOutput = 2,
        /// <summary>Nowhere: a line for the log handler only (one per exchange).</summary>
        Debug = 3,
    }

    /// <summary>
    /// How far an answer has come. Returning true stops the call
    /// (<see cref="TandrelError.Aborted"/>).
    /// </summary>
    /// <param name="received">The bytes of the answer's body so far.</param>
    /// <param name="expected">The length the service announced, or -1.</param>
    /// <returns>true to stop the call.</returns>
    public delegate bool TandrelProgress(long received, long expected);

    /// <summary>One line the library wrote, on the thread that wrote it.</summary>
    /// <param name="level">Where it would have gone.</param>
    /// <param name="line">The line, without its line end.</param>
    public delegate void TandrelLog(TandrelLogLevel level, string line);

    /// <summary>
    /// A failed call: the code the library gave and its description for
    /// people (the host, the system's error, or the service's own answer).
    /// </summary>
    public class TandrelException : Exception
    {
        /// <summary>The result code.</summary>
        public TandrelError Code { get; private set; }

        /// <summary>The library's description of the failure ("" when it has none).</summary>
        public string Failure { get; private set; }

        /// <summary>A failure with its code and description.</summary>
        /// <param name="code">The result code.</param>
        /// <param name="failure">The description, or null.</param>
        public TandrelException(TandrelError code, string failure)
            : base(string.IsNullOrEmpty(failure)
                   ? string.Format("libTandrel failed with result code {0} ({1})", (int)code, code)
                   : string.Format("libTandrel failed with result code {0} ({1}): {2}", (int)code, code, failure))
        {
            Code = code;
            Failure = failure ?? "";
        }
    }

    /// <summary>
    /// The library's session handle; releasing it is the library's logout,
    /// never a free of the memory behind it.
    /// </summary>
    public sealed class SessionHandle : SafeHandle
    {
        /// <summary>Takes over a session that <see cref="Native"/> opened.</summary>
        /// <param name="session">The session, or IntPtr.Zero.</param>
        public SessionHandle(IntPtr session) : base(IntPtr.Zero, true)
        {
            SetHandle(session);
        }

        /// <summary>True for IntPtr.Zero.</summary>
        public override bool IsInvalid
        {
            get { return handle == IntPtr.Zero; }
        }

        /// <summary>Logs the session out.</summary>
        /// <returns>true.</returns>
        protected override bool ReleaseHandle()
        {
            Native.logout(handle);
            return true;
        }
    }

    /// <summary>
    /// A session with the laboratory service: log in with <see cref="Login"/>,
    /// call its operations, and dispose of it to log out. Every failure throws
    /// <see cref="TandrelException"/>. One session serves one call at a time;
    /// separate sessions may be used from separate threads.
    /// </summary>
    public sealed class TandrelSession : IDisposable
    {
        readonly SessionHandle session;

        // Before any library call, wherever the first one comes from.
        static TandrelSession()
        {
            NativeLoader.LoadBesideProgram();
        }

        TandrelSession(SessionHandle session)
        {
            this.session = session;
        }

        /// <summary>
        /// Logs in. withPool keeps a local stock of order numbers (orders.db
        /// in the working directory) for NextOrder. Throws TandrelException
        /// when the session could not be opened; nothing is left open then.
        /// </summary>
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

        /// <summary>
        /// Process-wide settings, for sessions created afterwards.
        /// "host" or "host:port".
        /// </summary>
        public static void SetServiceHost(string host)
        {
            Check(Native.setServiceHost(host));
        }

        /// <summary>
        /// Zero means no limit.
        /// </summary>
        public static void SetTimeouts(TimeSpan connect, TimeSpan stall)
        {
            Check(Native.setTimeouts(checked((int)connect.TotalMilliseconds),
                                     checked((int)stall.TotalMilliseconds)));
        }

        /// <summary>
        /// "http://[user:password@]host:port"; "" for none; null to let
        /// https_proxy and no_proxy decide again.
        /// </summary>
        public static void SetProxy(string url)
        {
            Check(Native.setProxy(url));
        }

        /// <summary>
        /// Every line the library writes goes to `handler` instead of the
        /// console, process-wide, with one Debug line per exchange besides
        /// (never a password or session id); null restores the console. The
        /// handler runs on the thread that writes the line, a pool session's
        /// refill thread included, and must not call SetLogHandler. An
        /// exception it throws is dropped with its line: it cannot travel
        /// through the library's frames.
        /// </summary>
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

        /// <summary>
        /// "1.0.0 (OpenSSL ..., SQLite ..., ...)", for support staff.
        /// </summary>
        public static string LibraryVersion
        {
            get
            {
                string text = Native.TakeText(Native.GetLibraryVersion());
                if (text == null) throw new OutOfMemoryException("libTandrel ran out of memory for its version text");
                return text;
            }
        }

        /// <summary>
        /// Called on the calling thread while an answer arrives (about ten
        /// times a second, and once when it is complete); true from it stops
        /// the call with TandrelError.Aborted, and an exception from it stops
        /// the call and is thrown by it. It must not call this session. Null
        /// removes it. Not while a call runs on another thread.
        /// </summary>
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

        /// <summary>
        /// Stops the call in progress on this session from any other thread
        /// (a "Cancel" button): it throws TandrelException with
        /// TandrelError.Aborted within about a tenth of a second, and the
        /// session needs Reconnect before its next call. Does nothing when no
        /// call is running or the session has been logged out.
        /// </summary>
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

        /// <summary>A catalogue by name ("tests", "bio", ...).</summary>
        /// <param name="catalogName">The catalogue's name.</param>
        /// <param name="token">Cancels the call as <see cref="Cancel"/> does (<see cref="TandrelError.Aborted"/>).</param>
        /// <returns>The catalogue.</returns>
        public string Dictionary(string catalogName, CancellationToken token = default(CancellationToken))
        {
            return Text((IntPtr s, out int c) => Native.GetDictionary(s, catalogName, out c), token);
        }

        /// <summary>The catalogue of consumables.</summary>
        public string DictionaryConsumables(CancellationToken token = default(CancellationToken))
        {
            return Text((IntPtr s, out int c) => Native.GetDictionaryConsumables(s, out c), token);
        }

        /// <summary>Free order numbers from the service, as its list.</summary>
        public string FreeOrders(int count, CancellationToken token = default(CancellationToken))
        {
            return Text((IntPtr s, out int c) => Native.GetFreeOrders(s, count, out c), token);
        }

        /// <summary>Places an order (its XML) and returns the service's answer.</summary>
        public string CreateOrder(string text, CancellationToken token = default(CancellationToken))
        {
            return Text((IntPtr s, out int c) => Native.CreateOrder(s, text, out c), token);
        }

        /// <summary>Places an order of consumables (its XML) and returns the service's answer.</summary>
        public string CreateOrderConsumables(string text, CancellationToken token = default(CancellationToken))
        {
            return Text((IntPtr s, out int c) => Native.CreateOrderConsumables(s, text, out c), token);
        }

        /// <summary>Changes an order (its XML) and returns the service's answer.</summary>
        public string EditOrder(string text, CancellationToken token = default(CancellationToken))
        {
            return Text((IntPtr s, out int c) => Native.EditOrder(s, text, out c), token);
        }

        /// <summary>Deletes an order and returns the service's answer.</summary>
        public string DeleteOrder(string orderNumber, CancellationToken token = default(CancellationToken))
        {
            return Text((IntPtr s, out int c) => Native.DeleteOrder(s, orderNumber, out c), token);
        }

        /// <summary>The results of an order.</summary>
        public string Results(string orderNumber, CancellationToken token = default(CancellationToken))
        {
            return Text((IntPtr s, out int c) => Native.GetResults(s, orderNumber, out c), token);
        }

        /// <summary>The work the service holds for the laboratory.</summary>
        public string Pending(CancellationToken token = default(CancellationToken))
        {
            return Text((IntPtr s, out int c) => Native.GetPending(s, out c), token);
        }

        /// <summary>
        /// The number for a new order (from the local stock in a pool session).
        /// </summary>
        public string NextOrder(CancellationToken token = default(CancellationToken))
        {
            return Text((IntPtr s, out int c) => Native.GetNextOrder(s, out c), token);
        }

        /// <summary>
        /// Writes the report as a PDF file in `folder` and returns its path.
        /// </summary>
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

        /// <summary>
        /// Writes every report of the id as PDF files in `folder` and returns
        /// their paths, in the service's order.
        /// </summary>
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

        /// <summary>Tells the service the caller's catalogue version and when it was updated.</summary>
        public void SendClientInfo(string dbVersion, string updateTime,
                                   CancellationToken token = default(CancellationToken))
        {
            Call((IntPtr s, out int c) =>
            {
                c = Native.SendClientInfoC(s, dbVersion, updateTime);
                return IntPtr.Zero;
            }, token);
        }

        /// <summary>
        /// Connects and logs in again after the connection was lost.
        /// </summary>
        public void Reconnect(CancellationToken token = default(CancellationToken))
        {
            Call((IntPtr s, out int c) =>
            {
                Native.reconnect(s, out c);
                return IntPtr.Zero;
            }, token);
        }

        /// <summary>
        /// Logs out (once; later calls do nothing).
        /// </summary>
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
