// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: The libTandrel authors
// The library's lines into an ILogger of Microsoft.Extensions.Logging, in a
// package of its own (Tandrel.Extensions.Logging) so that the main package
// depends on nothing. Lines written for standard error become warnings,
// those for standard output information, the one line per exchange debug:
// the logger's own filter then keeps a program quiet by default (Debug is
// off unless configured) and lets it turn the exchanges on.
using System;
using System.Threading;
using Microsoft.Extensions.Logging;

namespace Tandrel.Extensions.Logging
{
    /// <summary>Hands the library's lines to an <see cref="ILogger"/>.</summary>
    public static class TandrelLoggerExtensions
    {
        /// <summary>
        /// From now on every line the library writes goes to
        /// <paramref name="logger"/> instead of the console (standard error:
        /// Warning, standard output: Information, an exchange: Debug), until
        /// the returned object is disposed. Several loggers may listen at once.
        /// </summary>
        /// <param name="logger">The logger.</param>
        /// <returns>Stops the lines going to the logger when disposed.</returns>
        public static IDisposable ListenToTandrel(this ILogger logger)
        {
            if (logger == null) throw new ArgumentNullException("logger");
            return new Listener(logger);
        }

        /// <summary>The logger's level for a line of the library.</summary>
        /// <param name="level">Where the line would have gone.</param>
        /// <returns>Warning, Information or Debug.</returns>
        public static LogLevel LevelOf(TandrelLogLevel level)
        {
            switch (level)
            {
                case TandrelLogLevel.StandardError: return LogLevel.Warning;
                case TandrelLogLevel.StandardOutput: return LogLevel.Information;
                default: return LogLevel.Debug;
            }
        }

        sealed class Listener : IDisposable
        {
            readonly ILogger logger;
            readonly Action<TandrelLogLevel, string> hear;
            int disposed;

            public Listener(ILogger logger)
            {
                this.logger = logger;
                hear = Hear;
                TandrelSession.Log += hear;
            }

            void Hear(TandrelLogLevel level, string line)
            {
                LogLevel to = LevelOf(level);
                if (logger.IsEnabled(to)) logger.Log(to, new EventId((int)level, "libTandrel"), line, null, (l, e) => l);
            }

            public void Dispose()
            {
                // A second Dispose does nothing.
                if (Interlocked.Exchange(ref disposed, 1) == 0) TandrelSession.Log -= hear;
            }
        }
    }
}
