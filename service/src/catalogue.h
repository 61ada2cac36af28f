// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: The libTandrel authors
// The reference data the service hands out and checks orders against: the four
// named catalogues and the consumables list, loaded once at start-up from XML
// data files. Read-only after load, so safe from any thread.
#ifndef TANDREL_SERVICE_CATALOGUE_H_
#define TANDREL_SERVICE_CATALOGUE_H_

#include <map>
#include <optional>
#include <set>
#include <string>

namespace labservice {

struct TestInfo {
  std::string code;
  std::string name;
  std::string unit;
  std::string range;  // "low-high" as printed on results and reports
  double low = 0;
  double high = 0;
  int decimals = 0;
};

class Catalogue {
 public:
  // Reads bio.xml, tests.xml, containertypes.xml, panels.xml and
  // consumables.xml from `directory` and checks that they agree with each
  // other (panels name known tests, tests name known containers and
  // biomaterials). Returns nullopt and fills `error` on the first problem.
  static std::optional<Catalogue> load(const std::string& directory, std::string* error);

  // The file text of a named catalogue ("bio", "tests", "containertypes",
  // "panels"), or nullptr for any other name.
  const std::string* named(const std::string& name) const;
  const std::string& consumables() const { return consumablesText_; }

  const TestInfo* test(const std::string& code) const;
  bool isConsumable(const std::string& code) const { return consumableCodes_.count(code) > 0; }

 private:
  std::map<std::string, std::string> texts_;
  std::string consumablesText_;
  std::map<std::string, TestInfo> tests_;
  std::set<std::string> consumableCodes_;
};

}  // namespace labservice

#endif  // TANDREL_SERVICE_CATALOGUE_H_
