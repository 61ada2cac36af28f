// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: The libTandrel authors
#include "catalogue.h"

#include <cstdlib>
#include <fstream>
#include <pugixml.hpp>
#include <sstream>

namespace labservice {
namespace {

// Reads the whole file as bytes into text; it returns false only when the file cannot be opened.
bool readFile(const std::string& path, std::string* text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream buffer;
  buffer << in.rdbuf();
  *text = buffer.str();
  return true;
}

// Collects the `code` attribute of every `element` child of the root.
std::set<std::string> codesOf(const pugi::xml_document& doc, const char* element) {
  std::set<std::string> codes;
  for (pugi::xml_node node : doc.document_element().children(element)) {
    codes.insert(node.attribute("code").value());
  }
  return codes;
}

// True only when all of text is one number, so "" and "12abc" are refused; with trailing text,
// value is still written.
bool parseNumber(const std::string& text, double* value) {
  if (text.empty()) return false;
  char* end = nullptr;
  *value = std::strtod(text.c_str(), &end);
  return *end == '\0';
}

}  // namespace

// Loads the five files in a fixed order and stops, with error set, at the first unreadable or
// malformed one. It then checks each test against the material and container codes, and each panel
// member against the tests. No partial catalogue is returned.
std::optional<Catalogue> Catalogue::load(const std::string& directory, std::string* error) {
  Catalogue catalogue;
  std::map<std::string, pugi::xml_document> docs;
  for (const char* name : {"bio", "tests", "containertypes", "panels", "consumables"}) {
    std::string path = directory + "/" + name + ".xml";
    std::string text;
    if (!readFile(path, &text)) {
      *error = "cannot read " + path;
      return std::nullopt;
    }
    pugi::xml_parse_result parsed = docs[name].load_string(text.c_str());
    if (!parsed) {
      *error = path + ": " + parsed.description();
      return std::nullopt;
    }
    // The consumables text is kept apart from texts_, so named() never returns it; its item codes
    // are collected below.
    if (std::string(name) == "consumables") {
      catalogue.consumablesText_ = std::move(text);
    } else {
      catalogue.texts_[name] = std::move(text);
    }
  }

  std::set<std::string> materials = codesOf(docs["bio"], "material");
  std::set<std::string> containers = codesOf(docs["containertypes"], "container");
  catalogue.consumableCodes_ = codesOf(docs["consumables"], "item");

  for (pugi::xml_node node : docs["tests"].document_element().children("test")) {
    TestInfo test;
    test.code = node.attribute("code").value();
    test.name = node.attribute("name").value();
    test.unit = node.attribute("unit").value();
    test.range = node.attribute("range").value();
    // A missing decimals attribute counts as 0.
    test.decimals = node.attribute("decimals").as_int(0);
    // Searching from index 1 lets the low end be negative: for "-5-10" the dash is at 2, giving
    // low -5 and high 10. A range whose low is not below its high, such as "4-4", is refused.
    size_t dash = test.range.find('-', 1);
    if (test.code.empty() || test.name.empty() || dash == std::string::npos ||
        !parseNumber(test.range.substr(0, dash), &test.low) ||
        !parseNumber(test.range.substr(dash + 1), &test.high) || test.low >= test.high) {
      *error = "tests.xml: test '" + test.code + "' needs a code, a name and a range low-high";
      return std::nullopt;
    }
    if (!materials.count(node.attribute("material").value()) ||
        !containers.count(node.attribute("container").value())) {
      *error = "tests.xml: test " + test.code + " names an unknown material or container";
      return std::nullopt;
    }
    // emplace keeps the first entry and reports false on a repeated code, which is treated as an
    // error.
    if (!catalogue.tests_.emplace(test.code, test).second) {
      *error = "tests.xml: test " + test.code + " is listed twice";
      return std::nullopt;
    }
  }
  // Panels are only checked, not stored, so tests_ must be complete before this loop runs.
  for (pugi::xml_node panel : docs["panels"].document_element().children("panel")) {
    for (pugi::xml_node member : panel.children("test")) {
      if (!catalogue.tests_.count(member.attribute("code").value())) {
        *error = std::string("panels.xml: panel ") + panel.attribute("code").value() +
                 " names unknown test " + member.attribute("code").value();
        return std::nullopt;
      }
    }
  }
  return catalogue;
}

// Null for any name other than bio, tests, containertypes and panels.
const std::string* Catalogue::named(const std::string& name) const {
  auto found = texts_.find(name);
  return found == texts_.end() ? nullptr : &found->second;
}

const TestInfo* Catalogue::test(const std::string& code) const {
  auto found = tests_.find(code);
  return found == tests_.end() ? nullptr : &found->second;
}

}  // namespace labservice
