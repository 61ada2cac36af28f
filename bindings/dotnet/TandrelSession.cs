// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: The libTandrel authors
// The C# face of Tandrel.dll (libTandrel.so on Linux, through Mono): a
// session object that logs out when disposed, strings (or streams of UTF-8) in
// and out, every operation also as a task, and an exception for every
// failure: TandrelException and its subclasses carry the result code and the
// library's own description of it, a report's file step throws IOException,
// a cancelled token OperationCanceledException. Built on the declarations of
// Tandrel.cs; the NuGet package Tandrel carries all three files compiled as
// Tandrel.Net.dll (bindings/dotnet/Tandrel.csproj). Compiled by hand:
//
//   mcs -target:library -unsafe -out:Tandrel.Net.dll Tandrel.cs NativeLoader.cs TandrelSession.cs
//
// Ownership: every text the library returns is copied into a string and
// released with FreeString at once, or (the ...Stream forms) read in place
// through a stream that releases it when disposed; the caller never sees a
// library pointer. The session handle is a SafeHandle, so a session that is
// never disposed is still logged out by the finalizer, and one disposed
// twice is logged out once.
//
// Threading: a session may be shared by several threads; its calls take
// turns, waiting here (with the caller's token, and without holding a
// thread in the Async forms) rather than inside the library, so that a
// waiting call can be cancelled and sends nothing then. The static
// settings, the log handler and Cancel are safe from any thread.
using System;
using System.Collections.Generic;
using System.IO;
using System.Runtime.ExceptionServices;
using System.Runtime.InteropServices;
using System.Threading;
using System.Threading.Tasks;

namespace Tandrel
{
    /// <summary>
    /// The library's result codes (0 is success). A file step of a report
    /// fails with the system's error number instead, which TandrelSession
    /// throws as <see cref="IOException"/>.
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
        /// <summary>The call was stopped: progress handler, <see cref="TandrelSession.Cancel"/> or a cancelled token (inside its OperationCanceledException).</summary>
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
    /// The subclasses name the failures a program most often handles apart:
    /// <see cref="TandrelLoginRefusedException"/>,
    /// <see cref="TandrelServiceUnreachableException"/> and
    /// <see cref="TandrelRequestRefusedException"/>.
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

