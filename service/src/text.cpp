// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: The libTandrel authors
#include "text.h"

#include <cstdio>

namespace labservice {
namespace {

// Maps one hexadecimal digit of either case to 0..15 and anything else to -1, which percentDecode
// tests so that a malformed escape is kept as it stands.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool isDigits(std::string_view text) {
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  // An empty view does not count as digits, so a date part of length zero can never pass.
  return !text.empty();
}

bool isCalendarDate(int year, int month, int day) {
  // The table lets February have 29 days in every year, and the leap rule below then refuses that
  // day outside leap years: 2024-02-29 passes, 2023-02-29 and 1900-02-29 fail. Years before 1900
  // are refused outright.
  static const int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (year < 1900 || month < 1 || month > 12 || day < 1 || day > kDays[month - 1]) return false;
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return !(month == 2 && day == 29 && !leap);
}

// Checks "YYYY?MM?DD" with the given separator.
bool isDate(std::string_view date, char separator) {
  // Length and separator positions are checked before any conversion, and each part is proven to
  // be all digits, so std::stoi never meets text it would throw on.
  if (date.size() != 10 || date[4] != separator || date[7] != separator) return false;
  std::string_view year = date.substr(0, 4), month = date.substr(5, 2), day = date.substr(8, 2);
  if (!isDigits(year) || !isDigits(month) || !isDigits(day)) return false;
  return isCalendarDate(std::stoi(std::string(year)), std::stoi(std::string(month)),
                        std::stoi(std::string(day)));
}

}  // namespace

std::string percentDecode(std::string_view text) {
  std::string decoded;
  decoded.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    // A '+' becomes a space only when it appears literally; "%2B" decodes to a real '+'.
    if (c == '+') {
      decoded += ' ';
    } else if (c == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 &&
               hexValue(text[i + 2]) >= 0) {
      // Both digits were checked by the condition above, so the byte is their combined value, e.g.
      // "%41" gives 65 ('A'); adding two to i, plus the loop's own step, moves past the digits.
      decoded += static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
      i += 2;
    } else {
      decoded += c;
    }
  }
  return decoded;
}

Fields parseFields(std::string_view text) {
  Fields fields;
  while (!text.empty()) {
    size_t end = text.find('&');
    std::string_view part = text.substr(0, end);
    // Empty pieces, as in "a=1&&b", are skipped. The key is decoded as well as the value, so
    // "x%3Dy=1" yields the key "x=y", because only the raw '=' splits.
    if (!part.empty()) {
      size_t equals = part.find('=');
      std::string key = percentDecode(part.substr(0, equals));
      std::string value =
          equals == std::string_view::npos ? "" : percentDecode(part.substr(equals + 1));
      fields.emplace_back(std::move(key), std::move(value));
    }
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return fields;
}

// Only the first field with a matching key counts, so a later duplicate is ignored; the pointer
// points into `fields` and stays valid only while that vector is left unchanged.
const std::string* findField(const Fields& fields, std::string_view key) {
  for (const auto& field : fields) {
    if (field.first == key) return &field.second;
  }
  return nullptr;
}

std::string redactTarget(std::string_view target) {
  size_t question = target.find('?');
  if (question == std::string_view::npos) return std::string(target);
  // The path and the '?' are copied as they stand.
  std::string logged(target.substr(0, question + 1));
  std::string_view query = target.substr(question + 1);
  bool first = true;
  while (true) {
    size_t end = query.find('&');
    // Unlike parseFields, empty pieces are kept so the logged query keeps its shape, and pieces
    // that are kept are copied raw, not decoded.
    std::string_view part = query.substr(0, end);
    // The key is compared after decoding, so an escaped spelling of a secret key is caught too,
    // and the redacted piece is written with the decoded key: "/a?password=x&b=2" is logged as
    // "/a?password=***&b=2".
    std::string key = percentDecode(part.substr(0, part.find('=')));
    if (!first) logged += '&';
    first = false;
    // A query is no place for these, but a confused client may still put
    // them there: they must not reach the log either way.
    if (key == "password" || key == "PHPSESSID") {
      logged += key + "=***";
    } else {
      logged += part;
    }
    if (end == std::string_view::npos) break;
    query.remove_prefix(end + 1);
  }
  return logged;
}

namespace {

// Escapes what would end or change the markup; quotes only matter inside
// attribute values.
std::string escapeMarkup(std::string_view text, bool quotes) {
  std::string escaped;
  escaped.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        escaped += "&amp;";
        break;
      case '<':
        escaped += "&lt;";
        break;
      case '>':
        escaped += "&gt;";
        break;
      case '"':
        escaped += quotes ? "&quot;" : "\"";
        break;
      case '\'':
        escaped += quotes ? "&apos;" : "'";
        break;
      default:
        escaped += c;
    }
  }
  return escaped;
}

}  // namespace

