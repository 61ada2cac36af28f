// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: The libTandrel authors
// The largest values the service takes. Whatever it stores it must be able to
// print on a report and show in a log line, so each client-supplied field has
// a maximum, checked where the field is read; a value over it is refused with
// status 400 and an error text that names the field and its maximum.
#ifndef TANDREL_SERVICE_LIMITS_H_
#define TANDREL_SERVICE_LIMITS_H_

#include <cstddef>

namespace labservice {

// A request body; longer ones are refused with 413 and the connection closed.
constexpr size_t kMaxBodyBytes = 16 * 1024 * 1024;

// Lengths in characters (UTF-8), except the password.
constexpr size_t kMaxLoginCharacters = 64;
constexpr size_t kMaxPasswordBytes = 1024;
constexpr size_t kMaxPatientIdCharacters = 64;
constexpr size_t kMaxPatientNameCharacters = 128;
// db-version and update-time of send-info.
constexpr size_t kMaxClientInfoCharacters = 64;
// Items of one consumables upload.
constexpr size_t kMaxConsumableItems = 1000;

}  // namespace labservice

#endif  // TANDREL_SERVICE_LIMITS_H_
