// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: The libTandrel authors
#include "settings.h"

#include <algorithm>
#include <cctype>
#include <limits>
#include <sstream>
#include <vector>

#include "platform.h"
#include "suggest.h"

namespace tandrel::cli {
namespace {

// One row per key the configuration file accepts; `field` points at the Settings member that a
// matching line overwrites, so parseConfiguration handles every key with the same code.
struct Key {
  const char* name;
  std::optional<Setting> Settings::*field;
  bool isPath;     // "~/" is the home folder
  bool isSeconds;  // checked with milliseconds()
};

// The order here is also the candidate order passed to didYouMean, where the earlier key wins a
// tie.
constexpr Key kKeys[] = {
    {"host", &Settings::host, false, false},
    {"proxy", &Settings::proxy, false, false},
    {"user", &Settings::user, false, false},
    {"password-file", &Settings::passwordFile, true, false},
    {"connect-timeout", &Settings::connectTimeout, false, true},
    {"timeout", &Settings::timeout, false, true},
    {"dir", &Settings::dir, true, false},
};

// Only the refusal message in milliseconds() uses this; the check itself is against INT_MAX
// milliseconds, so "2147483.647" still passes.
constexpr int kMaxSeconds = 2147483;  // INT_MAX milliseconds, in whole seconds

// Strips spaces, tabs and carriage returns from both ends, so a file with CRLF endings read by
// getline leaves no "\r" on keys or values; an all-blank text gives "".
std::string trimmed(const std::string& text) {
  const char* blanks = " \t\r";
  std::string::size_type first = text.find_first_not_of(blanks);
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// `where` already ends in ": ", so the message reads "FILE:LINE: why"; the value is empty and the
// status is the usage status.
Read<Settings> badLine(const std::string& where, const std::string& why) {
  return {std::nullopt, where + why, kExitUsage};
}

// An empty value counts as not given, so an empty TANDREL_USER or "--user=" leaves the weaker
// source's setting in place.
std::optional<Setting> given(const std::optional<std::string>& value, const std::string& origin,
                             const std::string& name) {
  if (!value || value->empty()) return std::nullopt;
  return Setting{*value, origin, name};
}

}  // namespace

// Stops at the first bad line and returns its error; nothing from earlier lines is kept in that
// case.
Read<Settings> parseConfiguration(const std::string& text, const std::string& path) {
  Settings settings;
  // Notepad saves UTF-8 with a byte-order mark; unseen, it would make the
  // first key unknown.
  const std::string kByteOrderMark = "\xEF\xBB\xBF";
  // The mark is dropped before the text is split, so line numbers stay those an editor shows.
  std::istringstream lines(text.compare(0, kByteOrderMark.size(), kByteOrderMark) == 0
                               ? text.substr(kByteOrderMark.size())
                               : text);
  std::string line;
  // Every line is counted, blank and comment lines included, so `where` names the line as it
  // stands in the file.
  for (int number = 1; std::getline(lines, line); ++number) {
    const std::string where = path + ":" + std::to_string(number) + ": ";
    line = trimmed(line);
    // Only a line whose first non-blank character is "#" is a comment; "host = a # b" gives the
    // value "a # b".
    if (line.empty() || line[0] == '#') continue;
    // The split is at the first "=", so a value may itself contain "=".
    std::string::size_type equals = line.find('=');
    if (equals == std::string::npos) return badLine(where, "not a line of the form key = value");
    std::string key = trimmed(line.substr(0, equals));
    std::string value = trimmed(line.substr(equals + 1));
    // The loop has no break, so `names` always holds every key for didYouMean.
    std::vector<std::string> names;
    const Key* match = nullptr;
    for (const Key& known : kKeys) {
      names.push_back(known.name);
      if (key == known.name) match = &known;
    }
    if (match == nullptr) return badLine(where, "unknown key " + key + didYouMean(key, names));
    if (value.empty()) return badLine(where, key + " has no value");
    // Only a leading "~/" is expanded; substr(1) keeps the slash, so "~/x" with home "/home/a"
    // becomes "/home/a/x".
    if (match->isPath && value.compare(0, 2, "~/") == 0) {
      std::string home = homeDirectory();
      if (home.empty()) return badLine(where, key + " starts with ~/ but there is no home folder");
      value = home + value.substr(1);
    }
    Setting setting{value, where, key};
    // The seconds are checked here only to report the file's line; the Setting keeps the text, not
    // the milliseconds.
    if (match->isSeconds) {
      Read<int> ms = milliseconds(setting);
      if (!ms.value) return badLine(where, ms.error);
    }
    // A later line for the same key replaces the earlier one.
    settings.*(match->field) = setting;
  }
  return {settings, "", kExitSuccess};
}

Read<Settings> readConfiguration(const std::string& path) {
  if (path.empty()) return {Settings{}, "", kExitSuccess};
  // A non-empty error means the file exists but could not be read; no value and no error means
  // there is no file, which gives empty settings.
  Read<std::string> file = optionalFile(path);
  if (!file.error.empty()) return {std::nullopt, file.error, file.status};
  if (!file.value) return {Settings{}, "", kExitSuccess};
  return parseConfiguration(*file.value, path);
}

// Precedence comes from the order of assignment: the file's settings are copied first, the
// environment overrides them, the command line overrides both.
Settings chooseSettings(const Invocation& in, const Settings& file) {
  Settings chosen = file;
  auto choose = [](std::optional<Setting>& slot, std::optional<Setting> stronger) {
    if (stronger) slot = std::move(stronger);
  };
  const std::string host = environmentVariable("TANDREL_HOST");
  const std::string user = environmentVariable("TANDREL_USER");
  choose(chosen.host, given(host, "TANDREL_HOST: ", "TANDREL_HOST"));
  choose(chosen.user, given(user, "TANDREL_USER: ", "TANDREL_USER"));
  // The host is given on the command line even when empty: "--host=" is a
  // mistake to report, not a wish for the default.
  if (in.host) chosen.host = Setting{*in.host, "", "--host"};
  // The library itself reads https_proxy and no_proxy; the file's proxy
  // only applies when the environment names none.
  if (!environmentVariable("https_proxy").empty() || !environmentVariable("HTTPS_PROXY").empty()) {
    // The file's proxy is dropped when either spelling of the variable is set, leaving the proxy
    // to the library unless --proxy is given.
    chosen.proxy.reset();
  }
  // "--proxy=" is a wish: no proxy, whatever the environment says.
  if (in.proxy) chosen.proxy = Setting{*in.proxy, "", "--proxy"};
  // These options go through given(), so an empty one is ignored, unlike --host and --proxy.
  choose(chosen.user, given(in.user, "", "--user"));
  choose(chosen.passwordFile, given(in.passwordFile, "", "--password-file"));
  choose(chosen.connectTimeout, given(in.connectTimeout, "", "--connect-timeout"));
  choose(chosen.timeout, given(in.timeout, "", "--timeout"));
  choose(chosen.dir, given(in.dir, "", "--dir"));
  return chosen;
}

std::optional<Setting> environmentProxy(const std::string& serviceHost) {
  std::optional<Setting> proxy;
  for (const char* name : {"https_proxy", "HTTPS_PROXY"}) {
    // The first variable with a non-empty value wins; HTTPS_PROXY is only read when https_proxy
    // gave none.
    if (!proxy) proxy = given(environmentVariable(name), std::string(name) + ": ", name);
  }
  std::string noProxy = environmentVariable("no_proxy");
  // NO_PROXY is only consulted when no_proxy is unset or empty.
  if (noProxy.empty()) noProxy = environmentVariable("NO_PROXY");
  // The host alone: no_proxy names hosts, not ports.
  std::string host = serviceHost.substr(0, serviceHost.find(':'));
  if (proxy && bypassesProxy(host, noProxy)) proxy.reset();
  return proxy;
}

bool bypassesProxy(const std::string& host, const std::string& noProxy) {
  auto lowered = [](std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
  };
  // Example: ".Example.org" lowers to ".example.org" and loses its dot; "lab.example.org" then
  // matches because its tail equals the entry and the character before that tail, at index 3, is
  // ".".
  const std::string name = lowered(host);
  std::istringstream entries(noProxy);
  std::string entry;
  while (std::getline(entries, entry, ',')) {
    entry = lowered(trimmed(entry));
    // Only an entry that is exactly "*" covers every host; it is tested before a leading dot is
    // removed.
    if (entry == "*") return true;
    if (!entry.empty() && entry[0] == '.') entry.erase(0, 1);
    // Empty entries, from ",," or a lone ".", match nothing.
    if (entry.empty()) continue;
    if (name == entry) return true;
    // A suffix covers whole labels only: "example.org" is not "badexample.org".
    if (name.size() > entry.size() &&
        name.compare(name.size() - entry.size(), entry.size(), entry) == 0 &&
        name[name.size() - entry.size() - 1] == '.') {
      return true;
    }
  }
  return false;
}

Read<int> milliseconds(const Setting& seconds) {
  const std::string& text = seconds.value;
  std::string::size_type point = text.find('.');
  std::string whole = text.substr(0, point);
  std::string fraction = point == std::string::npos ? "" : text.substr(point + 1);
  // Up to seven whole digits, with an optional point that must be followed by digits: "5." and
  // ".5" are refused. Seven digits keep the product below long long's limit, so the range check
  // below catches every overflow.
  bool digitsOnly =
      !whole.empty() && whole.size() <= 7 &&
      whole.find_first_not_of("0123456789") == std::string::npos &&
      (point == std::string::npos ||
       (!fraction.empty() && fraction.find_first_not_of("0123456789") == std::string::npos));
  // -1 marks a refused text, so the single range check below reports both bad forms and too-large
  // values.
  long long ms = digitsOnly ? std::stoll(whole) * 1000 : -1;
  if (digitsOnly) {
    // Thousandths count as they are; anything finer rounds up.
    fraction.resize(std::max<size_t>(fraction.size(), 3), '0');
    ms += std::stoll(fraction.substr(0, 3));
    if (fraction.find_first_not_of('0', 3) != std::string::npos) ++ms;
  }
  if (ms < 0 || ms > std::numeric_limits<int>::max()) {
    return {std::nullopt,
            seconds.name + " takes seconds from 0 to " + std::to_string(kMaxSeconds) +
                " (0: no limit), not " + text,
            kExitUsage};
  }
  return {static_cast<int>(ms), "", kExitSuccess};
}

}  // namespace tandrel::cli
