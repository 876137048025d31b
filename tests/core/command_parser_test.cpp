#include "core/command_parser.h"

#include <gtest/gtest.h>

#include <cctype>

namespace vmr {
namespace {

// The words stand without a program name, so an empty list is a run with nothing typed: mode None
// and no problem.
struct ParseCase {
  std::vector<std::string> args;
  RunMode mode;
  std::string argument;
  bool problem;
};

class CommandWords : public ::testing::TestWithParam<ParseCase> {};

TEST_P(CommandWords, ParseToModeAndArgument) {
  const ParseCase& c = GetParam();
  const ParsedCommand parsed = ParseCommandLine(c.args);
  EXPECT_EQ(parsed.mode, c.mode);
  EXPECT_EQ(parsed.commandArgument, c.argument);
  // The table fixes only whether a problem is reported, not its wording; the text is streamed so
  // that an unexpected one can be read in the failure.
  EXPECT_EQ(!parsed.problem.empty(), c.problem) << parsed.problem;
}

INSTANTIATE_TEST_SUITE_P(
    All, CommandWords,
    ::testing::Values(
        ParseCase{{}, RunMode::None, "", false},
        ParseCase{{"import"}, RunMode::Import, "", false},
        ParseCase{{"IMPORT"}, RunMode::Import, "", false},
        ParseCase{{"Export"}, RunMode::Export, "", false},
        ParseCase{{"export", "@list.txt"}, RunMode::Export, "@list.txt", false},
        ParseCase{{"filefix"}, RunMode::FilefixImport, "", false},
        ParseCase{{"areafix"}, RunMode::AreafixImport, "", false},
        ParseCase{{"pack"}, RunMode::PackNetmail, "", false},
        ParseCase{{"notify", "2:*"}, RunMode::AreafixNotify, "2:*", false},
        ParseCase{{"query"}, RunMode::AreafixQuery, "", false},
        ParseCase{{"filequery", "711/*"}, RunMode::FilefixQuery, "711/*", false},
        ParseCase{{"reattach"}, RunMode::Reattach, "", false},
        ParseCase{{"Retoss"}, RunMode::Retoss, "", false},
        // Wrong command lines never turn into a command.
        ParseCase{{"retoss", "now"}, RunMode::None, "", true},
        ParseCase{{"tossit"}, RunMode::None, "", true},
        ParseCase{{"import", "extra"}, RunMode::None, "", true},
        ParseCase{{"notify", "2:*", "3:*"}, RunMode::None, "", true},
        ParseCase{{"/X", "import"}, RunMode::None, "", true},
        ParseCase{{"-c"}, RunMode::None, "", true}),
    [](const ::testing::TestParamInfo<ParseCase>& param) {
      std::string name = "Case" + std::to_string(param.index);
      for (const auto& arg : param.param.args) {
        for (char ch : arg) name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
      }
      return name;
    });

TEST(CommandParser, FlushSwitchAnywhereAndInAnyCase) {
  // The optional has three states: "/S+" gives true, "/S-" gives false, and without the switch it
  // stays empty.
  EXPECT_EQ(ParseCommandLine({"/S+", "import"}).flushAfterWrite, std::optional<bool>(true));
  EXPECT_EQ(ParseCommandLine({"import", "/s+"}).flushAfterWrite, std::optional<bool>(true));
  EXPECT_EQ(ParseCommandLine({"import", "/S-"}).flushAfterWrite, std::optional<bool>(false));
  EXPECT_FALSE(ParseCommandLine({"import"}).flushAfterWrite.has_value());
  EXPECT_EQ(ParseCommandLine({"/S+", "import"}).mode, RunMode::Import);
}

TEST(CommandParser, PackSpecificationsFillTheSlotsInOrder) {
  const ParsedCommand parsed = ParseCommandLine({"PACK", "2:*", "1:2/3", std::string(90, 'x')});
  ASSERT_EQ(parsed.packNetmailFor.size(), 3u);
  EXPECT_EQ(parsed.packNetmailFor[0], "2:*");
  EXPECT_EQ(parsed.packNetmailFor[1], "1:2/3");
  // A specification of 90 characters is cut to 80 without a problem.
  EXPECT_EQ(parsed.packNetmailFor[2], std::string(80, 'x'));

  std::vector<std::string> tooMany{"PACK"};
  // PACK takes 22 specifications at most, the same limit as PACKNETMAIL in the configuration, so
  // 23 must be refused.
  for (int i = 0; i < 23; ++i) tooMany.push_back("1:" + std::to_string(i) + "/*");
  EXPECT_FALSE(ParseCommandLine(tooMany).problem.empty());
}

TEST(CommandParser, ConfigFileAndHelp) {
  EXPECT_EQ(ParseCommandLine({"-c", "other.cfg", "import"}).configFile,
            std::optional<std::string>("other.cfg"));
  EXPECT_EQ(ParseCommandLine({"--config=x.cfg"}).configFile, std::optional<std::string>("x.cfg"));
  for (const char* word : {"-h", "--help", "/?"}) {
    EXPECT_TRUE(ParseCommandLine({word}).helpWanted) << word;
  }
  const std::string usage = UsageText("velmor");
  for (const char* word : {"IMPORT", "EXPORT", "PACK", "AREAFIX", "FILEFIX", "NOTIFY", "QUERY",
                           "FILEQUERY", "REATTACH", "RETOSS", "/S+"}) {
    EXPECT_NE(usage.find(word), std::string::npos) << word;
  }
}

}  // namespace
}  // namespace vmr
