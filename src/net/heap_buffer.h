// HeapBuffer: the bytes of a response body, kept on the C heap so that the
// buffer itself can be handed to a caller as a text (released with free())
// instead of being copied. It always holds a NUL after its last byte, so its
// data is a writable C text as well.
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
  explicit HeapBuffer(std::string_view bytes) { append(bytes.data(), bytes.size()); }
  ~HeapBuffer();
  HeapBuffer(HeapBuffer&& other) noexcept;
  HeapBuffer& operator=(HeapBuffer&& other) noexcept;
  HeapBuffer(const HeapBuffer&) = delete;
  HeapBuffer& operator=(const HeapBuffer&) = delete;

  // Makes room for `bytes` in all, so that appending up to them never moves
  // the buffer. Throws std::bad_alloc when memory runs out.
  void reserve(size_t bytes);
  void append(const char* data, size_t length);

  // The bytes, followed by a NUL that is not counted in size().
  char* data() { return data_ != nullptr ? data_ : empty_; }
  const char* data() const { return data_ != nullptr ? data_ : empty_; }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  std::string_view view() const { return {data(), size_}; }

  // Gives the buffer up as a C text for the caller to free(). As any C text
  // it ends at its first NUL byte; the memory after one is given back.
  // Returns null only when memory runs out. The buffer is empty afterwards.
  char* releaseText();

 private:
  void grow(size_t capacity);

  char* data_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;  // bytes available, not counting the NUL's place
  char empty_[1] = {'\0'};
};

}  // namespace tandrel

#endif  // TANDREL_NET_HEAP_BUFFER_H_
