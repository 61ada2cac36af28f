// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: The libTandrel authors
#include "help.h"

namespace tandrel::cli {

std::string generalHelp() {
  // docs_test.cpp reads this layout back, so it must be kept. Option lines begin "  -", and a tag
  // ends at its first double space, which is why "--connect-timeout SECONDS" stands alone on its
  // line. The option section ends at its first blank line.
  std::string text =
      "tandrel: the laboratory web service on the command line\n"
      "\n"
      "Usage: tandrel [OPTIONS] COMMAND [ARGUMENTS]\n"
      "       tandrel help [COMMAND]\n"
      "\n"
      "tandrel logs in to the laboratory web service through libTandrel, runs one\n"
      "command, prints the service's answer on standard output and logs out. It lets\n"
      "integrators try the service and support staff look into an account.\n"
      "\n"
      "A first run, which asks for lab01's password and prints the tests catalogue:\n"
      "  tandrel --host lab.example.org --user lab01 catalogue tests\n"
      "\n"
      "Options (before or after the command):\n"
      "  --host HOST[:PORT]    the service, port 443 unless given (default:\n"
      "                        $TANDREL_HOST, the configuration file, or the host\n"
      "                        the library was built with)\n"
      "  --proxy URL           reach the service through the HTTP proxy URL,\n"
      "                        http://[USER:PASSWORD@]HOST[:PORT], or through none\n"
      "                        for \"\" (default: $https_proxy unless the host is in\n"
      "                        $no_proxy, or the configuration file)\n"
      "  --user LOGIN          the account to log in with (default: $TANDREL_USER or\n"
      "                        the configuration file)\n"
      "  --password-file FILE  read the password from the first line of FILE, or of\n"
      "                        standard input for \"-\"; without it the password is\n"
      "                        asked for (not shown as it is typed), or read as one\n"
      "                        line from standard input when that is not a terminal.\n"
      "                        A password is never given as an option.\n"
      "  --pool                log in with the local order pool, orders.db in the\n"
      "                        working directory (useful for next-number)\n"
      "  --dir DIR             where report and all-reports save their PDF files\n"
      "                        (default: the working directory)\n"
      "  --connect-timeout SECONDS\n"
      "                        how long connecting may take, from the host lookup\n"
      "                        to the end of the TLS handshake (default: 30)\n"
      "  --timeout SECONDS     how long the service may stay silent while a request\n"
      "                        goes out or its answer comes in (default: 300)\n"
      "                        Both take decimals; 0 means no limit.\n"
      "  -q, --quiet           no message when the service refuses or cannot be\n"
      "                        reached, or a file cannot be read or written: the\n"
      "                        exit status tells which. Mistakes on the command line\n"
      "                        are still explained. No progress meter either.\n"
      "  -v, --verbose         show the library's own progress lines, one line per\n"
      "                        exchange (marked *), and the result code of a\n"
      "                        failure, on standard error\n"
      "  -h, --help            show this help; tandrel help COMMAND explains a command\n"
      "  --version             show the versions of tandrel and of its library\n"
      "\n"
      "Commands:\n";
  // Each command gets three lines, in table order. Only the synopsis is indented exactly two
  // spaces, because the tests take those lines as the command list of "Commands:" up to the next
  // blank line; the summary and example use six spaces so they are not mistaken for commands.
  for (const Command& command : commands()) {
    text += "  " + synopsis(command) + "\n";
    text += std::string("      ") + command.summary + "\n";
    text += std::string("      e.g. ") + command.example + "\n";
  }
  // The leading blank line closes the Commands section for the tests' parser. The exit status
  // lines are compared word for word, with whitespace collapsed, against the manual page's EXIT
  // STATUS section, so a change here needs the same change there.
  text +=
      "\n"
      "Standard output carries the service's answer and nothing else; report and\n"
      "all-reports print the paths of the files they saved, one a line. Messages go\n"
      "to standard error and begin with \"tandrel: \"; when the service refuses, the\n"
      "message quotes its answer.\n"
      "\n"
      "Configuration: $XDG_CONFIG_HOME/tandrel/config (by default\n"
      "~/.config/tandrel/config; on Windows %APPDATA%\\tandrel\\config) may hold\n"
      "\"key = value\" lines for host, proxy, user, password-file, connect-timeout,\n"
      "timeout and dir, and comment lines starting with \"#\". The command line wins\n"
      "over the environment, and the environment over the file.\n"
      "\n"
      "Exit status:\n"
      "  0    the command succeeded\n"
      "  1    the service answered and refused, or its answer was unusable\n"
      "  2    the command line, the configuration or an argument is wrong; nothing\n"
      "       was sent to the service\n"
      "  3    the service did not accept the login\n"
      "  4    the service could not be reached: no connection, TLS failed, the\n"
      "       exchange broke off or stalled, or the login was answered with a\n"
      "       server failure (5xx)\n"
      "  5    a local file could not be read or written (an order or password file,\n"
      "       a report, standard output, also when its reader stopped early)\n"
      "  6    memory ran out\n"
      "  130  interrupted by Ctrl-C: the call in progress is cancelled and the\n"
      "       session logged out; a second Ctrl-C ends the program at once\n";
  return text;
}

// For report this yields "Usage: tandrel [OPTIONS] report ID [--dir DIR]", then the details, the
// example and a pointer to the general help; the two options and the exit statuses are not
// repeated per command.
std::string commandHelp(const Command& command) {
  return "Usage: tandrel [OPTIONS] " + synopsis(command) + "\n\n" + command.details +
         "\n\nExample:\n  " + command.example + "\n\nOptions and exit statuses: tandrel --help\n";
}

}  // namespace tandrel::cli
