// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: The libTandrel authors
// The library for C# programs (x64 and x86 Windows, Linux): one declaration
// for each export of tandrel.h that takes and gives plain C values, in the
// header's order, and helpers for the texts it returns. tandrel.h tells what
// each function sends, returns and writes, and result-codes.md (docs/ in the
// sources) what each result code means. The NuGet package Tandrel carries
// this file compiled (Tandrel.Net.dll) with the native libraries; a program
// that copies the sources instead puts Tandrel.cs, NativeLoader.cs and
// TandrelSession.cs into its project, with unsafe code allowed (/unsafe,
// <AllowUnsafeBlocks>) for ReadText.
//
// The two exports that speak C++ types, GetPrintResultAll (std::vector) and
// SendClientInfo (std::string), cannot be called from .NET; their twins
// GetPrintResultAllC and SendClientInfoC do the same with C values.
//
// Marshalling: every text goes in as UTF-8, encoded here into a byte array
// ending in a zero byte, since the marshaller's own UTF-8 (LPUTF8Str) exists
// only from .NET Framework 4.7 on; the extern that takes the bytes is
// private and a public method of the same name takes the string. A returned
// text is an IntPtr that belongs to the caller and is read and released with
// TakeText, never with Marshal's own release functions. bool is one byte
// (U1), as in C and C++. A session is an IntPtr that only this library
// looks into; several threads may share one, and its calls take turns.
//
// The same declarations serve 64-bit and 32-bit processes: handles and texts
// are IntPtr, and every function is CallingConvention.Cdecl (on x86 .NET
// would otherwise call it as StdCall). The library is imported as "Tandrel",
// which .NET and Mono complete to Tandrel.dll on Windows and libTandrel.so
// on Linux. A process loads only a DLL of its own bitness: .NET 8 and later
// take it from the package's runtimes/ folder; on .NET Framework the
// package puts both beside the program, in x64\ and x86\, and NativeLoader
// loads the one of the process's bitness before the first call.
using System;
using System.IO;
using System.Runtime.InteropServices;
using System.Text;

namespace Tandrel
{
    /// <summary>
    /// The library's exports as they are, for programs that want the C
    /// functions themselves; <see cref="TandrelSession"/> serves most
    /// programs better. Texts go in as UTF-8; every returned text is an
    /// <see cref="IntPtr"/> that the caller reads and releases with
    /// <see cref="TakeText"/>. tandrel.h describes each function.
    /// </summary>
    public static class Native
    {
        const string Dll = "Tandrel";

        // Before the first call of any of the externs below: on .NET
        // Framework the DLL of the process's bitness from x64\ or x86\.
        static Native()
        {
            NativeLoader.LoadBesideProgram();
        }

        /// <summary>The connection failed or the service answered with an error status.</summary>
        public const int ERROR_COMMUNICATION = 100;
        /// <summary>The answer was larger than the library accepts.</summary>
        public const int ERROR_RESPONSE_TOO_LARGE = 101;
        /// <summary>The answer could not be read.</summary>
        public const int ERROR_RESPONSE_PARSE = 102;
        /// <summary>The service refused the login.</summary>
        public const int ERROR_LOGIN = 103;
        /// <summary>TLS could not be set up (certificates, OpenSSL).</summary>
        public const int ERROR_TLS_CONTEXT = 104;
        /// <summary>The service could not be reached.</summary>
        public const int ERROR_CONNECT = 105;
        /// <summary>The TLS session could not be created.</summary>
        public const int ERROR_TLS_SESSION = 106;
        /// <summary>The TLS session could not take the connection.</summary>
        public const int ERROR_TLS_SOCKET = 107;
        /// <summary>The TLS handshake failed (the service's certificate, most often).</summary>
        public const int ERROR_TLS_HANDSHAKE = 108;
        /// <summary>Memory ran out.</summary>
        public const int ERROR_OUT_OF_MEMORY = 109;
        /// <summary>The call was stopped by the progress handler or by <see cref="cancelCall"/>.</summary>
        public const int ERROR_ABORTED = 110;
        /// <summary>The service has no catalogue of that name.</summary>
        public const int ERROR_UNKNOWN_CATALOG = 200;
        /// <summary>More free order numbers were asked for than the service gives at once.</summary>
        public const int ERROR_TOO_MANY_ORDERS = 201;
        /// <summary>An argument was refused before anything went out (null, empty or malformed).</summary>
        public const int ERROR_INVALID_ARGUMENT = 202;
        /// <summary>The service's list of reports could not be read.</summary>
        public const int ERROR_REPORT_LIST = 300;

