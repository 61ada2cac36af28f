// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: The libTandrel authors
// Account administration from the command line: adding an account (or giving
// it a new password), listing and removing accounts. Each function prints
// what it did or why it could not, and returns the process exit status.
#ifndef TANDREL_SERVICE_ACCOUNTS_H_
#define TANDREL_SERVICE_ACCOUNTS_H_

#include <string>

#include "store.h"

namespace labservice {

// The password comes from the terminal when standard input is one (asked for
// twice, without echo), else from the first line of standard input.
int addAccount(Store& store, const std::string& login);
// The logins, one a line, on standard output. `dbPath` names the file in
// the note that there are none.
int listAccounts(Store& store, const std::string& dbPath);
int removeAccount(Store& store, const std::string& login, const std::string& dbPath);

}  // namespace labservice

#endif  // TANDREL_SERVICE_ACCOUNTS_H_
