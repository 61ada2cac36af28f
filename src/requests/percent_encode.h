// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: The libTandrel authors
// Text encodings for values that go into request targets and form bodies.
// Pure functions, safe from any thread.
#ifndef TANDREL_REQUESTS_PERCENT_ENCODE_H_
#define TANDREL_REQUESTS_PERCENT_ENCODE_H_

#include <string>
#include <string_view>

namespace tandrel {

// Every byte other than 0-9, A-Z and a-z becomes "%XX" (upper-case hex),
// NUL bytes included: "1.2" gives "1%2E2".
std::string percentEncode(std::string_view value);

// Replaces &, <, >, " and ' with their XML entities, so that a value placed
// in element text or an attribute cannot change the document around it.
std::string xmlEscape(std::string_view value);

}  // namespace tandrel

#endif  // TANDREL_REQUESTS_PERCENT_ENCODE_H_