        // Sessions. A session comes back whatever happened (resultCode says
        // how it went), IntPtr.Zero only for a null login or password or
        // when memory runs out; logout ends it and releases it.

        /// <summary>Opens a session (with a pool of order numbers when <paramref name="withPool"/>); release it with <see cref="logout"/>.</summary>
        /// <param name="userLogin">The laboratory account.</param>
        /// <param name="userPassword">Its password.</param>
        /// <param name="withPool">Keep a local stock of order numbers (orders.db in the working directory).</param>
        /// <param name="resultCode">0, or the result code of the failure.</param>
        /// <returns>The session, IntPtr.Zero only for a null argument or when memory runs out.</returns>
        public static IntPtr getTransport(string userLogin, string userPassword, bool withPool, out int resultCode)
        {
            byte[] password = Utf8(userPassword);
            try { return getTransport(Utf8(userLogin), password, withPool, out resultCode); }
            finally { Wipe(password); }
        }

        [DllImport(Dll, CallingConvention = CallingConvention.Cdecl)]
        static extern IntPtr getTransport(byte[] userLogin, byte[] userPassword,
            [MarshalAs(UnmanagedType.U1)] bool withPool, out int resultCode);

        /// <summary>
        /// Opens a session with the service at <paramref name="host"/> alone,
        /// leaving the process-wide host (<see cref="setServiceHost(string)"/>) as it
        /// is; otherwise as <see cref="getTransport(string, string, bool, out int)"/>.
        /// </summary>
        /// <param name="host">"host" or "host:port".</param>
        /// <param name="userLogin">The laboratory account.</param>
        /// <param name="userPassword">Its password.</param>
        /// <param name="withPool">Keep a local stock of order numbers.</param>
        /// <param name="resultCode">0, or the result code of the failure (ERROR_INVALID_ARGUMENT for a bad host).</param>
        /// <returns>The session, IntPtr.Zero for a refused host, a null argument or when memory runs out.</returns>
        public static IntPtr loginTo(string host, string userLogin, string userPassword, bool withPool, out int resultCode)
        {
            byte[] password = Utf8(userPassword);
            try { return loginTo(Utf8(host), Utf8(userLogin), password, withPool, out resultCode); }
            finally { Wipe(password); }
        }

        [DllImport(Dll, CallingConvention = CallingConvention.Cdecl)]
        static extern IntPtr loginTo(byte[] host, byte[] userLogin, byte[] userPassword,
            [MarshalAs(UnmanagedType.U1)] bool withPool, out int resultCode);

        /// <summary>Opens a session without a pool; as <see cref="getTransport(string, string, bool, out int)"/>.</summary>
        /// <param name="userLogin">The laboratory account.</param>
        /// <param name="userPassword">Its password.</param>
        /// <param name="resultCode">0, or the result code of the failure.</param>
        /// <returns>The session, to be released with <see cref="logout"/>.</returns>
        public static IntPtr login(string userLogin, string userPassword, out int resultCode)
        {
            byte[] password = Utf8(userPassword);
            try { return login(Utf8(userLogin), password, out resultCode); }
            finally { Wipe(password); }
        }

        [DllImport(Dll, CallingConvention = CallingConvention.Cdecl)]
        static extern IntPtr login(byte[] userLogin, byte[] userPassword, out int resultCode);

        /// <summary>Opens a session with a pool of order numbers; as <see cref="getTransport(string, string, bool, out int)"/>.</summary>
        /// <param name="userLogin">The laboratory account.</param>
        /// <param name="userPassword">Its password.</param>
        /// <param name="resultCode">0, or the result code of the failure.</param>
        /// <returns>The session, to be released with <see cref="logout"/>.</returns>
        public static IntPtr login2(string userLogin, string userPassword, out int resultCode)
        {
            byte[] password = Utf8(userPassword);
            try { return login2(Utf8(userLogin), password, out resultCode); }
            finally { Wipe(password); }
        }

        [DllImport(Dll, CallingConvention = CallingConvention.Cdecl)]
        static extern IntPtr login2(byte[] userLogin, byte[] userPassword, out int resultCode);

