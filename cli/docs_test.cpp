// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: The libTandrel authors
// What tandrel's documents promise agrees with the program: the manual page
// renders without a warning and lists the commands, options and exit
// statuses of --help (cli/testdata/help.txt, itself checked against the
// program), and the bash completion offers what --help lists.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "cli_runner.h"

namespace tandrel::cli::test {
namespace {

const std::string kHelp = readFile(TANDREL_CLI_TESTDATA "/help.txt");

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string trimmed(const std::string& text) {
  size_t first = text.find_first_not_of(' ');
  return first == std::string::npos ? ""
                                    : text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// The lines of `text` after the line `heading` up to the next blank line
// (`untilBlank`) or the next line that is not indented.
std::vector<std::string> section(const std::string& text, const std::string& heading,
                                 bool untilBlank) {
  std::vector<std::string> lines = linesOf(text), found;
  auto at = std::find(lines.begin(), lines.end(), heading);
  for (auto it = at == lines.end() ? at : at + 1; it != lines.end(); ++it) {
    if (untilBlank ? it->empty() : (!it->empty() && (*it)[0] != ' ')) break;
    if (!it->empty()) found.push_back(*it);
  }
  return found;
}

std::string collapsed(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) {
    std::istringstream words(line);
    for (std::string word; words >> word;) text += (text.empty() ? "" : " ") + word;
  }
  return text;
}

// "--host HOST[:PORT]" from "  --host HOST[:PORT]    the service, ...".
std::string optionTag(const std::string& line) {
  std::string text = trimmed(line);
  return text.substr(0, text.find("  "));
}

std::vector<std::string> helpCommands() {
  std::vector<std::string> synopses;
  for (const std::string& line : section(kHelp, "Commands:", true)) {
    if (line.compare(0, 2, "  ") == 0 && line[2] != ' ') synopses.push_back(trimmed(line));
  }
  return synopses;
}

std::vector<std::string> helpOptions() {
  std::vector<std::string> tags;
  for (const std::string& line : section(kHelp, "Options (before or after the command):", true)) {
    if (line.compare(0, 3, "  -") == 0) tags.push_back(optionTag(line));
  }
  return tags;
}

class ManPageTest : public CliDirTest {
 protected:
  // The page as `man` shows it, in plain ASCII; groff must have nothing to
  // warn about.
  std::string rendered() {
    Finished run = this->run({{"-man", "-Tascii", "-P-cbou", "-ww", TANDREL_CLI_MANPAGE},
                              {"PATH=/usr/bin:/bin"},
                              "",
                              -1,
                              "",
                              "/usr/bin/groff"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    return run.out;
  }
};

TEST_F(ManPageTest, ListsEveryCommandOfTheHelp) {
  std::vector<std::string> page = section(rendered(), "COMMANDS", false);
  for (const std::string& synopsis : helpCommands()) {
    EXPECT_NE(std::find_if(page.begin(), page.end(),
                           [&](const std::string& line) { return trimmed(line) == synopsis; }),
              page.end())
        << synopsis;
  }
}

TEST_F(ManPageTest, HasExactlyTheOptionsOfTheHelp) {
  std::vector<std::string> expected = helpOptions(), tags;
  for (const std::string& line : section(rendered(), "OPTIONS", false)) {
    if (line.compare(0, 8, "       -") != 0) continue;
    // A short tag shares its line with the start of its text.
    std::string text = trimmed(line), tag = text;
    for (const std::string& option : expected) {
      if (text == option || text.compare(0, option.size() + 1, option + " ") == 0) tag = option;
    }
    tags.push_back(tag);
  }
  EXPECT_EQ(tags, expected);
}

TEST_F(ManPageTest, ExitStatusesWordForWord) {
  EXPECT_EQ(collapsed(section(rendered(), "EXIT STATUS", false)),
            collapsed(section(kHelp, "Exit status:", true)));
}

// One completion: the words on the line, the last one being completed, and
// what bash offers, one a line (sorted, since file names come in the order
// the folder lists them).
struct CompletionCase {
  const char* name;
  std::vector<std::string> words;
  std::string offered;
};

void PrintTo(const CompletionCase& c, std::ostream* os) { *os << c.name; }

// "@COMMANDS@" and "@OPTIONS@" stand for the commands and long options of
// --help, sorted.
// clang-format off
const CompletionCase kCompletionCases[] = {
    {"EveryCommand", {"tandrel", ""}, "@COMMANDS@"},
    {"CommandByItsStart", {"tandrel", "cat"}, "catalogue\n"},
    {"CommandsSharingAStart", {"tandrel", "re"}, "report\nresults\n"},
    {"CommandAfterOptions", {"tandrel", "--user", "lab01", "-q", "pen"}, "pending\n"},
    {"EveryOption", {"tandrel", "-"}, "@OPTIONS@"},
    {"OptionByItsStart", {"tandrel", "results", "--ti"}, "--timeout\n"},
    {"NothingForAUser", {"tandrel", "--user", ""}, ""},
    {"CatalogueNames", {"tandrel", "catalogue", ""}, "bio\ncontainertypes\npanels\ntests\n"},
    {"CatalogueNameByItsStart", {"tandrel", "--pool", "catalogue", "t"}, "tests\n"},
    {"NothingAfterTheLastArgument", {"tandrel", "catalogue", "tests", ""}, ""},
    {"OrderFile", {"tandrel", "create-order", "or"}, "order.xml\norders\n"},
    {"PasswordFile", {"tandrel", "--password-file", "p"}, "pw\npw_empty\n"},
    {"FoldersForDir", {"tandrel", "report", "1", "--dir", "or"}, "orders\n"},
    {"FoldersForDirWithEquals", {"tandrel", "all-reports", "1", "--dir", "=", "re"}, "reports\n"},
    {"CommandToExplain", {"tandrel", "help", "all"}, "all-reports\n"},
};
// clang-format on

class CompletionTest : public CliDirTest, public testing::WithParamInterface<CompletionCase> {};

TEST_P(CompletionTest, OffersWhatFits) {
  const CompletionCase& c = GetParam();
  std::filesystem::create_directory(dir() + "/orders");
  // compopt only works while bash itself completes; it changes how the
  // offers are shown, not which they are.
  const std::string script =
      "compopt() { :; }; source \"$1\"; COMP_WORDS=(\"${@:2}\"); "
      "COMP_CWORD=$(( ${#COMP_WORDS[@]} - 1 )); _tandrel; "
      "[ ${#COMPREPLY[@]} -eq 0 ] || printf '%s\\n' \"${COMPREPLY[@]}\" | LC_ALL=C sort";
  std::vector<std::string> args = {"--norc", "--noprofile", "-c",
                                   script,   "_",           TANDREL_CLI_COMPLETION};
  args.insert(args.end(), c.words.begin(), c.words.end());
  Finished run = this->run({args, {"PATH=/usr/bin:/bin"}, "", -1, "", "/bin/bash"});

  std::vector<std::string> commands, options;
  for (const std::string& synopsis : helpCommands())
    commands.push_back(synopsis.substr(0, synopsis.find(' ')));
  commands.push_back("help");
  for (const std::string& tag : helpOptions()) {
    size_t at = tag.find("--");
    options.push_back(tag.substr(at, tag.find(' ', at) - at));
  }
  std::string offered = c.offered;
  for (auto [placeholder, words] :
       {std::pair{"@COMMANDS@", commands}, std::pair{"@OPTIONS@", options}}) {
    if (offered != placeholder) continue;
    std::sort(words.begin(), words.end());
    offered.clear();
    for (const std::string& word : words) offered += word + "\n";
  }
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, offered);
  EXPECT_EQ(run.err, "");
}

INSTANTIATE_TEST_SUITE_P(Cases, CompletionTest, testing::ValuesIn(kCompletionCases),
                         [](const testing::TestParamInfo<CompletionCase>& info) {
                           return info.param.name;
                         });

}  // namespace
}  // namespace tandrel::cli::test
