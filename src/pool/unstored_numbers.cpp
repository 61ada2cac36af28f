// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: The libTandrel authors
#include "pool/unstored_numbers.h"

#include <algorithm>

namespace tandrel {

void UnstoredNumbers::keep(const std::vector<std::string>& fetched) {
  std::lock_guard<std::mutex> lock(mutex);
  numbers.insert(numbers.end(), fetched.begin(), fetched.end());
}

bool UnstoredNumbers::empty() const {
  std::lock_guard<std::mutex> lock(mutex);
  return numbers.empty();
}

size_t UnstoredNumbers::size() const {
  std::lock_guard<std::mutex> lock(mutex);
  return numbers.size();
}

std::optional<std::string> UnstoredNumbers::takeLowest() {
  std::lock_guard<std::mutex> lock(mutex);
  auto lowest = std::min_element(numbers.begin(), numbers.end());
  if (lowest == numbers.end()) return std::nullopt;
  std::string number = std::move(*lowest);
  numbers.erase(lowest);
  return number;
}

std::string UnstoredNumbers::storeWith(
    const std::function<std::string(const std::vector<std::string>&)>& store) {
  // Held across the commit: a number handed out meanwhile would be both
  // handed out and stored, and so handed out again later.
  std::lock_guard<std::mutex> lock(mutex);
  std::string failed = store(numbers);
  if (failed.empty()) numbers.clear();
  return failed;
}

std::string UnstoredNumbers::trouble() const {
  std::lock_guard<std::mutex> lock(mutex);
  return why;
}

void UnstoredNumbers::setTrouble(std::string text) {
  std::lock_guard<std::mutex> lock(mutex);
  why = std::move(text);
}

}  // namespace tandrel