        /// <summary>Logs out and releases the session; it must not be used afterwards.</summary>
        /// <param name="session">The session, or IntPtr.Zero (nothing happens).</param>
        [DllImport(Dll, CallingConvention = CallingConvention.Cdecl)]
        public static extern void logout(IntPtr session);

        /// <summary>Connects and logs in again after the connection was lost or a call was stopped.</summary>
        /// <param name="session">The session.</param>
        /// <param name="resultCode">0, or the result code of the failure.</param>
        /// <returns>The result code, as in <paramref name="resultCode"/>.</returns>
        [DllImport(Dll, CallingConvention = CallingConvention.Cdecl)]
        public static extern int reconnect(IntPtr session, out int resultCode);

        // Operations. Each returned IntPtr goes to TakeText.

        /// <summary>A catalogue by name ("tests", "bio", ...).</summary>
        /// <param name="session">The session.</param>
        /// <param name="catalogName">The catalogue's name.</param>
        /// <param name="resultCode">0, or the result code of the failure.</param>
        /// <returns>The catalogue's text, for <see cref="TakeText"/>.</returns>
        public static IntPtr GetDictionary(IntPtr session, string catalogName, out int resultCode)
        {
            return GetDictionary(session, Utf8(catalogName), out resultCode);
        }

        [DllImport(Dll, CallingConvention = CallingConvention.Cdecl)]
        static extern IntPtr GetDictionary(IntPtr session, byte[] catalogName, out int resultCode);

        /// <summary>The catalogue of consumables.</summary>
        /// <param name="session">The session.</param>
        /// <param name="resultCode">0, or the result code of the failure.</param>
        /// <returns>The catalogue's text, for <see cref="TakeText"/>.</returns>
        [DllImport(Dll, CallingConvention = CallingConvention.Cdecl)]
        public static extern IntPtr GetDictionaryConsumables(IntPtr session, out int resultCode);

        /// <summary>Free order numbers from the service.</summary>
        /// <param name="session">The session.</param>
        /// <param name="count">How many.</param>
        /// <param name="resultCode">0, or the result code of the failure.</param>
        /// <returns>The service's list of numbers, for <see cref="TakeText"/>.</returns>
        [DllImport(Dll, CallingConvention = CallingConvention.Cdecl)]
        public static extern IntPtr GetFreeOrders(IntPtr session, int count, out int resultCode);

        /// <summary>Places an order.</summary>
        /// <param name="session">The session.</param>
        /// <param name="text">The order's XML.</param>
        /// <param name="resultCode">0, or the result code of the failure.</param>
        /// <returns>The service's answer, for <see cref="TakeText"/>.</returns>
        public static IntPtr CreateOrder(IntPtr session, string text, out int resultCode)
        {
            return CreateOrder(session, Utf8(text), out resultCode);
        }

        [DllImport(Dll, CallingConvention = CallingConvention.Cdecl)]
        static extern IntPtr CreateOrder(IntPtr session, byte[] text, out int resultCode);

        /// <summary>Places an order of consumables.</summary>
        /// <param name="session">The session.</param>
        /// <param name="text">The order's XML.</param>
        /// <param name="resultCode">0, or the result code of the failure.</param>
        /// <returns>The service's answer, for <see cref="TakeText"/>.</returns>
        public static IntPtr CreateOrderConsumables(IntPtr session, string text, out int resultCode)
        {
            return CreateOrderConsumables(session, Utf8(text), out resultCode);
        }

        [DllImport(Dll, CallingConvention = CallingConvention.Cdecl)]
        static extern IntPtr CreateOrderConsumables(IntPtr session, byte[] text, out int resultCode);

        /// <summary>Changes an order.</summary>
        /// <param name="session">The session.</param>
        /// <param name="text">The order's XML.</param>
        /// <param name="resultCode">0, or the result code of the failure.</param>
        /// <returns>The service's answer, for <see cref="TakeText"/>.</returns>
        public static IntPtr EditOrder(IntPtr session, string text, out int resultCode)
        {
            return EditOrder(session, Utf8(text), out resultCode);
        }

        [DllImport(Dll, CallingConvention = CallingConvention.Cdecl)]
        static extern IntPtr EditOrder(IntPtr session, byte[] text, out int resultCode);

