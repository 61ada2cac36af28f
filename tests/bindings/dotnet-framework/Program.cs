// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: The libTandrel authors
// Prints the library's version through the package's assembly, and how
// many bits this process has; exit status 1 when the version is not 1.1.0's.
using System;
using Tandrel;

static class Program
{
    static int Main()
    {
        string version = TandrelSession.LibraryVersion;
        Console.WriteLine("{0}-bit process: {1}", IntPtr.Size * 8, version);
        return version.StartsWith("1.1.0 (", StringComparison.Ordinal) ? 0 : 1;
    }
}
