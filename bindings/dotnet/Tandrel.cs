// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: The libTandrel authors
// Tandrel.dll for C# programs (x64 and x86): one declaration for each export of
// tandrel.h that takes and gives plain C values, in the header's order, and
// two helpers for the texts the library returns. Copy this file into the
// project and Tandrel.dll beside the program's .exe. tandrel.h tells what
// each function sends, returns and writes, and result-codes.md (docs/ in
// the sources) what each result code means.
//
// The two exports that speak C++ types, GetPrintResultAll (std::vector) and
// SendClientInfo (std::string), cannot be called from .NET; their twins
// GetPrintResultAllC and SendClientInfoC do the same with C values.
//
// Marshalling: texts go in as UTF-8 (LPUTF8Str: .NET Framework 4.7 and
// .NET Core or later, Mono); a returned text is an IntPtr that belongs to
// the caller and is read and released with TakeText, never with Marshal's
// own release functions. TakeText reads the text through a pointer: compile
// with unsafe code allowed (/unsafe, <AllowUnsafeBlocks>). TandrelSession.cs
// wraps all of this into a session object with exceptions and strings. bool is one byte (U1), as in C and C++. A session is an
// IntPtr that only this library looks into; one session serves one thread at
// a time.
//
// The same declarations serve 64-bit and 32-bit processes: handles and texts
// are IntPtr, and every function is CallingConvention.Cdecl (on x86 .NET
// would otherwise call it as StdCall). A process loads only a DLL of its own
// bitness: ship the win64 Tandrel.dll with a program built for x64, the
// win32 one with a program built for x86 or as AnyCPU with "Prefer 32-bit"
// (Environment.Is64BitProcess tells at run time which one a process needs).
using System;
using System.Runtime.InteropServices;
using System.Text;

namespace Tandrel
{
    public static class Native
    {
        const string Dll = "Tandrel.dll";

        // Result codes (0 is success).
        public const int ERROR_COMMUNICATION = 100;
        public const int ERROR_RESPONSE_TOO_LARGE = 101;
        public const int ERROR_RESPONSE_PARSE = 102;
        public const int ERROR_LOGIN = 103;
        public const int ERROR_TLS_CONTEXT = 104;
        public const int ERROR_CONNECT = 105;
        public const int ERROR_TLS_SESSION = 106;
        public const int ERROR_TLS_SOCKET = 107;
        public const int ERROR_TLS_HANDSHAKE = 108;
        public const int ERROR_OUT_OF_MEMORY = 109;
        public const int ERROR_ABORTED = 110;
        public const int ERROR_UNKNOWN_CATALOG = 200;
        public const int ERROR_TOO_MANY_ORDERS = 201;
        public const int ERROR_INVALID_ARGUMENT = 202;
        public const int ERROR_REPORT_LIST = 300;

        // Sessions. A session comes back whatever happened (resultCode says
        // how it went), IntPtr.Zero only for a null login or password or
        // when memory runs out; logout ends it and releases it.
        [DllImport(Dll, CallingConvention = CallingConvention.Cdecl)]
        public static extern IntPtr getTransport(
            [MarshalAs(UnmanagedType.LPUTF8Str)] string userLogin,
            [MarshalAs(UnmanagedType.LPUTF8Str)] string userPassword,
            [MarshalAs(UnmanagedType.U1)] bool withPool, out int resultCode);

        [DllImport(Dll, CallingConvention = CallingConvention.Cdecl)]
        public static extern IntPtr login(
            [MarshalAs(UnmanagedType.LPUTF8Str)] string userLogin,
            [MarshalAs(UnmanagedType.LPUTF8Str)] string userPassword, out int resultCode);

        [DllImport(Dll, CallingConvention = CallingConvention.Cdecl)]
        public static extern IntPtr login2(
            [MarshalAs(UnmanagedType.LPUTF8Str)] string userLogin,
            [MarshalAs(UnmanagedType.LPUTF8Str)] string userPassword, out int resultCode);

        [DllImport(Dll, CallingConvention = CallingConvention.Cdecl)]
        public static extern void logout(IntPtr session);

        [DllImport(Dll, CallingConvention = CallingConvention.Cdecl)]
        public static extern int reconnect(IntPtr session, out int resultCode);

        // Operations. Each returned IntPtr goes to TakeText.
        [DllImport(Dll, CallingConvention = CallingConvention.Cdecl)]
        public static extern IntPtr GetDictionary(IntPtr session,
            [MarshalAs(UnmanagedType.LPUTF8Str)] string catalogName, out int resultCode);

        [DllImport(Dll, CallingConvention = CallingConvention.Cdecl)]
        public static extern IntPtr GetDictionaryConsumables(IntPtr session, out int resultCode);

        [DllImport(Dll, CallingConvention = CallingConvention.Cdecl)]
        public static extern IntPtr GetFreeOrders(IntPtr session, int count, out int resultCode);

        [DllImport(Dll, CallingConvention = CallingConvention.Cdecl)]
        public static extern IntPtr CreateOrder(IntPtr session,
            [MarshalAs(UnmanagedType.LPUTF8Str)] string text, out int resultCode);

        [DllImport(Dll, CallingConvention = CallingConvention.Cdecl)]
        public static extern IntPtr CreateOrderConsumables(IntPtr session,
            [MarshalAs(UnmanagedType.LPUTF8Str)] string text, out int resultCode);

