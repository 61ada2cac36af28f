// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: The libTandrel authors
// The all-reports answer: arbitrary bytes as the body of a status-200
// answer, stored into a scratch directory. The result is 0, ERROR_REPORT_LIST
// or a system error number; every listed name is a file that holds exactly
// the decoded report, a report whose text is damaged is neither written nor
// listed, and nothing else is left in the directory.
//
// What the answer should give is worked out independently: RapidJSON reads a
// copy of the body the ordinary way (not in place), a plain decoder turns
// each report into bytes and a plain check tells whether its text is whole.
#include <dirent.h>
#include <rapidjson/document.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "net/exchange.h"
#include "reports/report_download.h"
#include "tandrel.h"

namespace {

std::string scratch;  // the directory, with its trailing "/"

std::set<std::string> filesIn(const std::string& directory) {
  std::set<std::string> names;
  DIR* dir = opendir(directory.c_str());
  FUZZ_CHECK(dir != nullptr);
  while (dirent* entry = readdir(dir)) {
    std::string name = entry->d_name;
    if (name != "." && name != "..") names.insert(name);
  }
  closedir(dir);
  return names;
}

std::string contentOf(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Whether a Base64 text decodes whole, worked out one character at a time:
// alphabet characters, then at most the "=" that complete the last group of
// four (padding may be left out), with CR, LF, space and tab anywhere; never
// a single character left over.
bool plainBase64IsWhole(const char* text, size_t length) {
  static const std::string alphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  size_t characters = 0;
  size_t pads = 0;
  for (size_t i = 0; i < length; ++i) {
    char c = text[i];
    if (c == '\r' || c == '\n' || c == ' ' || c == '\t') continue;
    if (c == '=') {
      ++pads;
    } else if (pads > 0 || c == '\0' || alphabet.find(c) == std::string::npos) {
      return false;
    } else {
      ++characters;
    }
  }
  size_t leftover = characters % 4;
  if (pads == 0) return leftover != 1;
  return leftover >= 2 && pads == 4 - leftover;
}

struct ExpectedReport {
  std::string bytes;
  bool whole;
};

// The non-empty reports of the answer, decoded, or nothing when the answer
// is not a readable report list.
std::optional<std::vector<ExpectedReport>> expectedReports(const std::string& body) {
  rapidjson::Document document;
  document.Parse<rapidjson::kParseIterativeFlag>(body.c_str());
  if (document.HasParseError() || !document.IsObject()) return std::nullopt;
  auto data = document.FindMember("data");
  if (data == document.MemberEnd() || !data->value.IsArray()) return std::nullopt;
  std::vector<ExpectedReport> reports;
  for (const rapidjson::Value& report : data->value.GetArray()) {
    if (!report.IsObject()) return std::nullopt;
    auto pdf = report.FindMember("pdf");
    if (pdf == report.MemberEnd() || !pdf->value.IsString()) return std::nullopt;
    const char* text = pdf->value.GetString();
    size_t length = pdf->value.GetStringLength();
    ExpectedReport decoded{tandrel::fuzz::plainBase64Decode(text, length),
                           plainBase64IsWhole(text, length)};
    // Empty, or blanks only: no report, and no number taken.
    if (decoded.whole && decoded.bytes.empty()) continue;
    reports.push_back(std::move(decoded));
  }
  return reports;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Report files are written with fsync; in memory that costs nothing.
  const char* base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : getenv("TMPDIR");
  std::string pattern = std::string(base != nullptr ? base : "/tmp") + "/tandrel-fuzz-XXXXXX";
  FUZZ_CHECK(mkdtemp(pattern.data()) != nullptr);
  scratch = pattern + "/";
  // The operation's progress lines would drown the fuzzer's own output.
  FUZZ_CHECK(freopen("/dev/null", "w", stdout) != nullptr);
  atexit([] { rmdir(scratch.c_str()); });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string body(reinterpret_cast<const char*>(data), size);
  tandrel::Outcome outcome;
  outcome.stage = tandrel::Outcome::kAnswered;
  outcome.status = 200;
  outcome.body = tandrel::HeapBuffer(body);

  int code = -1;
  std::vector<std::string> names =
      tandrel::storeAllReports(std::move(outcome), "r", scratch, &code);
  std::set<std::string> files = filesIn(scratch);
  std::vector<std::string> contents;
  for (const std::string& name : names) contents.push_back(contentOf(scratch + name));
  for (const std::string& file : files) unlink((scratch + file).c_str());

  FUZZ_CHECK(code == 0 || code == ERROR_REPORT_LIST || (code > 0 && code < 200));
  auto expected = expectedReports(body);
  if (!expected || expected->empty()) {
    FUZZ_CHECK(code == ERROR_REPORT_LIST);
    FUZZ_CHECK(names.empty());
    FUZZ_CHECK(files.empty());
    return 0;
  }
  // In a scratch directory of our own every write succeeds: only damaged
  // reports are left out, each still taking its number.
  bool damaged = false;
  size_t listed = 0;
  for (size_t i = 0; i < expected->size(); ++i) {
    const ExpectedReport& report = (*expected)[i];
    if (!report.whole) {
      damaged = true;
      continue;
    }
    FUZZ_CHECK(listed < names.size());
    FUZZ_CHECK(names[listed] == "r" + std::to_string(i + 1) + ".pdf");
    FUZZ_CHECK(files.count(names[listed]) == 1);
    FUZZ_CHECK(contents[listed] == report.bytes);
    ++listed;
  }
  FUZZ_CHECK(code == (damaged ? ERROR_REPORT_LIST : 0));
  FUZZ_CHECK(names.size() == listed);
  FUZZ_CHECK(files.size() == names.size());
  return 0;
}
