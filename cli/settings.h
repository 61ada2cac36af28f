// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: The libTandrel authors
// The settings of one run and where each comes from. The command line wins
// over the environment (TANDREL_HOST, TANDREL_USER), which wins over the
// configuration file: simple "key = value" lines for host, user,
// password-file, connect-timeout, timeout and dir, and "#" comments.
#ifndef TANDREL_CLI_SETTINGS_H_
#define TANDREL_CLI_SETTINGS_H_

#include <optional>
#include <string>

#include "command_line.h"
#include "inputs.h"

namespace tandrel::cli {

struct Setting {
  std::string value;
  // Put in front of a message about the value, so that it names where the
  // value was given: "" (the command line), "TANDREL_HOST: ", "FILE:LINE: ".
  std::string origin;
  std::string name;  // as written there: "--timeout", "TANDREL_HOST", "timeout"
};

struct Settings {
  std::optional<Setting> host;
  std::optional<Setting> proxy;
  std::optional<Setting> user;
  std::optional<Setting> passwordFile;
  std::optional<Setting> connectTimeout;
  std::optional<Setting> timeout;
  std::optional<Setting> dir;
};

// The configuration file's settings from its text. Every line is blank, a
// comment (its first character other than a blank is "#") or "key = value"
// with a known key and a value that is not empty; a later line sets a key
// again. A path value starting with "~/" is taken from the home folder. An
// unknown key, any other line and a bad number of seconds are errors (status
// 2) naming `path` and the line. Host names are the library's to judge. A
// UTF-8 byte-order mark at the very start, as Windows editors save one, is
// not part of the first line.
Read<Settings> parseConfiguration(const std::string& text, const std::string& path);

// The configuration file at `path`; no settings at all when `path` is "" or
// names nothing.
Read<Settings> readConfiguration(const std::string& path);

// Each setting from the first place that gives it: the command line, the
// environment, `file`. An empty value on the command line or in the
// environment counts as not given.
Settings chooseSettings(const Invocation& invocation, const Settings& file);

// The proxy the environment names, as the library takes it: https_proxy, or
// HTTPS_PROXY when that is unset or empty; its origin and name are the
// variable's. None when neither names one, or when `serviceHost` ("host" or
// "host:port") is in no_proxy (or NO_PROXY) and the library goes straight to
// the service.
std::optional<Setting> environmentProxy(const std::string& serviceHost);

// Whether `host` matches a no_proxy list: comma-separated host names and
// domain suffixes ("example.org" and ".example.org" both cover
// "lab.example.org" and "example.org"), without regard to case; "*" alone
// covers every host.
bool bypassesProxy(const std::string& host, const std::string& noProxy);

// A number of seconds, decimals allowed, 0 for no limit, in milliseconds
// (rounded up, so that a tiny limit never turns into none). Refused: anything
// else and more than 2147483 seconds, the most milliseconds an int holds;
// the message names the setting but not where it was given.
Read<int> milliseconds(const Setting& seconds);

}  // namespace tandrel::cli

#endif  // TANDREL_CLI_SETTINGS_H_
