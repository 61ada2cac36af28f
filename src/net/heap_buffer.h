// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: The libTandrel authors
// HeapBuffer: the bytes of a response body, kept on the C heap so that the
// buffer itself can be handed to a caller as a text (released with free())
// instead of being copied. It holds a NUL after its last byte (between a
// write into room() and the next append() or seal() excepted), so its data
// is a writable C text as well.
//
// Appending grows it as the bytes arrive, never far ahead of them: each
// growth doubles the room (starting at 4 KiB), so appending alone never makes
// room for more than twice the bytes held, or 4 KiB, and a body of n bytes
// is moved O(log n) times. With an expected size (expectSize), the room
// jumps to it once an eighth of it has arrived: never more than eight times
// the bytes held.
//
// One thread at a time; moves, never copies.
#ifndef TANDREL_NET_HEAP_BUFFER_H_
#define TANDREL_NET_HEAP_BUFFER_H_

#include <cstddef>
#include <string_view>

namespace tandrel {

class HeapBuffer {
 public:
  HeapBuffer() = default;
  explicit HeapBuffer(std::string_view bytes) {
    reserve(bytes.size());
    append(bytes.data(), bytes.size());
  }
  ~HeapBuffer();
  HeapBuffer(HeapBuffer&& other) noexcept;
  HeapBuffer& operator=(HeapBuffer&& other) noexcept;
  HeapBuffer(const HeapBuffer&) = delete;
  HeapBuffer& operator=(const HeapBuffer&) = delete;

  // Makes room for `bytes` in all at once, so that appending up to them never
  // moves the buffer; for a caller that knows the final size. Throws
  // std::bad_alloc when memory runs out.
  void reserve(size_t bytes);

  // A hint, allocating nothing: the bytes are expected to reach `bytes` in
  // all (a declared Content-Length, which a peer may state falsely). Growth
  // then stops at that size while it holds the bytes, jumps to it once an
  // eighth of it has arrived, and the room that reaches it is backed by large
  // pages when it is large; room is still only made as bytes arrive. A false
  // hint costs speed, and at most eight times the bytes that did arrive.
  void expectSize(size_t bytes);

  // Throws std::bad_alloc when memory runs out; the buffer is then unchanged.
  // Bytes that already lie in the free room (see room()) are only counted,
  // or moved down to follow the bytes held: they are never copied twice.
  void append(const char* data, size_t length);

  // The free room right after the bytes held, when it takes at least `bytes`
  // bytes and a NUL after them; otherwise null. Allocates nothing. A reader
  // may read into it and then append() what it keeps from there, which saves
  // copying each byte once more. Writing there overwrites the closing NUL
  // until the next append() or seal().
  char* room(size_t bytes) {
    return data_ != nullptr && capacity_ - size_ >= bytes ? data_ + size_ : nullptr;
  }
  // Puts back the NUL after the last byte held, after writes into room()
  // that were not appended.
  void seal() {
    if (data_ != nullptr) data_[size_] = '\0';
  }

  // The bytes, followed by a NUL that is not counted in size().
  char* data() { return data_ != nullptr ? data_ : empty_; }
  const char* data() const { return data_ != nullptr ? data_ : empty_; }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  std::string_view view() const { return {data(), size_}; }

  // Gives the buffer up as a C text for the caller to free(). As any C text
  // it ends at its first NUL byte. Room beyond the last byte is given back;
  // the bytes after a NUL inside are not looked for (that would take one more
  // pass over a body of up to 50 MB, for a case only a broken service makes)
  // and are freed with the text. Returns null only when memory runs out. The
  // buffer is empty afterwards.
  char* releaseText();

 private:
  static constexpr size_t kUnknownSize = static_cast<size_t>(-1);

  size_t nextCapacity(size_t needed) const;
  void grow(size_t capacity);

  char* data_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;  // bytes available, not counting the NUL's place
  size_t expected_ = kUnknownSize;  // from expectSize() or reserve()
  char empty_[1] = {'\0'};
};

}  // namespace tandrel

#endif  // TANDREL_NET_HEAP_BUFFER_H_
