// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: The libTandrel authors
#include "requests/percent_encode.h"

namespace tandrel {
namespace {

// Tests ASCII ranges directly, so the result never depends on the locale as isalnum can.
bool isAlphanumeric(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

}  // namespace

std::string percentEncode(std::string_view value) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string encoded;
  // Worst case: every byte becomes three characters, so one reservation covers any input.
  encoded.reserve(value.size() * 3);
  for (unsigned char c : value) {
    if (isAlphanumeric(c)) {
      encoded += static_cast<char>(c);
    } else {
      encoded += '%';
      // High nibble first, then low: a blank (0x20) gives "%20".
      encoded += kHex[c >> 4];
      encoded += kHex[c & 0x0f];
    }
  }
  return encoded;
}

std::string xmlEscape(std::string_view value) {
  std::string escaped;
  // Enough for input without special characters; each entity grows the string beyond this.
  escaped.reserve(value.size());
  for (char c : value) {
    switch (c) {
      case '&': escaped += "&amp;"; break;
      case '<': escaped += "&lt;"; break;
      case '>': escaped += "&gt;"; break;
      case '"': escaped += "&quot;"; break;
      case '\'': escaped += "&apos;"; break;
      // Every other byte, control and non-ASCII bytes included, passes through unchanged.
      default: escaped += c;
    }
  }
  return escaped;
}

}  // namespace tandrel
