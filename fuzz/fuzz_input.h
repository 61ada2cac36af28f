// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: The libTandrel authors
// Helpers shared by the fuzz targets: a check that stops the run with a
// message (so that a broken invariant is a finding, like a crash), and a
// response source that hands the reader a fuzzer input in pieces whose sizes
// the input itself chooses.
#ifndef TANDREL_FUZZ_FUZZ_INPUT_H_
#define TANDREL_FUZZ_FUZZ_INPUT_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#define FUZZ_CHECK(condition)                                                           \
  do {                                                                                  \
    if (!(condition)) {                                                                 \
      fprintf(stderr, "%s:%d: invariant broken: %s\n", __FILE__, __LINE__, #condition); \
      abort();                                                                          \
    }                                                                                   \
  } while (0)

namespace tandrel::fuzz {

// An input split into the bytes of a response and the sizes of the reads
// that deliver them. Layout: one byte whose low 3 bits give how many sizes
// follow (0 to 7), each size as two bytes (little end first) taken modulo
// the piece capacity plus one, then the response bytes. Without sizes every
// read is as large as the reader allows. The sizes repeat until the bytes
// run out; after that every read reports the end of the connection.
class PieceSource {
 public:
  PieceSource(const uint8_t* data, size_t size) {
    if (size == 0) return;
    size_t count = data[0] & 7;
    size_t at = 1;
    for (size_t i = 0; i < count && at + 1 < size; ++i, at += 2) {
      sizes_.push_back(static_cast<unsigned>(data[at]) | static_cast<unsigned>(data[at + 1]) << 8);
    }
    bytes_.assign(reinterpret_cast<const char*>(data) + at, size - at);
  }

  // Reads as the reader expects of its source: 1 to `capacity` bytes, or 0
  // at the end.
  int operator()(char* buffer, int capacity) {
    FUZZ_CHECK(capacity == 511);
    if (offset_ == bytes_.size()) return 0;
    size_t want = static_cast<size_t>(capacity);
    if (!sizes_.empty())
      want = 1 + sizes_[reads_ % sizes_.size()] % static_cast<unsigned>(capacity);
    ++reads_;
    size_t got = std::min(want, bytes_.size() - offset_);
    memcpy(buffer, bytes_.data() + offset_, got);
    offset_ += got;
    return static_cast<int>(got);
  }

  const std::string& bytes() const { return bytes_; }
  size_t delivered() const { return offset_; }

 private:
  std::vector<unsigned> sizes_;
  std::string bytes_;
  size_t offset_ = 0;
  size_t reads_ = 0;
};

// The bytes a Base64 text stands for, worked out one character at a time in
// the plainest way, to hold the library's decoder against: CR, LF, space and
// tab are skipped; "=" and any other character outside the alphabet end the
// text; a final group of 2 or 3 characters gives 1 or 2 bytes.
inline std::string plainBase64Decode(const char* text, size_t length) {
  static const std::string alphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string bytes;
  unsigned group = 0;
  int count = 0;
  for (size_t i = 0; i < length; ++i) {
    char c = text[i];
    if (c == '\r' || c == '\n' || c == ' ' || c == '\t') continue;
    size_t value = c == '\0' ? std::string::npos : alphabet.find(c);
    if (value == std::string::npos) break;
    group = group << 6 | static_cast<unsigned>(value);
    if (++count == 4) {
      bytes += static_cast<char>(group >> 16);
      bytes += static_cast<char>(group >> 8);
      bytes += static_cast<char>(group);
      group = 0;
      count = 0;
    }
  }
  if (count == 2) bytes += static_cast<char>(group >> 4);
  if (count == 3) {
    bytes += static_cast<char>(group >> 10);
    bytes += static_cast<char>(group >> 2);
  }
  return bytes;
}

}  // namespace tandrel::fuzz

#endif  // TANDREL_FUZZ_FUZZ_INPUT_H_
