/*
 * Writes diagnostic text to standard output or standard error through one helper that flushes each
 * write at once; outLine adds the line end.
 */
#include "net/console.h"

#include <cstdio>
#include <string>

namespace tandrel {
namespace {

void put(FILE* stream, std::string_view text) {
  fwrite(text.data(), 1, text.size(), stream);
  fflush(stream);
}

}  // namespace

void outLine(std::string_view text) {
  std::string line(text);
  line += '\n';
  put(stdout, line);
}

void outText(std::string_view text) { put(stdout, text); }

void errText(std::string_view text) { put(stderr, text); }

}  // namespace tandrel
