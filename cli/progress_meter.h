// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: The libTandrel authors
// The progress meter that `tandrel` draws on standard error while a long
// answer arrives (a report, all reports, a catalogue), redrawn in place on
// one line: "  42%  21.0 MB of 50.0 MB". Drawn only on a terminal, never
// with --quiet. Runs on the main thread, from inside the library's call.
#ifndef TANDREL_CLI_PROGRESS_METER_H_
#define TANDREL_CLI_PROGRESS_METER_H_

#include <cstdio>
#include <string>

namespace tandrel::cli {

// The meter's text for `received` bytes of `expected` (-1: unknown):
// "  42%  21.0 MB of 50.0 MB", or "  812 KB" without a known length.
std::string progressText(long long received, long long expected);

class ProgressMeter {
 public:
  explicit ProgressMeter(FILE* stream) : stream_(stream) {}
  // Ends the line drawn, if any, so that what follows starts on its own.
  ~ProgressMeter();
  ProgressMeter(const ProgressMeter&) = delete;
  ProgressMeter& operator=(const ProgressMeter&) = delete;

  // The library's progress handler: `context` is the meter. Never stops the call.
  static int draw(void* context, long long received, long long expected);

 private:
  FILE* stream_;
  size_t width_ = 0;  // of the text drawn last, to blank what a shorter one leaves
};

}  // namespace tandrel::cli

#endif  // TANDREL_CLI_PROGRESS_METER_H_