std::string xmlEscape(std::string_view text) { return escapeMarkup(text, true); }

std::string xmlEscapeText(std::string_view text) { return escapeMarkup(text, false); }

std::string jsonEscape(std::string_view text) {
  std::string escaped;
  // Bytes are read as unsigned so that UTF-8 bytes of 0x80 and up are not taken as negative and
  // pass through unchanged; only the quote, the backslash and bytes below 0x20 are escaped.
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      escaped += '\\';
      escaped += static_cast<char>(c);
    } else if (c < 0x20) {
      char buffer[8];
      std::snprintf(buffer, sizeof buffer, "\\u%04x", c);
      escaped += buffer;
    } else {
      escaped += static_cast<char>(c);
    }
  }
  return escaped;
}

std::string logEscape(std::string_view text, bool spaces) {
  std::string escaped;
  escaped.reserve(text.size());
  for (unsigned char c : text) {
    // Plain means 0x21 to 0x7e, minus the backslash; escaping the backslash keeps a real escape
    // apart from the same four characters sent by a client. With `spaces` false, "a b" gives
    // "a\x20b".
    bool plain = c > 0x20 && c < 0x7f && c != '\\';
    if (plain || (spaces && c == ' ')) {
      escaped += static_cast<char>(c);
    } else {
      char buffer[8];
      std::snprintf(buffer, sizeof buffer, "\\x%02x", c);
      escaped += buffer;
    }
  }
  return escaped;
}

std::string shown(std::string_view value) {
  constexpr size_t kShown = 40;
  if (value.size() <= kShown) return std::string(value);
  size_t cut = kShown;
  // Back up to the first byte of a character, so that no half character
  // stands before the dots.
  while (cut > 0 && (static_cast<unsigned char>(value[cut]) & 0xC0) == 0x80) --cut;
  return std::string(value.substr(0, cut)) + "...";
}

size_t characterCount(std::string_view text) {
  size_t count = 0;
  // Every byte except a continuation byte starts a character, so "né" (three bytes) counts as two.
  for (unsigned char c : text) count += (c & 0xC0) != 0x80;
  return count;
}

bool hasControlCharacter(std::string_view text) {
  for (unsigned char c : text) {
    // Tab and newline count as control characters; bytes of 0x80 and up do not.
    if (c < 0x20 || c == 0x7f) return true;
  }
  return false;
}

std::string base64Encode(std::string_view bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string encoded;
  // Each started group of three bytes becomes four characters, so the reservation is exact: four
  // bytes reserve (4 + 2) / 3 * 4 = 8.
  encoded.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) |
                 (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                 static_cast<unsigned char>(bytes[i + 2]);
    encoded += kAlphabet[v >> 18];
    encoded += kAlphabet[(v >> 12) & 63];
    encoded += kAlphabet[(v >> 6) & 63];
    encoded += kAlphabet[v & 63];
  }
  size_t rest = bytes.size() - i;
  // One leftover byte yields two characters and "==", two leftover bytes yield three and "=": "M"
  // encodes as "TQ==".
  if (rest > 0) {
    unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    if (rest == 2) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    encoded += kAlphabet[v >> 18];
    encoded += kAlphabet[(v >> 12) & 63];
    encoded += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    encoded += '=';
  }
  return encoded;
}

std::string localDateTime(std::time_t when) {
  std::tm local{};
  // localtime_r fills a struct owned by the caller instead of the one shared by std::localtime, so
  // calls from several threads do not overwrite each other.
  localtime_r(&when, &local);
  char buffer[32];
  // The formatted text is 19 characters plus the terminator, well inside the buffer.
  std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S", &local);
  return buffer;
}

std::string slashDateToIso(std::string_view date) {
  if (!isDate(date, '/')) return "";
  std::string iso(date);
  // isDate has already proven the layout, so only the two separators need replacing: "2024/03/05"
  // becomes "2024-03-05".
  iso[4] = iso[7] = '-';
  return iso;
}

bool isIsoDate(std::string_view date) { return isDate(date, '-'); }

}  // namespace labservice
