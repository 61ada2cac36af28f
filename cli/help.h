// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: The libTandrel authors
// The help texts of the tandrel tool, built from the command table so that a
// new command cannot be forgotten in them.
#ifndef TANDREL_CLI_HELP_H_
#define TANDREL_CLI_HELP_H_

#include <string>

#include "commands.h"

namespace tandrel::cli {

// tandrel --help: what the tool is, its options, every command, exit statuses.
std::string generalHelp();

// tandrel help COMMAND.
std::string commandHelp(const Command& command);

}  // namespace tandrel::cli

#endif  // TANDREL_CLI_HELP_H_
