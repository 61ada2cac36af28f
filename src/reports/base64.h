// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: The libTandrel authors
// Base64 with the standard alphabet of RFC 4648 section 4, for the report
// files that the service sends inside JSON answers.
//
// Decoding is lenient and never fails: it skips line breaks, blanks and tabs,
// and stops at the first "=" or other character outside the alphabet; what
// was decoded up to there is the result. Where a damaged text must not pass
// for a whole one (a report written to disk), Base64DecodeWholeTo decodes the
// same way and also tells whether the text was whole.
//
// Pure functions without state; safe from any thread.
#ifndef TANDREL_REPORTS_BASE64_H_
#define TANDREL_REPORTS_BASE64_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace tandrel {

// The `length` bytes at `data` as Base64 text, padded with "=", without line
// breaks. An empty input gives an empty text.
std::string Base64Encode(const unsigned char* data, unsigned length);

// The bytes that `text` encodes, up to its first "=" or first character that
// is neither in the alphabet nor CR, LF, space or tab. A trailing group of 2
// or 3 characters gives 1 or 2 bytes; a single leftover character gives none.
std::string Base64Decode(std::string_view text);

// How many bytes Base64DecodeTo may write for a text of `textLength`
// characters: never more than its length.
constexpr size_t Base64DecodedCapacity(size_t textLength) { return textLength / 4 * 3 + 2; }

// Base64Decode into `out`, which holds at least
// Base64DecodedCapacity(text.size()) bytes; returns how many bytes the text
// decodes to. For callers that keep one buffer for many texts.
size_t Base64DecodeTo(std::string_view text, char* out);

// Base64DecodeTo, with the same room in `out`, that also tells whether the
// text decodes whole. It does not when it holds, before any "=", a character
// that is neither in the alphabet nor CR, LF, space or tab; when anything but
// "=" and those blanks follows the first "="; when its "=" do not complete
// the last group of four (one "=" after three characters, two after two);
// or when a single character is left over. Padding may be left out.
// Sets *length to the bytes written (what Base64DecodeTo gives) either way.
bool Base64DecodeWholeTo(std::string_view text, char* out, size_t* length);

}  // namespace tandrel

#endif  // TANDREL_REPORTS_BASE64_H_
