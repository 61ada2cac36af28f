// Names and meanings of libTandrel's result codes, for the messages that
// tell a user why a command failed.
#ifndef TANDREL_CLI_RESULT_CODES_H_
#define TANDREL_CLI_RESULT_CODES_H_

#include <string>

namespace tandrel::cli {

// "result code 105 (ERROR_CONNECT: ...)". A code outside the library's table
// is described as an operating system error number when `mayBeErrno` is set
// (a report file that could not be created), else as an unknown code.
std::string describeResultCode(int code, bool mayBeErrno = false);

}  // namespace tandrel::cli

#endif  // TANDREL_CLI_RESULT_CODES_H_
