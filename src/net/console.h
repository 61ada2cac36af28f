// The library's diagnostic lines on standard output and standard error.
// Each write is flushed at once so that callers reading the streams see it.
// Safe from any thread (stdio locks each call).
#ifndef TANDREL_NET_CONSOLE_H_
#define TANDREL_NET_CONSOLE_H_

#include <string_view>

namespace tandrel {

// Writes `text` followed by a line end to standard output.
void outLine(std::string_view text);

// Writes `text` exactly as given to standard error (texts carry their own line ends).
void errText(std::string_view text);

// Writes `text` exactly as given to standard output.
void outText(std::string_view text);

}  // namespace tandrel

#endif  // TANDREL_NET_CONSOLE_H_
