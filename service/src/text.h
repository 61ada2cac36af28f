// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: The libTandrel authors
// Small text helpers of the lab service: form and query decoding, escaping for
// the XML and JSON it answers with, Base64 for reports inside JSON, and dates.
// Every function is pure and safe from any thread.
#ifndef TANDREL_SERVICE_TEXT_H_
#define TANDREL_SERVICE_TEXT_H_

#include <ctime>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace labservice {

using Fields = std::vector<std::pair<std::string, std::string>>;

// Decodes %XX escapes and '+' (a space in form data). A '%' that is not
// followed by two hexadecimal digits stands for itself.
std::string percentDecode(std::string_view text);

// Splits "a=1&b&c=3" into decoded pairs, in order; a key without '=' gets an
// empty value. Used for both query strings and form bodies.
Fields parseFields(std::string_view text);

// The value of the first field named `key`, or nullptr when there is none.
const std::string* findField(const Fields& fields, std::string_view key);

// The target with the values of secret-bearing keys replaced, for the log.
std::string redactTarget(std::string_view target);

// For attribute values: escapes all five XML special characters.
std::string xmlEscape(std::string_view text);
// For element content, where quotes stand for themselves.
std::string xmlEscapeText(std::string_view text);
std::string jsonEscape(std::string_view text);

// Standard Base64 with padding, on one line.
std::string base64Encode(std::string_view bytes);

// A value from a client, fit for a log line: every byte outside printable
// ASCII, and the backslash, becomes \xHH, so that no value can end the line
// or pass for another field. With `spaces` false a space is escaped too, for
// a field that the line separates with spaces.
std::string logEscape(std::string_view text, bool spaces);

// A client's value as an error text quotes it: at most 40 bytes (cut at a
// character boundary) and "..." after a cut.
std::string shown(std::string_view value);

// The number of characters of a UTF-8 text (bytes that start a character).
size_t characterCount(std::string_view text);

// True when the text holds a byte below 0x20 or DEL.
bool hasControlCharacter(std::string_view text);

// Local time as "YYYY-MM-DD HH:MM:SS".
std::string localDateTime(std::time_t when);

// "YYYY/MM/DD" -> "YYYY-MM-DD" when it is a real calendar date, else "".
std::string slashDateToIso(std::string_view date);

// True for "YYYY-MM-DD" naming a real calendar date.
bool isIsoDate(std::string_view date);

}  // namespace labservice

#endif  // TANDREL_SERVICE_TEXT_H_
