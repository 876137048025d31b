// The manual pages: they render without a warning, and velmor.cfg(5),
// made from docs/CONFIG.md, names every keyword the configuration reader
// knows, so a keyword added to the reader without its description fails
// here.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include "core/config.h"
#include "core/config_reader.h"
#include "support/scratch_dir.h"

namespace vmr {
namespace {

const std::string kConfigPage = std::string(VMR_BINARY_DIR) + "/man/velmor.cfg.5";

std::vector<std::string> Pages() {
  std::vector<std::string> pages;
  for (const char* name : {"velmor.1", "vmrsetup.1", "vmrtofd.1", "vmrconv.1", "vmrcheck.1"}) {
    pages.push_back(std::string(VMR_SOURCE_DIR) + "/man/" + name);
  }
  pages.push_back(kConfigPage);
  return pages;
}

// What `command` writes on both outputs; `status` its exit status.
std::string Output(const testing::ScratchDir& dir, const std::string& command, int& status) {
  const std::string out = dir.path("out.txt");
  const int raw = std::system((command + " >'" + out + "' 2>&1").c_str());
  status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return testing::ReadWholeFile(out);
}

bool Have(const char* tool) {
  return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0;
}

TEST(ManPages, RenderWithoutWarnings) {
  if (!Have("groff")) GTEST_SKIP() << "groff is not installed (scripts/install-deps.sh)";
  testing::ScratchDir dir;
  for (const auto& page : Pages()) {
    SCOPED_TRACE(page);
    int status = -1;
    EXPECT_EQ(Output(dir, "groff -ww -man -z '" + page + "'", status), "");
    EXPECT_EQ(status, 0);
    if (Have("man")) {
      // Only the warnings: the page itself goes nowhere.
      Output(dir, "MANWIDTH=80 man -l --warnings '" + page + "' 2>'" + dir.path("warnings") +
                      "' >/dev/null", status);
      EXPECT_EQ(dir.readFile("warnings"), "");
      EXPECT_EQ(status, 0);
    }
  }
  // The check can fail: a page with a mistake in it is reported.
  dir.writeFile("bad.1", ".TH BAD 1\n.SH NAME\nbad \\- bad\n.BOGUS\n\\fQword\n");
  int status = -1;
  EXPECT_NE(Output(dir, "groff -ww -man -z '" + dir.path("bad.1") + "'", status), "");
}

// Whether the page documents `keyword` as one: in bold, as the page
// writes keywords (`code` in docs/CONFIG.md). A stored keyword of 8
// characters may be the start of a longer one (MAXMSGSI, MAXMSGSIZE).
bool Documents(const std::string& page, const std::string& keyword, bool prefix) {
  const std::regex mark("\\\\fB" + keyword + (prefix ? "[A-Z]*" : "") + "(\\\\fR| )");
  return std::regex_search(page, mark);
}

TEST(ManPages, ConfigPageNamesEveryKeywordOfTheReader) {
  const std::string page = testing::ReadWholeFile(kConfigPage);
  ASSERT_FALSE(page.empty()) << kConfigPage;
  std::vector<std::string> missing;
  for (std::string_view stored : kKeywordTable) {
    const std::string word(stored);
    if (!Documents(page, word, word.size() == 8)) missing.push_back(word);
  }
  for (const auto& own : OwnConfigKeywords()) {
    if (!Documents(page, own, false)) missing.push_back(own);
  }
  EXPECT_THAT(missing, ::testing::IsEmpty());
  EXPECT_GT(OwnConfigKeywords().size(), 40u);
  // A keyword the page does not name is seen as missing.
  EXPECT_FALSE(Documents(page, "FROBNICATE", false));
  EXPECT_FALSE(Documents(page, "MAXMSGSX", true));
}

}  // namespace
}  // namespace vmr