        /// <summary>Deletes an order.</summary>
        /// <param name="session">The session.</param>
        /// <param name="orderNumber">The order's number.</param>
        /// <param name="resultCode">0, or the result code of the failure.</param>
        /// <returns>The service's answer, for <see cref="TakeText"/>.</returns>
        public static IntPtr DeleteOrder(IntPtr session, string orderNumber, out int resultCode)
        {
            return DeleteOrder(session, Utf8(orderNumber), out resultCode);
        }

        [DllImport(Dll, CallingConvention = CallingConvention.Cdecl)]
        static extern IntPtr DeleteOrder(IntPtr session, byte[] orderNumber, out int resultCode);

        /// <summary>The results of an order.</summary>
        /// <param name="session">The session.</param>
        /// <param name="orderNumber">The order's number.</param>
        /// <param name="resultCode">0, or the result code of the failure.</param>
        /// <returns>The results, for <see cref="TakeText"/>.</returns>
        public static IntPtr GetResults(IntPtr session, string orderNumber, out int resultCode)
        {
            return GetResults(session, Utf8(orderNumber), out resultCode);
        }

        [DllImport(Dll, CallingConvention = CallingConvention.Cdecl)]
        static extern IntPtr GetResults(IntPtr session, byte[] orderNumber, out int resultCode);

        /// <summary>The work the service holds for the laboratory.</summary>
        /// <param name="session">The session.</param>
        /// <param name="resultCode">0, or the result code of the failure.</param>
        /// <returns>The list, for <see cref="TakeText"/>.</returns>
        [DllImport(Dll, CallingConvention = CallingConvention.Cdecl)]
        public static extern IntPtr GetPending(IntPtr session, out int resultCode);

        /// <summary>The orders of the days from the local date of <paramref name="startTime"/> to that of <paramref name="endTime"/>.</summary>
        /// <param name="session">The session.</param>
        /// <param name="startTime">A moment on the first day, in seconds since 1970-01-01 UTC.</param>
        /// <param name="endTime">A moment on the last day, likewise.</param>
        /// <param name="resultCode">0, or the result code of the failure.</param>
        /// <returns>The service's list, for <see cref="TakeText"/>.</returns>
        [DllImport(Dll, CallingConvention = CallingConvention.Cdecl)]
        public static extern IntPtr GetOrders(IntPtr session, int startTime, int endTime, out int resultCode);

        /// <summary>Writes the report as "report#ID.pdf" into <paramref name="directory"/>.</summary>
        /// <param name="session">The session.</param>
        /// <param name="reportId">The report's id (the order number).</param>
        /// <param name="directory">The folder, ending in a separator, or "" for the working directory.</param>
        /// <returns>0, or the result code (or system error number) of the failure.</returns>
        public static int GetPrintResult(IntPtr session, string reportId, string directory)
        {
            return GetPrintResult(session, Utf8(reportId), Utf8(directory));
        }

        [DllImport(Dll, CallingConvention = CallingConvention.Cdecl)]
        static extern int GetPrintResult(IntPtr session, byte[] reportId, byte[] directory);

        /// <summary>Writes every report of the id into <paramref name="directory"/>.</summary>
        /// <param name="session">The session.</param>
        /// <param name="reportId">The report's id (the order number).</param>
        /// <param name="directory">The folder, ending in a separator, or "" for the working directory.</param>
        /// <param name="resultCode">0, or the result code (or system error number) of the failure.</param>
        /// <returns>The names of the files written, each followed by "\n", for <see cref="TakeText"/>.</returns>
        public static IntPtr GetPrintResultAllC(IntPtr session, string reportId, string directory, out int resultCode)
        {
            return GetPrintResultAllC(session, Utf8(reportId), Utf8(directory), out resultCode);
        }

        [DllImport(Dll, CallingConvention = CallingConvention.Cdecl)]
        static extern IntPtr GetPrintResultAllC(IntPtr session, byte[] reportId, byte[] directory, out int resultCode);

        /// <summary>Tells the service the caller's catalogue version and when it was updated.</summary>
        /// <param name="session">The session.</param>
        /// <param name="dbVersion">The version of the caller's catalogues.</param>
        /// <param name="updateTime">When they were updated.</param>
        /// <returns>0, or the result code of the failure.</returns>
        public static int SendClientInfoC(IntPtr session, string dbVersion, string updateTime)
        {
            return SendClientInfoC(session, Utf8(dbVersion), Utf8(updateTime));
        }

