// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: The libTandrel authors
// Finds Tandrel.dll for a .NET Framework program on Windows. .NET 8 and
// later read the package's runtimes/win-x64 and runtimes/win-x86 folders
// and load the right one themselves; .NET Framework ignores them, and an
// AnyCPU program runs as 64-bit or 32-bit depending on "Prefer 32-bit" and
// on the Windows it meets, so the program's folder cannot hold a single
// Tandrel.dll that always fits. The package's build targets therefore copy
// both into x64\ and x86\ beside the program, and this loads the one of the
// process's bitness by its full path before the first call. Windows then
// hands the module already loaded to every [DllImport("Tandrel")] that
// follows. Anywhere else, or when that file is missing or fails to load,
// nothing happens here and the ordinary search decides (the program's
// folder first), as it did before.
using System;
using System.IO;
using System.Runtime.InteropServices;

namespace Tandrel
{
    static class NativeLoader
    {
        static readonly object once = new object();
        static bool tried;

        // Called by Native's type initializer, so before any extern runs.
        internal static void LoadBesideProgram()
        {
            lock (once)
            {
                if (tried) return;
                tried = true;
                if (Environment.OSVersion.Platform != PlatformID.Win32NT) return;
                string file = BesideProgram(AppDomain.CurrentDomain.BaseDirectory, IntPtr.Size);
                if (file != null && File.Exists(file)) LoadLibraryW(file);
            }
        }

        // x64\Tandrel.dll or x86\Tandrel.dll in the program's folder, by the
        // size of a pointer in this process; null for any other size.
        internal static string BesideProgram(string programFolder, int pointerSize)
        {
            if (string.IsNullOrEmpty(programFolder)) return null;
            string folder = pointerSize == 8 ? "x64" : pointerSize == 4 ? "x86" : null;
            return folder == null ? null : Path.Combine(Path.Combine(programFolder, folder), "Tandrel.dll");
        }

        // Failure (a DLL of another machine, ARM64 Windows) returns
        // IntPtr.Zero and leaves the search to [DllImport].
        [DllImport("kernel32", CharSet = CharSet.Unicode, SetLastError = true)]
        static extern IntPtr LoadLibraryW(string path);
    }
}
