// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: The libTandrel authors
#include "net/time_limits.h"

#include <mutex>

namespace tandrel {
namespace {

std::mutex settingMutex;
// Starts at the defaults and is read or written only under settingMutex.
TimeLimits setting;

}  // namespace

TimeLimits timeLimits() {
  std::lock_guard<std::mutex> lock(settingMutex);
  return setting;
}

bool setTimeLimits(int connectMs, int stallMs) {
  // 0 passes, meaning no limit; the check comes before the lock, so a refused call changes
  // nothing.
  if (connectMs < 0 || stallMs < 0) return false;
  std::lock_guard<std::mutex> lock(settingMutex);
  setting = TimeLimits{connectMs, stallMs};
  return true;
}

}  // namespace tandrel
