// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: The libTandrel authors
// The Base64 decoder on arbitrary text: never writes beyond the room it
// asks for, agrees with a plain one-character-at-a-time decoder, and gives
// back whatever the encoder made of any bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fuzz_input.h"
#include "reports/base64.h"

using tandrel::Base64Decode;
using tandrel::Base64DecodedCapacity;
using tandrel::Base64DecodeTo;
using tandrel::Base64Encode;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);

  // Into a block of exactly the advertised size, so that the sanitizer sees
  // any write past it (a std::string would hide one in its spare capacity).
  size_t capacity = Base64DecodedCapacity(size);
  char* out = static_cast<char*>(malloc(capacity == 0 ? 1 : capacity));
  size_t length = Base64DecodeTo(text, out);
  FUZZ_CHECK(length <= capacity);
  // Four characters at most give three bytes.
  FUZZ_CHECK(length * 4 <= size * 3);
  std::string decoded(out, length);
  free(out);

  FUZZ_CHECK(Base64Decode(text) == decoded);
  FUZZ_CHECK(tandrel::fuzz::plainBase64Decode(text.data(), text.size()) == decoded);

  // Encoding and decoding again changes nothing, for the decoded bytes and
  // for the input taken as bytes.
  std::string again = Base64Encode(reinterpret_cast<const unsigned char*>(decoded.data()),
                                   static_cast<unsigned>(decoded.size()));
  FUZZ_CHECK(again.size() == (decoded.size() + 2) / 3 * 4);
  FUZZ_CHECK(Base64Decode(again) == decoded);
  std::string encoded = Base64Encode(data, static_cast<unsigned>(size));
  FUZZ_CHECK(Base64Decode(encoded) == text);
  return 0;
}