        [DllImport(Dll, CallingConvention = CallingConvention.Cdecl)]
        static extern int SendClientInfoC(IntPtr session, byte[] dbVersion, byte[] updateTime);

        /// <summary>The number for a new order (from the local stock in a pool session).</summary>
        /// <param name="session">The session.</param>
        /// <param name="resultCode">0, or the result code of the failure.</param>
        /// <returns>The number, for <see cref="TakeText"/>.</returns>
        [DllImport(Dll, CallingConvention = CallingConvention.Cdecl)]
        public static extern IntPtr GetNextOrder(IntPtr session, out int resultCode);

        /// <summary>Releases a text the library returned (<see cref="TakeText"/> does it).</summary>
        /// <param name="text">The text, or IntPtr.Zero.</param>
        [DllImport(Dll, CallingConvention = CallingConvention.Cdecl)]
        public static extern void FreeString(IntPtr text);

        // Settings for sessions created afterwards; safe from any thread.

        /// <summary>The service's host, "host" or "host:port", for sessions opened afterwards.</summary>
        /// <param name="host">The host.</param>
        /// <returns>0, or ERROR_INVALID_ARGUMENT.</returns>
        public static int setServiceHost(string host)
        {
            return setServiceHost(Utf8(host));
        }

        [DllImport(Dll, CallingConvention = CallingConvention.Cdecl)]
        static extern int setServiceHost(byte[] host);

        /// <summary>The folder of the pool's orders.db for pool sessions opened afterwards; null or "" for the working directory.</summary>
        /// <param name="folder">An existing folder.</param>
        /// <returns>0, or ERROR_INVALID_ARGUMENT for a folder that does not exist.</returns>
        public static int setPoolFolder(string folder)
        {
            return setPoolFolder(Utf8(folder));
        }

        [DllImport(Dll, CallingConvention = CallingConvention.Cdecl)]
        static extern int setPoolFolder(byte[] folder);

        /// <summary>The time limits for connecting and for an answer that stalls, in milliseconds (0: none).</summary>
        /// <param name="connectMs">For connecting.</param>
        /// <param name="stallMs">For an answer that stops coming.</param>
        /// <returns>0, or ERROR_INVALID_ARGUMENT.</returns>
        [DllImport(Dll, CallingConvention = CallingConvention.Cdecl)]
        public static extern int setTimeouts(int connectMs, int stallMs);

        /// <summary>The proxy, "http://[user:password@]host:port"; "" for none; null lets https_proxy and no_proxy decide again.</summary>
        /// <param name="url">The proxy.</param>
        /// <returns>0, or ERROR_INVALID_ARGUMENT.</returns>
        public static int setProxy(string url)
        {
            byte[] bytes = Utf8(url);
            try { return setProxy(bytes); }
            finally { Wipe(bytes); }
        }

        [DllImport(Dll, CallingConvention = CallingConvention.Cdecl)]
        static extern int setProxy(byte[] url);

        /// <summary>The session's last failure, for people; read it with <see cref="TakeText"/>.</summary>
        /// <param name="session">The session.</param>
        /// <returns>The text.</returns>
        [DllImport(Dll, CallingConvention = CallingConvention.Cdecl)]
        public static extern IntPtr GetLastFailure(IntPtr session);

        /// <summary>
        /// The HTTP status of the answer to the session's last call; 0 when
        /// it got none (no connection, a cut connection, a cancel) or sent nothing.
        /// </summary>
        /// <param name="session">The session.</param>
        /// <returns>The status, or 0.</returns>
        [DllImport(Dll, CallingConvention = CallingConvention.Cdecl)]
        public static extern int GetLastStatus(IntPtr session);

