// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: The libTandrel authors
// Native.ReadText against Encoding.UTF8 for a table of texts, each placed at
// every offset of an eight-byte word: the end must be found, and the text
// decoded, wherever the word reads start. Exit status 1 on any mismatch.
// Usage: mono TextTest.exe
using System;
using System.Runtime.InteropServices;
using System.Text;

static class TextTest
{
    static int Main()
    {
        string[] texts =
        {
            "", "a", "abcdefg", "abcdefgh", "abcdefghi", "Zoë Łukasiewicz-Müller 李",
            new string('x', 1000) + "é", "é" + new string('y', 1000), "\U0001F600 four bytes",
            "\u007f\u0080", new string('z', 4093),
        };
        int failures = 0, checks = 0;
        foreach (string text in texts)
        {
            byte[] bytes = Encoding.UTF8.GetBytes(text);
            for (int offset = 0; offset < 8; offset++)
            {
                IntPtr block = Marshal.AllocHGlobal(bytes.Length + 16);
                try
                {
                    IntPtr at = new IntPtr(block.ToInt64() + offset);
                    Marshal.Copy(bytes, 0, at, bytes.Length);
                    Marshal.WriteByte(at, bytes.Length, 0);
                    Marshal.WriteByte(at, bytes.Length + 1, (byte)'!');  // beyond the end: never read into the text
                    string read = Tandrel.Native.ReadText(at);
                    checks++;
                    if (read != text)
                    {
                        failures++;
                        Console.WriteLine("FAIL a text of {0} characters at offset {1}: read {2} characters",
                                          text.Length, offset, read.Length);
                    }
                }
                finally
                {
                    Marshal.FreeHGlobal(block);
                }
            }
        }
        Console.WriteLine("{0} passed, {1} failed", checks - failures, failures);
        return failures == 0 ? 0 : 1;
    }
}