        // The exception of the library's failure `code`: the class by the
        // code and, for ERROR_COMMUNICATION, by whether the service answered
        // (`status`, GetLastStatus: 0 when no answer came).
        internal static TandrelException For(int code, string failure, int status)
        {
            switch (code)
            {
                case Native.ERROR_LOGIN:
                    return new TandrelLoginRefusedException(failure);
                case Native.ERROR_CONNECT:
                    return new TandrelServiceUnreachableException((TandrelError)code, failure);
                case Native.ERROR_COMMUNICATION:
                    if (status == 0) return new TandrelServiceUnreachableException((TandrelError)code, failure);
                    return new TandrelRequestRefusedException(status, failure);
                default:
                    return new TandrelException((TandrelError)code, failure);
            }
        }
    }

    /// <summary>The service refused the login (<see cref="TandrelError.Login"/>): a wrong account or password.</summary>
    public class TandrelLoginRefusedException : TandrelException
    {
        /// <summary>A refused login with the library's description.</summary>
        /// <param name="failure">The description, or null.</param>
        public TandrelLoginRefusedException(string failure) : base(TandrelError.Login, failure)
        {
        }
    }

    /// <summary>
    /// No answer came from the service: it could not be reached
    /// (<see cref="TandrelError.Connect"/>), or the connection failed or
    /// was cut before an answer was whole (<see cref="TandrelError.Communication"/>).
    /// Worth trying again later.
    /// </summary>
    public class TandrelServiceUnreachableException : TandrelException
    {
        /// <summary>A failure without an answer, with its code and description.</summary>
        /// <param name="code">The result code.</param>
        /// <param name="failure">The description, or null.</param>
        public TandrelServiceUnreachableException(TandrelError code, string failure) : base(code, failure)
        {
        }
    }

    /// <summary>
    /// The service answered the request with an error status
    /// (<see cref="TandrelError.Communication"/>): an unknown order (404),
    /// a malformed order (400). <see cref="TandrelException.Failure"/>
    /// quotes its answer. Sending the same request again gets the same answer.
    /// </summary>
    public class TandrelRequestRefusedException : TandrelException
    {
        /// <summary>The HTTP status of the service's answer (404, 400, 500, ...).</summary>
        public int StatusCode { get; private set; }

        /// <summary>A refusal with the service's status and the library's description.</summary>
        /// <param name="statusCode">The HTTP status.</param>
        /// <param name="failure">The description, or null.</param>
        public TandrelRequestRefusedException(int statusCode, string failure)
            : base(TandrelError.Communication, failure)
        {
            StatusCode = statusCode;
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
    /// A session with the laboratory service: log in with <see cref="Login"/>
    /// (or <see cref="LoginAsync"/>), call its operations, and dispose of it
    /// to log out. Failures throw <see cref="TandrelException"/> or one of
    /// its subclasses, a report's file step <see cref="IOException"/>, and a
    /// cancelled <see cref="CancellationToken"/> <see cref="OperationCanceledException"/>.
    /// Safe to share across threads: the calls on one session wait for each
    /// other (each holds the session for its whole exchange), in either form,
    /// plain or <c>...Async</c>; separate sessions never wait for each other.
    /// </summary>
    public sealed class TandrelSession : IDisposable
    {
        readonly SessionHandle session;
        // One call at a time on this session, waited for with the caller's
        // token (and without holding a thread, in the Async forms). The
        // library would serialize them too; this one also keeps the progress
        // handler's captured exception with the call it stopped.
        readonly SemaphoreSlim turn = new SemaphoreSlim(1, 1);

        // Before any library call, wherever the first one comes from.
        static TandrelSession()
        {
            NativeLoader.LoadBesideProgram();
            // Quiet until the program asks: the library's console lines
            // would land in the program's own standard output and error.
            lock (logLock)
            {
                InstallLog(null, null);
            }
        }

        TandrelSession(SessionHandle session)
        {
            this.session = session;
        }

        /// <summary>
        /// Logs in. withPool keeps a local stock of order numbers (orders.db
        /// in the working directory, or the folder of <see cref="SetPoolFolder"/>)
        /// for NextOrder. host ("host" or "host:port") names this session's
        /// service, leaving <see cref="SetServiceHost"/>'s setting as it is;
        /// null takes that setting. Throws TandrelLoginRefusedException for a
        /// wrong account or password, TandrelServiceUnreachableException when
        /// the service gives no answer, and TandrelException otherwise; nothing
        /// is left open then. A cancelled token throws OperationCanceledException
        /// at once; the login under way then ends in the background (within the
        /// connect time limit) and is logged out.
        /// </summary>
        /// <param name="user">The laboratory account.</param>
        /// <param name="password">Its password.</param>
        /// <param name="withPool">Keep a local stock of order numbers.</param>
        /// <param name="host">This session's service, or null for the process-wide one.</param>
        /// <param name="token">Cancels the login.</param>
        /// <returns>The session.</returns>
        public static TandrelSession Login(string user, string password, bool withPool = false, string host = null,
                                           CancellationToken token = default(CancellationToken))
        {
            CheckLogin(user, password);
            token.ThrowIfCancellationRequested();
            if (!token.CanBeCanceled) return Open(user, password, withPool, host);
            return Opened(Task.Run(() => Open(user, password, withPool, host)), token).GetAwaiter().GetResult();
        }

        /// <summary>
        /// <see cref="Login"/> on a thread of the pool; the task ends with its
        /// session or its exception, or as cancelled once the token is.
        /// </summary>
        /// <param name="user">The laboratory account.</param>
        /// <param name="password">Its password.</param>
        /// <param name="withPool">Keep a local stock of order numbers.</param>
        /// <param name="host">This session's service, or null for the process-wide one.</param>
        /// <param name="token">Cancels the login.</param>
        /// <returns>The session, when the task ends.</returns>
        public static Task<TandrelSession> LoginAsync(string user, string password, bool withPool = false,
                                                      string host = null,
                                                      CancellationToken token = default(CancellationToken))
        {
            CheckLogin(user, password);
            token.ThrowIfCancellationRequested();
            Task<TandrelSession> opening = Task.Run(() => Open(user, password, withPool, host));
            return token.CanBeCanceled ? Opened(opening, token) : opening;
        }

        static void CheckLogin(string user, string password)
        {
            if (user == null) throw new ArgumentNullException("user");
            if (password == null) throw new ArgumentNullException("password");
        }

        static TandrelSession Open(string user, string password, bool withPool, string host)
        {
            int code;
            IntPtr opened = host == null
                ? Native.getTransport(user, password, withPool, out code)
                : Native.loginTo(host, user, password, withPool, out code);
            var handle = new SessionHandle(opened);
            if (handle.IsInvalid) throw TandrelException.For(code, "", 0);
            if (code != 0)
            {
                IntPtr raw = handle.DangerousGetHandle();
                TandrelException failure = TandrelException.For(code, Native.LastFailure(raw), Native.GetLastStatus(raw));
                handle.Dispose();
                throw failure;
            }
            return new TandrelSession(handle);
        }

        // The library cannot stop a login half-way: a cancel lets the caller
        // go at once and leaves the login to end by itself, its session then
        // logged out and its failure observed.
        static async Task<TandrelSession> Opened(Task<TandrelSession> opening, CancellationToken token)
        {
            var cancelled = new TaskCompletionSource<bool>();
            using (token.Register(() => cancelled.TrySetResult(true)))
            {
                if (await Task.WhenAny(opening, cancelled.Task).ConfigureAwait(false) != opening)
                {
                    _ = opening.ContinueWith(t =>
                    {
                        if (t.Status == TaskStatus.RanToCompletion) t.Result.Dispose();
                        else if (t.Exception != null) t.Exception.Handle(e => true);
                    }, TaskContinuationOptions.ExecuteSynchronously);
                    throw new OperationCanceledException("the login was cancelled", token);
                }
            }
            return await opening.ConfigureAwait(false);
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
        /// The folder where pool sessions opened afterwards keep orders.db
        /// (a service whose working directory is not its own names one);
        /// null or "" for the working directory. The folder must exist:
        /// TandrelException with <see cref="TandrelError.InvalidArgument"/>
        /// otherwise, and the setting stays as it was.
        /// </summary>
        /// <param name="folder">An existing folder, or null.</param>
        public static void SetPoolFolder(string folder)
        {
            Check(Native.setPoolFolder(folder));
        }

        /// <summary>
        /// Every line the library writes goes to `handler`, process-wide,
        /// with one Debug line per exchange besides (never a password or
        /// session id); null removes it. The lines never reach the console
        /// unless <see cref="ConsoleLog"/> is set. The handler runs on the
        /// thread that writes the line, a pool session's refill thread
        /// included, and must not call SetLogHandler or a session. An
        /// exception it throws is dropped with its line: it cannot travel
        /// through the library's frames.
        /// </summary>
        public static void SetLogHandler(TandrelLog handler)
        {
            lock (logLock)
            {
                InstallLog(handler, logEvent);
                logHandler = handler;
            }
        }

        /// <summary>
        /// The library's lines, for a program's own log: each line goes to
        /// the event's handlers (and to <see cref="SetLogHandler"/>'s
        /// handler, if set), with one Debug line per exchange besides (never
        /// a password or session id). Without any, the lines go nowhere: the
        /// wrapper keeps the program's standard output and error to itself
        /// unless <see cref="ConsoleLog"/> is set. As SetLogHandler says: on the
        /// thread that writes the line, never calling a session, exceptions
        /// dropped. The package Tandrel.Extensions.Logging hands them to an ILogger.
        /// </summary>
        public static event Action<TandrelLogLevel, string> Log
        {
            add
            {
                lock (logLock)
                {
                    var handlers = (Action<TandrelLogLevel, string>)Delegate.Combine(logEvent, value);
                    InstallLog(logHandler, handlers);
                    logEvent = handlers;
                }
            }
            remove
            {
                lock (logLock)
                {
                    var handlers = (Action<TandrelLogLevel, string>)Delegate.Remove(logEvent, value);
                    InstallLog(logHandler, handlers);
                    logEvent = handlers;
                }
            }
        }

        /// <summary>
        /// Whether the library writes its lines on the program's standard
        /// output and error, as it does for a C program ("Try to get 500
        /// foldernos", "Create thread!" and the rest): false by default, so
        /// that a program's own output stays its own. While it is true,
        /// <see cref="SetLogHandler"/>'s handler and <see cref="Log"/>'s hear
        /// nothing. Process-wide, safe from any thread.
        /// </summary>
        public static bool ConsoleLog
        {
            get { lock (logLock) return console; }
            set
            {
                lock (logLock)
                {
                    console = value;
                    InstallLog(logHandler, logEvent);
                }
            }
        }

        // Sets the library's handler to one that hands each line to both
        // (dropping it when both are null), or none (the console) when the
        // program asked for the console. Under logLock.
        static void InstallLog(TandrelLog handler, Action<TandrelLogLevel, string> handlers)
        {
            Native.LogHandler thunk = null;
            if (!console)
            {
                thunk = (IntPtr context, int level, string line) =>
                {
                    line = line ?? "";
                    if (handler != null)
                    {
                        try { handler((TandrelLogLevel)level, line); }
                        catch (Exception) { }
                    }
                    if (handlers == null) return;
                    foreach (Action<TandrelLogLevel, string> one in handlers.GetInvocationList())
                    {
                        try { one((TandrelLogLevel)level, line); }
                        catch (Exception) { }
                    }
                };
            }
            Check(Native.setLogHandler(thunk, IntPtr.Zero));
            // The library holds only the function pointer: the field keeps
            // the delegate from being collected while it is set. Once
            // setLogHandler returned, the old one is never called.
            logThunk = thunk;
        }

        static readonly object logLock = new object();
        static bool console;
        static TandrelLog logHandler;
        static Action<TandrelLogLevel, string> logEvent;
        // Written, never read: its one use is to be a reference.
#pragma warning disable 414
        static Native.LogHandler logThunk;
#pragma warning restore 414

        /// <summary>
        /// "1.1.0 (OpenSSL ..., SQLite ..., ...)", for support staff.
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
        /// Called on the thread that makes the call (a thread of the pool for
        /// the Async forms) while an answer arrives (about ten times a second,
        /// and once when it is complete); true from it stops the call with
        /// TandrelError.Aborted, and an exception from it stops the call and
        /// is thrown by it. It must not call this session. Null removes it.
        /// Setting it waits for a call in progress.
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
                InTurn(() =>
                {
                    Exchange((IntPtr s, out int c) =>
                    {
                        c = Native.setProgressHandler(s, thunk, IntPtr.Zero);
                        return IntPtr.Zero;
                    }, CancellationToken.None);
                    // Held here for as long as the library may call it.
                    progress = value;
                    progressThunk = thunk;
                    return true;
                }, CancellationToken.None);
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

        // Operations: each returns the service's answer, or throws. Each has
        // an Async form, which waits for its turn without holding a thread
        // and makes the call on a thread of the pool. A token cancelled while
        // the call waits for its turn, or before, throws
        // OperationCanceledException and sends nothing; one cancelled while
        // the call runs stops it as Cancel does and throws
        // OperationCanceledException (with the library's TandrelException
        // inside): the session then needs Reconnect.

        /// <summary>A catalogue by name ("tests", "bio", ...).</summary>
        /// <param name="catalogName">The catalogue's name.</param>
        /// <param name="token">Cancels the call.</param>
        /// <returns>The catalogue.</returns>
        public string Dictionary(string catalogName, CancellationToken token = default(CancellationToken))
        {
            return Text((IntPtr s, out int c) => Native.GetDictionary(s, catalogName, out c), token);
        }

        /// <summary><see cref="Dictionary"/> as a task.</summary>
        public Task<string> DictionaryAsync(string catalogName, CancellationToken token = default(CancellationToken))
        {
            return TextAsync((IntPtr s, out int c) => Native.GetDictionary(s, catalogName, out c), token);
        }

        /// <summary>
        /// A catalogue as a read-only stream of its UTF-8 bytes, read straight
        /// from the library's memory (nothing copied) until the stream is
        /// disposed, which releases that memory: for an XML reader that reads
        /// UTF-8 itself (XmlReader.Create(stream)), a large catalogue costs
        /// neither a string of twice its size nor a copy. Dispose it
        /// (using); the stream is independent of the session.
        /// </summary>
        /// <param name="catalogName">The catalogue's name.</param>
        /// <param name="token">Cancels the call.</param>
        /// <returns>The catalogue's bytes, to be disposed.</returns>
        public Stream DictionaryStream(string catalogName, CancellationToken token = default(CancellationToken))
        {
            return TextStream((IntPtr s, out int c) => Native.GetDictionary(s, catalogName, out c), token);
        }

        /// <summary><see cref="DictionaryStream"/> as a task.</summary>
        public Task<Stream> DictionaryStreamAsync(string catalogName, CancellationToken token = default(CancellationToken))
        {
            return TextStreamAsync((IntPtr s, out int c) => Native.GetDictionary(s, catalogName, out c), token);
        }

        /// <summary>The catalogue of consumables.</summary>
        public string DictionaryConsumables(CancellationToken token = default(CancellationToken))
        {
            return Text((IntPtr s, out int c) => Native.GetDictionaryConsumables(s, out c), token);
        }

        /// <summary><see cref="DictionaryConsumables"/> as a task.</summary>
        public Task<string> DictionaryConsumablesAsync(CancellationToken token = default(CancellationToken))
        {
            return TextAsync((IntPtr s, out int c) => Native.GetDictionaryConsumables(s, out c), token);
        }

        /// <summary>The catalogue of consumables as a stream of its UTF-8 bytes, as <see cref="DictionaryStream"/>.</summary>
        public Stream DictionaryConsumablesStream(CancellationToken token = default(CancellationToken))
        {
            return TextStream((IntPtr s, out int c) => Native.GetDictionaryConsumables(s, out c), token);
        }

        /// <summary><see cref="DictionaryConsumablesStream"/> as a task.</summary>
        public Task<Stream> DictionaryConsumablesStreamAsync(CancellationToken token = default(CancellationToken))
        {
            return TextStreamAsync((IntPtr s, out int c) => Native.GetDictionaryConsumables(s, out c), token);
        }

        /// <summary>Free order numbers from the service, as its list.</summary>
        public string FreeOrders(int count, CancellationToken token = default(CancellationToken))
        {
            return Text((IntPtr s, out int c) => Native.GetFreeOrders(s, count, out c), token);
        }

        /// <summary><see cref="FreeOrders"/> as a task.</summary>
        public Task<string> FreeOrdersAsync(int count, CancellationToken token = default(CancellationToken))
        {
            return TextAsync((IntPtr s, out int c) => Native.GetFreeOrders(s, count, out c), token);
        }

        /// <summary>Places an order (its XML) and returns the service's answer.</summary>
        public string CreateOrder(string text, CancellationToken token = default(CancellationToken))
        {
            return Text((IntPtr s, out int c) => Native.CreateOrder(s, text, out c), token);
        }

        /// <summary><see cref="CreateOrder"/> as a task.</summary>
        public Task<string> CreateOrderAsync(string text, CancellationToken token = default(CancellationToken))
        {
            return TextAsync((IntPtr s, out int c) => Native.CreateOrder(s, text, out c), token);
        }

        /// <summary>Places an order of consumables (its XML) and returns the service's answer.</summary>
        public string CreateOrderConsumables(string text, CancellationToken token = default(CancellationToken))
        {
            return Text((IntPtr s, out int c) => Native.CreateOrderConsumables(s, text, out c), token);
        }

        /// <summary><see cref="CreateOrderConsumables"/> as a task.</summary>
        public Task<string> CreateOrderConsumablesAsync(string text, CancellationToken token = default(CancellationToken))
        {
            return TextAsync((IntPtr s, out int c) => Native.CreateOrderConsumables(s, text, out c), token);
        }

        /// <summary>Changes an order (its XML) and returns the service's answer.</summary>
        public string EditOrder(string text, CancellationToken token = default(CancellationToken))
        {
            return Text((IntPtr s, out int c) => Native.EditOrder(s, text, out c), token);
        }

        /// <summary><see cref="EditOrder"/> as a task.</summary>
        public Task<string> EditOrderAsync(string text, CancellationToken token = default(CancellationToken))
        {
            return TextAsync((IntPtr s, out int c) => Native.EditOrder(s, text, out c), token);
        }

        /// <summary>Deletes an order and returns the service's answer.</summary>
        public string DeleteOrder(string orderNumber, CancellationToken token = default(CancellationToken))
        {
            return Text((IntPtr s, out int c) => Native.DeleteOrder(s, orderNumber, out c), token);
        }

        /// <summary><see cref="DeleteOrder"/> as a task.</summary>
        public Task<string> DeleteOrderAsync(string orderNumber, CancellationToken token = default(CancellationToken))
        {
            return TextAsync((IntPtr s, out int c) => Native.DeleteOrder(s, orderNumber, out c), token);
        }

        /// <summary>
        /// The results of an order (which leaves the pending work). An
        /// unknown order is the service's refusal: TandrelRequestRefusedException, StatusCode 404.
        /// </summary>
        public string Results(string orderNumber, CancellationToken token = default(CancellationToken))
        {
            return Text((IntPtr s, out int c) => Native.GetResults(s, orderNumber, out c), token);
        }

        /// <summary><see cref="Results"/> as a task.</summary>
        public Task<string> ResultsAsync(string orderNumber, CancellationToken token = default(CancellationToken))
        {
            return TextAsync((IntPtr s, out int c) => Native.GetResults(s, orderNumber, out c), token);
        }

        /// <summary>The results of an order as a stream of their UTF-8 bytes, as <see cref="DictionaryStream"/>.</summary>
        public Stream ResultsStream(string orderNumber, CancellationToken token = default(CancellationToken))
        {
            return TextStream((IntPtr s, out int c) => Native.GetResults(s, orderNumber, out c), token);
        }

        /// <summary><see cref="ResultsStream"/> as a task.</summary>
        public Task<Stream> ResultsStreamAsync(string orderNumber, CancellationToken token = default(CancellationToken))
        {
            return TextStreamAsync((IntPtr s, out int c) => Native.GetResults(s, orderNumber, out c), token);
        }

        /// <summary>The work the service holds for the laboratory.</summary>
        public string Pending(CancellationToken token = default(CancellationToken))
        {
            return Text((IntPtr s, out int c) => Native.GetPending(s, out c), token);
        }

        /// <summary><see cref="Pending"/> as a task.</summary>
        public Task<string> PendingAsync(CancellationToken token = default(CancellationToken))
        {
            return TextAsync((IntPtr s, out int c) => Native.GetPending(s, out c), token);
        }

        /// <summary>The pending work as a stream of its UTF-8 bytes, as <see cref="DictionaryStream"/>.</summary>
        public Stream PendingStream(CancellationToken token = default(CancellationToken))
        {
            return TextStream((IntPtr s, out int c) => Native.GetPending(s, out c), token);
        }

        /// <summary><see cref="PendingStream"/> as a task.</summary>
        public Task<Stream> PendingStreamAsync(CancellationToken token = default(CancellationToken))
        {
            return TextStreamAsync((IntPtr s, out int c) => Native.GetPending(s, out c), token);
        }

        /// <summary>
        /// The orders of the days from that of <paramref name="start"/> to
        /// that of <paramref name="end"/>, both as calendar dates of the
        /// machine's time zone (the time of day is not sent); today's:
        /// both DateTimeOffset.Now. Moments after 2038-01-19 are refused
        /// with ArgumentOutOfRangeException.
        /// </summary>
        /// <param name="start">A moment on the first day.</param>
        /// <param name="end">A moment on the last day.</param>
        /// <param name="token">Cancels the call.</param>
        /// <returns>The service's list of orders (XML).</returns>
        public string Orders(DateTimeOffset start, DateTimeOffset end, CancellationToken token = default(CancellationToken))
        {
            return Text(OrdersCall(start, end), token);
        }

        /// <summary><see cref="Orders"/> as a task.</summary>
        public Task<string> OrdersAsync(DateTimeOffset start, DateTimeOffset end,
                                        CancellationToken token = default(CancellationToken))
        {
            return TextAsync(OrdersCall(start, end), token);
        }

        /// <summary>The orders of a range of days as a stream of their UTF-8 bytes, as <see cref="DictionaryStream"/>.</summary>
        public Stream OrdersStream(DateTimeOffset start, DateTimeOffset end,
                                  CancellationToken token = default(CancellationToken))
        {
            return TextStream(OrdersCall(start, end), token);
        }

        /// <summary><see cref="OrdersStream"/> as a task.</summary>
        public Task<Stream> OrdersStreamAsync(DateTimeOffset start, DateTimeOffset end,
                                             CancellationToken token = default(CancellationToken))
        {
            return TextStreamAsync(OrdersCall(start, end), token);
        }

        static NativeCall OrdersCall(DateTimeOffset start, DateTimeOffset end)
        {
            int from = Seconds(start, "start"), to = Seconds(end, "end");
            return (IntPtr s, out int c) => Native.GetOrders(s, from, to, out c);
        }

        // The library takes 32-bit seconds since 1970.
        static int Seconds(DateTimeOffset moment, string name)
        {
            long seconds = moment.ToUnixTimeSeconds();
            if (seconds < int.MinValue || seconds > int.MaxValue)
                throw new ArgumentOutOfRangeException(name, moment, "the library takes moments from 1901-12-13 to 2038-01-19");
            return (int)seconds;
        }

        /// <summary>
        /// The number for a new order (from the local stock in a pool session).
        /// </summary>
        public string NextOrder(CancellationToken token = default(CancellationToken))
        {
            return Text((IntPtr s, out int c) => Native.GetNextOrder(s, out c), token);
        }

        /// <summary><see cref="NextOrder"/> as a task.</summary>
        public Task<string> NextOrderAsync(CancellationToken token = default(CancellationToken))
        {
            return TextAsync((IntPtr s, out int c) => Native.GetNextOrder(s, out c), token);
        }

        /// <summary>
        /// Writes the report as a PDF file in `folder` and returns its path.
        /// A file that cannot be written (a missing folder, no permission)
        /// throws IOException with the library's description.
        /// </summary>
        public string Report(string reportId, string folder, CancellationToken token = default(CancellationToken))
        {
            string prefix = Folder(folder);
            return InTurn(() => ReportIn(reportId, prefix, token), token);
        }

        /// <summary><see cref="Report"/> as a task.</summary>
        public Task<string> ReportAsync(string reportId, string folder, CancellationToken token = default(CancellationToken))
        {
            string prefix = Folder(folder);
            return InTurnAsync(() => ReportIn(reportId, prefix, token), token);
        }

        string ReportIn(string reportId, string prefix, CancellationToken token)
        {
            Exchange((IntPtr s, out int c) =>
            {
                c = Native.GetPrintResult(s, reportId, prefix);
                return IntPtr.Zero;
            }, token);
            return prefix + "report#" + reportId + ".pdf";
        }

        /// <summary>
        /// Writes every report of the id as PDF files in `folder` and returns
        /// their paths, in the service's order; IOException as <see cref="Report"/>.
        /// </summary>
        public string[] AllReports(string reportId, string folder, CancellationToken token = default(CancellationToken))
        {
            string prefix = Folder(folder);
            return InTurn(() => AllReportsIn(reportId, prefix, token), token);
        }

        /// <summary><see cref="AllReports"/> as a task.</summary>
        public Task<string[]> AllReportsAsync(string reportId, string folder,
                                              CancellationToken token = default(CancellationToken))
        {
            string prefix = Folder(folder);
            return InTurnAsync(() => AllReportsIn(reportId, prefix, token), token);
        }

        string[] AllReportsIn(string reportId, string prefix, CancellationToken token)
        {
            string names = Native.TakeText(Exchange((IntPtr s, out int c) =>
                Native.GetPrintResultAllC(s, reportId, prefix, out c), token)) ?? "";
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
            InTurn(() => Exchange(SendClientInfoCall(dbVersion, updateTime), token), token);
        }

        /// <summary><see cref="SendClientInfo"/> as a task.</summary>
        public Task SendClientInfoAsync(string dbVersion, string updateTime,
                                        CancellationToken token = default(CancellationToken))
        {
            return InTurnAsync(() => Exchange(SendClientInfoCall(dbVersion, updateTime), token), token);
        }

        static NativeCall SendClientInfoCall(string dbVersion, string updateTime)
        {
            return (IntPtr s, out int c) =>
            {
                c = Native.SendClientInfoC(s, dbVersion, updateTime);
                return IntPtr.Zero;
            };
        }

        /// <summary>
        /// Connects and logs in again after the connection was lost or a
        /// call was stopped.
        /// </summary>
        public void Reconnect(CancellationToken token = default(CancellationToken))
        {
            InTurn(() => Exchange(ReconnectCall, token), token);
        }

        /// <summary><see cref="Reconnect"/> as a task.</summary>
        public Task ReconnectAsync(CancellationToken token = default(CancellationToken))
        {
            return InTurnAsync(() => Exchange(ReconnectCall, token), token);
        }

        static IntPtr ReconnectCall(IntPtr s, out int c)
        {
            Native.reconnect(s, out c);
            return IntPtr.Zero;
        }

        /// <summary>
        /// Logs out (once; later calls do nothing). Waits for a call in
        /// progress on another thread; calls made afterwards throw
        /// ObjectDisposedException.
        /// </summary>
        public void Dispose()
        {
            session.Dispose();
        }

        delegate IntPtr NativeCall(IntPtr session, out int code);

        string Text(NativeCall call, CancellationToken token)
        {
            return InTurn(() => Native.TakeText(Exchange(call, token)) ?? "", token);
        }

        Task<string> TextAsync(NativeCall call, CancellationToken token)
        {
            return InTurnAsync(() => Native.TakeText(Exchange(call, token)) ?? "", token);
        }

        Stream TextStream(NativeCall call, CancellationToken token)
        {
            return InTurn(() => Native.TakeStream(Exchange(call, token)) ?? new MemoryStream(new byte[0], false), token);
        }

        Task<Stream> TextStreamAsync(NativeCall call, CancellationToken token)
        {
            return InTurnAsync(() => Native.TakeStream(Exchange(call, token)) ?? new MemoryStream(new byte[0], false), token);
        }

        // Runs `work` in this session's turn, waited for on this thread.
        T InTurn<T>(Func<T> work, CancellationToken token)
        {
            turn.Wait(token);
            try { return work(); }
            finally { turn.Release(); }
        }

        // Runs `work` in this session's turn, waited for without a thread,
        // on a thread of the pool.
        async Task<T> InTurnAsync<T>(Func<T> work, CancellationToken token)
        {
            await turn.WaitAsync(token).ConfigureAwait(false);
            try { return await Task.Run(work).ConfigureAwait(false); }
            finally { turn.Release(); }
        }

        Task InTurnAsync(Func<IntPtr> work, CancellationToken token)
        {
            return InTurnAsync<IntPtr>(work, token);
        }

        // Runs one library call on the live handle (kept alive and not
        // released by another thread's Dispose while the call runs) and
        // turns a non-zero code into the exception for it, with the
        // session's description. Returns the call's text pointer, still
        // owned. In the session's turn. The token cancels through cancelCall
        // while the call runs; one already cancelled stops the call before it
        // goes out. A token cancelled in the instant the library starts the
        // call may let it finish: the library ignores a cancel that comes
        // before a call.
        IntPtr Exchange(NativeCall call, CancellationToken token)
        {
            bool added = false;
            try
            {
                session.DangerousAddRef(ref added);
                IntPtr handle = session.DangerousGetHandle();
                token.ThrowIfCancellationRequested();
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
                    string failure = Native.LastFailure(handle);
                    if (code > 0 && code < Native.ERROR_COMMUNICATION) throw new IOException(failure);
                    TandrelException refusal = TandrelException.For(code, failure, Native.GetLastStatus(handle));
                    if (code == Native.ERROR_ABORTED && token.IsCancellationRequested)
                        throw new OperationCanceledException("the call was cancelled", refusal, token);
                    throw refusal;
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
