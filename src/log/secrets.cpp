// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: The libTandrel authors
#include "log/secrets.h"

#include <algorithm>
#include <vector>

namespace tandrel {
namespace {

bool isWordByte(char c) {
  auto u = static_cast<unsigned char>(c);
  return (u >= '0' && u <= '9') || (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || u >= 0x80;
}

bool isHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

// Whether a secret of `length` bytes found at `at` stands as a word of its
// own in `text`.
bool standsAlone(std::string_view text, size_t at, size_t length) {
  const size_t end = at + length;
  if (isWordByte(text[at]) && at > 0 && isWordByte(text[at - 1])) {
    // "%3Dabc": the escape of a "=" before the secret, not a longer word.
    bool afterEscape =
        at >= 3 && text[at - 3] == '%' && isHexDigit(text[at - 2]) && isHexDigit(text[at - 1]);
    if (!afterEscape) return false;
  }
  return !(isWordByte(text[end - 1]) && end < text.size() && isWordByte(text[end]));
}

}  // namespace

std::string hideSecrets(std::string_view text, std::initializer_list<std::string_view> secrets,
                        size_t limit, bool* cut) {
  std::vector<std::string_view> longestFirst;
  for (std::string_view secret : secrets) {
    if (!secret.empty()) longestFirst.push_back(secret);
  }
  std::stable_sort(longestFirst.begin(), longestFirst.end(),
                   [](std::string_view a, std::string_view b) { return a.size() > b.size(); });
  std::string result;
  size_t at = 0;
  while (at < text.size() && result.size() < limit) {
    bool hidden = false;
    for (std::string_view secret : longestFirst) {
      if (text.compare(at, secret.size(), secret) != 0) continue;
      if (secret.size() < kSecretWordBytes && !standsAlone(text, at, secret.size())) continue;
      result += kHiddenSecret;
      at += secret.size();
      hidden = true;
      break;
    }
    if (!hidden) result += text[at++];
  }
  if (cut != nullptr) *cut = at < text.size();
  return result;
}

}  // namespace tandrel
