#include "net/heap_buffer.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

#include "net/platform.h"

namespace tandrel {

HeapBuffer::~HeapBuffer() { free(data_); }

HeapBuffer::HeapBuffer(HeapBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

HeapBuffer& HeapBuffer::operator=(HeapBuffer&& other) noexcept {
  if (this != &other) {
    free(data_);
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
  }
  return *this;
}

void HeapBuffer::grow(size_t capacity) {
  bool fresh = data_ == nullptr;
  auto* grown = static_cast<char*>(realloc(data_, capacity + 1));
  if (grown == nullptr) throw std::bad_alloc();
  // A fresh block has not been touched yet: the moment to ask for large pages.
  if (fresh) adviseLargeBuffer(grown, capacity + 1);
  data_ = grown;
  capacity_ = capacity;
  data_[size_] = '\0';
}

void HeapBuffer::reserve(size_t bytes) {
  if (bytes > capacity_) grow(bytes);
}

void HeapBuffer::append(const char* data, size_t length) {
  if (length == 0) return;
  if (length > capacity_ - size_) grow(std::max(size_ + length, capacity_ * 2));
  memcpy(data_ + size_, data, length);
  size_ += length;
  data_[size_] = '\0';
}

char* HeapBuffer::releaseText() {
  if (data_ == nullptr) {
    auto* text = static_cast<char*>(malloc(1));
    if (text != nullptr) *text = '\0';
    return text;
  }
  size_t length = strlen(data_);
  size_t capacity = std::exchange(capacity_, 0);
  char* text = std::exchange(data_, nullptr);
  size_ = 0;
  if (length < capacity) {
    // Shrinking never fails in practice; keep the larger block if it does.
    if (char* smaller = static_cast<char*>(realloc(text, length + 1))) text = smaller;
  }
  return text;
}

}  // namespace tandrel