        [DllImport(Dll, CallingConvention = CallingConvention.Cdecl)]
        public static extern IntPtr EditOrder(IntPtr session,
            [MarshalAs(UnmanagedType.LPUTF8Str)] string text, out int resultCode);

        [DllImport(Dll, CallingConvention = CallingConvention.Cdecl)]
        public static extern IntPtr DeleteOrder(IntPtr session,
            [MarshalAs(UnmanagedType.LPUTF8Str)] string orderNumber, out int resultCode);

        [DllImport(Dll, CallingConvention = CallingConvention.Cdecl)]
        public static extern IntPtr GetResults(IntPtr session,
            [MarshalAs(UnmanagedType.LPUTF8Str)] string orderNumber, out int resultCode);

        [DllImport(Dll, CallingConvention = CallingConvention.Cdecl)]
        public static extern IntPtr GetPending(IntPtr session, out int resultCode);

        [DllImport(Dll, CallingConvention = CallingConvention.Cdecl)]
        public static extern int GetPrintResult(IntPtr session,
            [MarshalAs(UnmanagedType.LPUTF8Str)] string reportId,
            [MarshalAs(UnmanagedType.LPUTF8Str)] string directory);

        // The names of the files written, each followed by "\n".
        [DllImport(Dll, CallingConvention = CallingConvention.Cdecl)]
        public static extern IntPtr GetPrintResultAllC(IntPtr session,
            [MarshalAs(UnmanagedType.LPUTF8Str)] string reportId,
            [MarshalAs(UnmanagedType.LPUTF8Str)] string directory, out int resultCode);

        [DllImport(Dll, CallingConvention = CallingConvention.Cdecl)]
        public static extern int SendClientInfoC(IntPtr session,
            [MarshalAs(UnmanagedType.LPUTF8Str)] string dbVersion,
            [MarshalAs(UnmanagedType.LPUTF8Str)] string updateTime);

        [DllImport(Dll, CallingConvention = CallingConvention.Cdecl)]
        public static extern IntPtr GetNextOrder(IntPtr session, out int resultCode);

        [DllImport(Dll, CallingConvention = CallingConvention.Cdecl)]
        public static extern void FreeString(IntPtr text);

        // Settings for sessions created afterwards; safe from any thread.
        [DllImport(Dll, CallingConvention = CallingConvention.Cdecl)]
        public static extern int setServiceHost([MarshalAs(UnmanagedType.LPUTF8Str)] string host);

        [DllImport(Dll, CallingConvention = CallingConvention.Cdecl)]
        public static extern int setTimeouts(int connectMs, int stallMs);

        // null lets the environment (https_proxy, no_proxy) decide again.
        [DllImport(Dll, CallingConvention = CallingConvention.Cdecl)]
        public static extern int setProxy([MarshalAs(UnmanagedType.LPUTF8Str)] string url);

        [DllImport(Dll, CallingConvention = CallingConvention.Cdecl)]
        public static extern IntPtr GetLastFailure(IntPtr session);

        // Progress of the answers of a session's calls, on the calling
        // thread; a non-zero return stops the call (ERROR_ABORTED). Keep the
        // delegate in a field for as long as it is set: the library holds
        // only its function pointer, which the garbage collector does not see.
        [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
        public delegate int ProgressHandler(IntPtr context, long received, long expected);

        [DllImport(Dll, CallingConvention = CallingConvention.Cdecl)]
        public static extern int setProgressHandler(IntPtr session, ProgressHandler handler,
            IntPtr context);

        // The one call another thread may make on a session while it is in a
        // call: a "Cancel" button's. The call then gives ERROR_ABORTED.
        [DllImport(Dll, CallingConvention = CallingConvention.Cdecl)]
        public static extern int cancelCall(IntPtr session);

        // Every line the library writes (level 1: standard error, 2: standard
        // output, 3: debug), on whichever thread writes it, the pool's own
        // included. Keep the delegate in a field, as above; null restores
        // the console.
        [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
        public delegate void LogHandler(IntPtr context, int level,
            [MarshalAs(UnmanagedType.LPUTF8Str)] string line);

        [DllImport(Dll, CallingConvention = CallingConvention.Cdecl)]
        public static extern int setLogHandler(LogHandler handler, IntPtr context);

        // "1.0.0 (OpenSSL ..., SQLite ..., ...)": read it with TakeText.
        [DllImport(Dll, CallingConvention = CallingConvention.Cdecl)]
        public static extern IntPtr GetLibraryVersion();

        // A returned text as a string, released with FreeString; null for
        // IntPtr.Zero. Failed calls may return the empty text or nothing:
        // decide by the result code, not by the text.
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

        // The UTF-8 text at `text`. Its end is looked for eight bytes at a
        // time, noting on the way whether any byte is beyond ASCII; a text
        // of ASCII alone (catalogues, mostly) is then widened straight into
        // the new string, anything else decoded by Encoding.UTF8 in one step.
        // A catalogue of tens of megabytes thus costs one pass to measure and
        // one to fill, where a call into the marshaller per byte took a
        // second. The word reads are aligned, so none crosses into a memory
        // page that the text does not reach.
        public static unsafe string ReadText(IntPtr text)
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
            int length = checked((int)(p - start));
            if ((seen & Highs) != 0) return Encoding.UTF8.GetString(start, length);
            string ascii = new string('\0', length);
            fixed (char* target = ascii)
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
            return ascii;
        }

        // The session's last failure, for people.
        public static string LastFailure(IntPtr session)
        {
            return TakeText(GetLastFailure(session)) ?? "(out of memory)";
        }
    }
}
