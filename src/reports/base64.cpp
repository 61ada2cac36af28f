// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: The libTandrel authors
#include "reports/base64.h"

#include "platform/platform.h"

#include <array>
#include <cstdint>
#include <cstring>

namespace tandrel {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kPad = '=';

// Character classes of the decoder, as the value stored for each byte.
constexpr int8_t kStop = -1;  // "=" and everything outside the alphabet
constexpr int8_t kSkip = -2;  // CR, LF, space and tab

// Set in a decoded group when one of its four characters is not in the
// alphabet; a valid group never reaches it, since it holds only 24 bits.
constexpr uint32_t kNotInAlphabet = 1u << 24;

struct DecodeTables {
  std::array<int8_t, 256> value{};
  // The value of each character already shifted into its place in a group
  // of four, so that a whole group is decoded with three ORs; characters
  // outside the alphabet carry kNotInAlphabet instead.
  std::array<std::array<uint32_t, 256>, 4> shifted{};
};

constexpr DecodeTables makeDecodeTables() {
  DecodeTables t;
  for (int c = 0; c < 256; ++c) {
    t.value[c] = kStop;
    for (int place = 0; place < 4; ++place) t.shifted[place][c] = kNotInAlphabet;
  }
  t.value['\r'] = t.value['\n'] = t.value[' '] = t.value['\t'] = kSkip;
  for (int v = 0; v < 64; ++v) {
    auto c = static_cast<unsigned char>(kAlphabet[v]);
    t.value[c] = static_cast<int8_t>(v);
    for (int place = 0; place < 4; ++place) {
      t.shifted[place][c] = static_cast<uint32_t>(v) << (18 - 6 * place);
    }
  }
  return t;
}

constexpr DecodeTables kDecode = makeDecodeTables();

// The 24 bits of a decoded group as three bytes, most significant first.
inline void storeThree(char* out, uint32_t group) {
  out[0] = static_cast<char>(group >> 16);
  out[1] = static_cast<char>(group >> 8);
  out[2] = static_cast<char>(group);
}

// Two decoded groups as six bytes; writes eight.
inline void storeSix(char* out, uint32_t first, uint32_t second) {
#if defined(__GNUC__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  uint64_t both = __builtin_bswap64(uint64_t{first} << 40 | uint64_t{second} << 16);
  memcpy(out, &both, sizeof both);
#else
  storeThree(out, first);
  storeThree(out + 3, second);
#endif
}

}  // namespace

std::string Base64Encode(const unsigned char* data, unsigned length) {
  std::string text;
  text.reserve((static_cast<size_t>(length) + 2) / 3 * 4);
  unsigned i = 0;
  for (; length - i >= 3; i += 3) {
    uint32_t group = uint32_t{data[i]} << 16 | uint32_t{data[i + 1]} << 8 | data[i + 2];
    text += kAlphabet[group >> 18];
    text += kAlphabet[(group >> 12) & 63];
    text += kAlphabet[(group >> 6) & 63];
    text += kAlphabet[group & 63];
  }
  if (length - i == 1) {
    uint32_t group = uint32_t{data[i]} << 16;
    text += kAlphabet[group >> 18];
    text += kAlphabet[(group >> 12) & 63];
    text += kPad;
    text += kPad;
  } else if (length - i == 2) {
    uint32_t group = uint32_t{data[i]} << 16 | uint32_t{data[i + 1]} << 8;
    text += kAlphabet[group >> 18];
    text += kAlphabet[(group >> 12) & 63];
    text += kAlphabet[(group >> 6) & 63];
    text += kPad;
  }
  return text;
}

namespace {

// Where decoding a text stopped.
struct DecodeStop {
  size_t length;              // bytes written
  const unsigned char* stop;  // the character that ended it, or the text's end
  int leftover;               // characters of an unfinished last group: 0 to 3
};

// The lenient decoding of `text` into `out`, which holds at least
// Base64DecodedCapacity(text.size()) bytes.
DecodeStop decodeUntilStop(std::string_view text, char* out) {
  auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const unsigned char* const end = p + text.size();
  char* const start = out;
  const auto& t = kDecode.shifted;

  uint32_t group = 0;  // the values of the characters collected so far
  int count = 0;       // how many: 0 to 3
  for (;;) {
    if (count == 0) {
      // Whole groups of alphabet characters: the common case, and the only
      // one in a report without line breaks. Two groups at a time give six
      // bytes, stored with one 8-byte write; the two bytes beyond are
      // overwritten later or lie in the slack the caller provides.
      while (end - p >= 8) {
        uint32_t a = t[0][p[0]] | t[1][p[1]] | t[2][p[2]] | t[3][p[3]];
        uint32_t b = t[0][p[4]] | t[1][p[5]] | t[2][p[6]] | t[3][p[7]];
        if ((a | b) & kNotInAlphabet) break;
        storeSix(out, a, b);
        out += 6;
        p += 8;
      }
      while (end - p >= 4) {
        uint32_t a = t[0][p[0]] | t[1][p[1]] | t[2][p[2]] | t[3][p[3]];
        if (a & kNotInAlphabet) break;
        storeThree(out, a);
        out += 3;
        p += 4;
      }
    }
    if (p == end) break;
    int8_t v = kDecode.value[*p];
    if (v == kStop) break;
    ++p;
    if (v == kSkip) continue;
    group = group << 6 | static_cast<uint32_t>(v);
    if (++count == 4) {
      storeThree(out, group);
      out += 3;
      group = 0;
      count = 0;
    }
  }
  // A partial group: its bits that fill whole bytes; the rest are dropped.
  if (count == 2) {
    *out++ = static_cast<char>(group >> 4);
  } else if (count == 3) {
    *out++ = static_cast<char>(group >> 10);
    *out++ = static_cast<char>(group >> 2);
  }
  return {static_cast<size_t>(out - start), p, count};
}

// Whether a text whose decoding stopped at `p`, with `leftover` characters of
// an unfinished group, ends properly there: with nothing but blanks, or with
// the "=" that complete the group and blanks. Padding may be left out, but a
// lone character is never a byte.
bool endsWhole(const unsigned char* p, const unsigned char* end, int leftover) {
  int pads = 0;
  for (; p != end; ++p) {
    if (*p == kPad) {
      ++pads;
    } else if (kDecode.value[*p] != kSkip) {
      return false;
    }
  }
  if (pads == 0) return leftover != 1;
  return leftover >= 2 && pads == 4 - leftover;
}

}  // namespace

size_t Base64DecodeTo(std::string_view text, char* out) {
  return decodeUntilStop(text, out).length;
}

bool Base64DecodeWholeTo(std::string_view text, char* out, size_t* length) {
  DecodeStop decoded = decodeUntilStop(text, out);
  *length = decoded.length;
  auto* end = reinterpret_cast<const unsigned char*>(text.data()) + text.size();
  return endsWhole(decoded.stop, end, decoded.leftover);
}

std::string Base64Decode(std::string_view text) {
  size_t capacity = Base64DecodedCapacity(text.size());
  std::string bytes;
  bytes.reserve(capacity);
  // A report of many megabytes: fault its pages in as large ones.
  adviseLargeBuffer(bytes.data(), capacity);
  bytes.resize(capacity);
  bytes.resize(Base64DecodeTo(text, bytes.data()));
  return bytes;
}

}  // namespace tandrel
