// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: The libTandrel authors
#include "progress_meter.h"

namespace tandrel::cli {
namespace {

// Whole bytes below 1024, truncated whole kilobytes below 1024 × 1024 (1536 bytes give "1 KB"),
// otherwise megabytes to one decimal.
std::string amount(long long bytes) {
  char text[32];
  if (bytes < 1024) {
    std::snprintf(text, sizeof text, "%lld B", bytes);
  } else if (bytes < 1024 * 1024) {
    std::snprintf(text, sizeof text, "%lld KB", bytes / 1024);
  } else {
    std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / (1024.0 * 1024.0));
  }
  return text;
}

}  // namespace

std::string progressText(long long received, long long expected) {
  if (expected < 0) return "  " + amount(received);
  // A zero expected length counts as complete, so there is no division by zero. Otherwise the
  // percentage is truncated: 21 MB of 50 MB gives 42.
  long long percent = expected > 0 ? received * 100 / expected : 100;
  char head[16];
  std::snprintf(head, sizeof head, "%3lld%%  ", percent);
  return head + amount(received) + " of " + amount(expected);
}

int ProgressMeter::draw(void* context, long long received, long long expected) {
  auto* meter = static_cast<ProgressMeter*>(context);
  std::string text = progressText(received, expected);
  size_t width = text.size();
  // Pads with spaces up to the width of the previous text, so a shorter text blanks the end of a
  // longer one drawn before it.
  if (width < meter->width_) text.append(meter->width_ - width, ' ');
  meter->width_ = width;
  std::fputc('\r', meter->stream_);
  std::fputs(text.c_str(), meter->stream_);
  std::fflush(meter->stream_);
  return 0;
}

ProgressMeter::~ProgressMeter() {
  // A width of zero means nothing was ever drawn, so no line end is written.
  if (width_ == 0) return;
  std::fputc('\n', stream_);
  std::fflush(stream_);
}

}  // namespace tandrel::cli
