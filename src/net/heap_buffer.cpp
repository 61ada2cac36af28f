// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: The libTandrel authors
#include "net/heap_buffer.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>
#include <utility>

#include "platform/platform.h"

namespace tandrel {

HeapBuffer::~HeapBuffer() { free(data_); }

HeapBuffer::HeapBuffer(HeapBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)),
      expected_(std::exchange(other.expected_, kUnknownSize)) {}

HeapBuffer& HeapBuffer::operator=(HeapBuffer&& other) noexcept {
  if (this != &other) {
    free(data_);
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
    expected_ = std::exchange(other.expected_, kUnknownSize);
  }
  return *this;
}

// Most answers are a few hundred bytes to a few KiB: smaller first steps
// would only add reallocations.
constexpr size_t kFirstCapacity = 4096;
// The share of the expected size that must have arrived before the rest is
// made room for at once.
constexpr size_t kTrustedShare = 8;

size_t HeapBuffer::nextCapacity(size_t needed) const {
  size_t doubled = std::max(capacity_ * 2, kFirstCapacity);
  if (needed <= expected_) {
    // Once an eighth of the expected size has arrived the claim has earned
    // some trust: grow to it in one step, so that most of a large body lands
    // in one block backed by large pages. Room never exceeds eight times the
    // bytes held (or twice, without such a claim).
    if (needed >= expected_ / kTrustedShare) return expected_;
    // Stop at the expected size if the bytes fit in it: a truthful declared
    // length then ends in a block of exactly its size.
    doubled = std::min(doubled, expected_);
  }
  return std::max(needed, doubled);
}

void HeapBuffer::grow(size_t capacity) {
  size_t kept = data_ != nullptr ? capacity_ + 1 : 0;
  auto* grown = static_cast<char*>(realloc(data_, capacity + 1));
  if (grown == nullptr) throw std::bad_alloc();
  // Large pages are asked for only once the room reaches the expected size,
  // for the part added last, which has not been touched yet. Advising part of
  // a block splits its mapping, and the C library can then no longer grow it
  // in place (mremap): every later growth would copy all bytes so far into
  // pages faulted in one by one, which costs more than large pages save.
  if (capacity >= expected_) adviseLargeBuffer(grown + kept, capacity + 1 - kept);
  data_ = grown;
  capacity_ = capacity;
  data_[size_] = '\0';
}

void HeapBuffer::reserve(size_t bytes) {
  if (bytes <= capacity_) return;
  expectSize(bytes);
  grow(bytes);
}

void HeapBuffer::expectSize(size_t bytes) { expected_ = bytes; }

void HeapBuffer::append(const char* data, size_t length) {
  if (length == 0) return;
  char* tail = data_ + size_;
  std::less_equal<const char*> atOrBefore;
  if (data_ != nullptr && atOrBefore(tail, data) &&
      atOrBefore(data + length, data_ + capacity_)) {
    // Read into the room already: in place, or behind framing bytes that
    // are not kept (a chunk's size line) and that the bytes move over.
    if (data != tail) memmove(tail, data, length);
  } else {
    if (length > capacity_ - size_) grow(nextCapacity(size_ + length));
    memcpy(data_ + size_, data, length);
  }
  size_ += length;
  data_[size_] = '\0';
}

char* HeapBuffer::releaseText() {
  if (data_ == nullptr) {
    auto* text = static_cast<char*>(malloc(1));
    if (text != nullptr) *text = '\0';
    return text;
  }
  size_t capacity = std::exchange(capacity_, 0);
  char* text = std::exchange(data_, nullptr);
  expected_ = kUnknownSize;
  if (size_t length = std::exchange(size_, 0); length < capacity) {
    // Shrinking never fails in practice; keep the larger block if it does.
    if (char* smaller = static_cast<char*>(realloc(text, length + 1))) text = smaller;
  }
  return text;
}

}  // namespace tandrel