        /// <summary>
        /// Progress of the answers of a session's calls, on the calling
        /// thread; a non-zero return stops the call (ERROR_ABORTED).
        /// </summary>
        /// <param name="context">The context given to <see cref="setProgressHandler"/>.</param>
        /// <param name="received">The bytes of the answer's body so far.</param>
        /// <param name="expected">The length the service announced, or -1.</param>
        /// <returns>0 to go on, anything else to stop.</returns>
        [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
        public delegate int ProgressHandler(IntPtr context, long received, long expected);

        /// <summary>
        /// Sets the session's progress handler (null removes it). Keep the
        /// delegate in a field for as long as it is set: the library holds
        /// only its function pointer, which the garbage collector does not see.
        /// </summary>
        /// <param name="session">The session.</param>
        /// <param name="handler">The handler, or null.</param>
        /// <param name="context">Handed to the handler as it is.</param>
        /// <returns>0, or the result code of the failure.</returns>
        [DllImport(Dll, CallingConvention = CallingConvention.Cdecl)]
        public static extern int setProgressHandler(IntPtr session, ProgressHandler handler,
            IntPtr context);

        /// <summary>
        /// The one call another thread may make on a session while it is in
        /// a call: a "Cancel" button's. The call then gives ERROR_ABORTED.
        /// </summary>
        /// <param name="session">The session.</param>
        /// <returns>0, or the result code of the failure.</returns>
        [DllImport(Dll, CallingConvention = CallingConvention.Cdecl)]
        public static extern int cancelCall(IntPtr session);

        /// <summary>One line the library writes.</summary>
        /// <param name="context">The context given to <see cref="setLogHandler(LogHandler, IntPtr)"/>.</param>
        /// <param name="level">1: standard error, 2: standard output, 3: debug.</param>
        /// <param name="line">The line, without its line end.</param>
        public delegate void LogHandler(IntPtr context, int level, string line);

        // What the library calls: the line as UTF-8 bytes, decoded here.
        [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
        delegate void Utf8LogHandler(IntPtr context, int level, IntPtr line);

        /// <summary>
        /// Every line the library writes goes to <paramref name="handler"/>
        /// instead of the console, on whichever thread writes it, the pool's
        /// own included; null restores the console. The delegate is kept
        /// here for as long as it is set. Safe from any thread.
        /// </summary>
        /// <param name="handler">The handler, or null.</param>
        /// <param name="context">Handed to the handler as it is.</param>
        /// <returns>0, or the result code of the failure.</returns>
        public static int setLogHandler(LogHandler handler, IntPtr context)
        {
            Utf8LogHandler thunk = null;
            if (handler != null)
            {
                thunk = (IntPtr c, int level, IntPtr line) =>
                    handler(c, level, line == IntPtr.Zero ? null : ReadText(line));
            }
            lock (logLock)
            {
                int code = setLogHandler(thunk, context);
                // The library holds only the function pointer: the field
                // keeps the delegate from being collected while it is set.
                // Once setLogHandler returned, the old one is never called.
                if (code == 0) logThunk = thunk;
                return code;
            }
        }

        [DllImport(Dll, CallingConvention = CallingConvention.Cdecl)]
        static extern int setLogHandler(Utf8LogHandler handler, IntPtr context);

        static readonly object logLock = new object();
        // Written, never read: its one use is to be a reference.
#pragma warning disable 414
        static Utf8LogHandler logThunk;
#pragma warning restore 414

        /// <summary>"1.1.0 (OpenSSL ..., SQLite ..., ...)": read it with <see cref="TakeText"/>.</summary>
        /// <returns>The text.</returns>
        [DllImport(Dll, CallingConvention = CallingConvention.Cdecl)]
        public static extern IntPtr GetLibraryVersion();

        /// <summary>
        /// A returned text as a string, released with <see cref="FreeString"/>;
        /// null for IntPtr.Zero. Failed calls may return the empty text or
        /// nothing: decide by the result code, not by the text.
        /// </summary>
        /// <param name="text">The text the library returned.</param>
        /// <returns>The string, or null.</returns>
        public static string TakeText(IntPtr text)
        {
            if (text == IntPtr.Zero) return null;
            try
            {
                return ReadText(text);
            }
            finally
            {
                FreeString(text);
            }
        }

        /// <summary>
        /// A returned text as a read-only stream of its UTF-8 bytes (no zero
        /// byte at the end), read straight from the library's memory: nothing
        /// is copied, and disposing the stream releases the text with
        /// <see cref="FreeString"/> (its finalizer does, if no one disposes
        /// it); null for IntPtr.Zero. For a parser that reads UTF-8 itself
        /// (XmlReader.Create(stream)), a catalogue of tens of megabytes costs
        /// neither a string of twice its size nor a copy.
        /// </summary>
        /// <param name="text">The text the library returned; the stream owns it.</param>
        /// <returns>The stream, or null.</returns>
        public static Stream TakeStream(IntPtr text)
        {
            if (text == IntPtr.Zero) return null;
            var owned = new LibraryText(text);
            bool ascii;
            owned.Initialize((ulong)TextLength(text, out ascii));
            return new LibraryTextStream(owned);
        }

        // A text of the library's, released once with FreeString when its
        // stream is disposed or, failing that, finalized.
        sealed class LibraryText : SafeBuffer
        {
            public LibraryText(IntPtr text) : base(true)
            {
                SetHandle(text);
            }

            protected override bool ReleaseHandle()
            {
                FreeString(handle);
                return true;
            }
        }

        // UnmanagedMemoryStream over a LibraryText, which it releases with itself.
        sealed class LibraryTextStream : UnmanagedMemoryStream
        {
            readonly LibraryText text;

            public LibraryTextStream(LibraryText text)
                : base(text, 0, (long)text.ByteLength, FileAccess.Read)
            {
                this.text = text;
            }

            protected override void Dispose(bool disposing)
            {
                base.Dispose(disposing);
                if (disposing) text.Dispose();
            }
        }

        /// <summary>
        /// The zero-ended UTF-8 text at <paramref name="text"/>, which stays
        /// the caller's. A text of ASCII alone (catalogues, mostly) is
        /// widened straight into the new string, anything else decoded by
        /// Encoding.UTF8 in one step. A catalogue of tens of megabytes thus
        /// costs one pass to measure and one to fill, where a call into the
        /// marshaller per byte took a second.
        /// </summary>
        /// <param name="text">The text; not IntPtr.Zero.</param>
        /// <returns>The string.</returns>
        public static unsafe string ReadText(IntPtr text)
        {
            bool ascii;
            int length = TextLength(text, out ascii);
            byte* start = (byte*)text;
            if (!ascii) return Encoding.UTF8.GetString(start, length);
            string widened = new string('\0', length);
            fixed (char* target = widened)
            {
                char* to = target;
                byte* from = start;
                byte* end = start + length;
                for (; from + 8 <= end; from += 8, to += 8)
                {
                    to[0] = (char)from[0]; to[1] = (char)from[1]; to[2] = (char)from[2]; to[3] = (char)from[3];
                    to[4] = (char)from[4]; to[5] = (char)from[5]; to[6] = (char)from[6]; to[7] = (char)from[7];
                }
                while (from < end) *to++ = (char)*from++;
            }
            return widened;
        }

        // The length of the zero-ended text at `text`, its end looked for
        // eight bytes at a time, noting on the way whether any byte is beyond
        // ASCII. The word reads are aligned, so none crosses into a memory
        // page that the text does not reach.
        static unsafe int TextLength(IntPtr text, out bool ascii)
        {
            const ulong Ones = 0x0101010101010101UL, Highs = 0x8080808080808080UL;
            byte* start = (byte*)text;
            byte* p = start;
            ulong seen = 0;
            while (((long)p & 7) != 0 && *p != 0) seen |= *p++;
            if (*p != 0)
            {
                ulong* word = (ulong*)p;
                while (((*word - Ones) & ~*word & Highs) == 0) seen |= *word++;
                p = (byte*)word;
                while (*p != 0) seen |= *p++;
            }
            ascii = (seen & Highs) == 0;
            return checked((int)(p - start));
        }

        /// <summary>The session's last failure, for people.</summary>
        /// <param name="session">The session.</param>
        /// <returns>The text ("(out of memory)" when even that failed).</returns>
        public static string LastFailure(IntPtr session)
        {
            return TakeText(GetLastFailure(session)) ?? "(out of memory)";
        }

        // A text for the library: its UTF-8 bytes and a zero byte; null stays
        // null (the library refuses it with ERROR_INVALID_ARGUMENT, or takes
        // it as "none" where tandrel.h says so).
        static byte[] Utf8(string text)
        {
            if (text == null) return null;
            var bytes = new byte[Encoding.UTF8.GetByteCount(text) + 1];
            Encoding.UTF8.GetBytes(text, 0, text.Length, bytes, 0);
            return bytes;
        }

        // Passwords and proxy credentials do not stay in the heap once the
        // call has them.
        static void Wipe(byte[] secret)
        {
            if (secret != null) Array.Clear(secret, 0, secret.Length);
        }
    }
}
