#include "help.h"

namespace tandrel::cli {

std::string generalHelp() {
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
      "  --user LOGIN          the account to log in with (default: $TANDREL_USER)\n"
      "  --password-file FILE  read the password from the first line of FILE; without\n"
      "                        it the password is asked for (not shown as it is typed),\n"
      "                        or read as one line from standard input when that is not\n"
      "                        a terminal. A password is never given as an option.\n"
      "  --host HOST           the service host, port 443 (default: the host the\n"
      "                        library was built with)\n"
      "  --pool                log in with the local order pool, orders.db in the\n"
      "                        working directory (useful for next-number)\n"
      "  --dir DIR             where report and all-reports save their PDF files\n"
      "                        (default: the working directory)\n"
      "  -h, --help            show this help; tandrel help COMMAND explains a command\n"
      "\n"
      "Commands:\n";
  for (const Command& command : commands()) {
    text += "  " + synopsis(command) + "\n";
    text += std::string("      ") + command.summary + "\n";
    text += std::string("      e.g. ") + command.example + "\n";
  }
  text +=
      "\n"
      "Answers are printed as the service sends them. The library also writes a few\n"
      "progress lines of its own (for example \"Try to get 1 foldernos\") on standard\n"
      "output and standard error.\n"
      "\n"
      "Exit status:\n"
      "  0  the command succeeded\n"
      "  1  the login or the operation failed; the message names the result code\n"
      "  2  the command line is wrong, or a file it names cannot be read; nothing was\n"
      "     sent to the service\n";
  return text;
}

std::string commandHelp(const Command& command) {
  return "Usage: tandrel [OPTIONS] " + synopsis(command) + "\n\n" + command.details +
         "\n\nExample:\n  " + command.example + "\n\nOptions and exit statuses: tandrel --help\n";
}

}  // namespace tandrel::cli
