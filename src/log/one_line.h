// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: The libTandrel authors
// Bytes from a peer, made fit to stand in one line of a failure text.
#ifndef TANDREL_LOG_ONE_LINE_H_
#define TANDREL_LOG_ONE_LINE_H_

#include <string>
#include <string_view>

namespace tandrel {

// `text` as one line for people: line breaks and other control characters
// become blanks, runs of blanks one blank, and none lead or trail. Other
// bytes, UTF-8 included, stay as they are.
inline std::string oneLine(std::string_view text) {
  std::string line;
  for (char c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f || c == ' ') {
      if (!line.empty() && line.back() != ' ') line += ' ';
    } else {
      line += c;
    }
  }
  while (!line.empty() && line.back() == ' ') line.pop_back();
  return line;
}

}  // namespace tandrel

#endif  // TANDREL_LOG_ONE_LINE_H_
