// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: The libTandrel authors
// Which report ids can stand in a file name: the same answer on every
// system, so this table also runs in the Windows tests, where the refused
// names would name a drive, a data stream or a device, or be trimmed.
#include <gtest/gtest.h>

#include <string>

#include "reports/report_file.h"

namespace tandrel {
namespace {

const char kOutside[] =
    "the report id holds \"/\" or \"\\\", which would lead out of the directory";
const char kColon[] =
    "the report id holds \":\", which on Windows names a drive or a hidden data stream";
const char kControl[] = "the report id holds a control character";
const char kDevice[] =
    "the report id is the name of a Windows device (CON, PRN, AUX, NUL, COM1, LPT1 and the like)";
const char kTrimmed[] =
    "the report id ends in a dot or a blank, which Windows drops from file names";

TEST(ReportName, IdsRefusedOnEverySystem) {
  struct Case {
    std::string id;
    const char* problem;  // null: accepted
  } cases[] = {
      {"77", nullptr},
      {"", nullptr},
      {"A 1&b%.x", nullptr},
      {"R\xc3\xa9sultat", nullptr},
      {".77", nullptr},
      {"a/b", kOutside},
      {"..\\77", kOutside},
      // A drive with an empty folder, relative to that drive's current
      // folder; an alternate data stream.
      {"C:1", kColon},
      {"x:y", kColon},
      {"77:", kColon},
      {std::string("7\x01"
                   "7"),
       kControl},
      {"77\t", kControl},
      {"77\x7f", kControl},
      {std::string("77\0x", 4), kControl},
      // Devices in any case, with any extension, blanks before the dot.
      {"CON", kDevice},
      {"prn", kDevice},
      {"Aux", kDevice},
      {"NUL.pdf", kDevice},
      {"nul.tar.gz", kDevice},
      {"COM1", kDevice},
      {"com9.x", kDevice},
      {"COM0", kDevice},
      {"LPT1", kDevice},
      {"lpt9", kDevice},
      {"COM\xc2\xb9", kDevice},
      {"LPT\xc2\xb3.pdf", kDevice},
      {"CONIN$", kDevice},
      {"conout$.x", kDevice},
      {"NUL .pdf", kDevice},
      // Neighbours of device names are ordinary names.
      {"CONSOLE", nullptr},
      {"COM10", nullptr},
      {"LPT", nullptr},
      {"COM\xc2\xb4", nullptr},
      {"XNUL", nullptr},
      {"77.NUL", nullptr},
      // Windows drops a trailing dot or blank, so the file would be another.
      {"77.", kTrimmed},
      {"77 ", kTrimmed},
      {"..", kTrimmed},
      {"NUL ", kDevice},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("id \"" + c.id + "\"");
    const char* problem = reportIdProblem(c.id);
    EXPECT_EQ(problem == nullptr ? std::string("<accepted>") : std::string(problem),
              c.problem == nullptr ? std::string("<accepted>") : std::string(c.problem));
  }
}

}  // namespace
}  // namespace tandrel
