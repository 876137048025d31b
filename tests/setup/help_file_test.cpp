/*
 * Checks the help file of the setup program twice over: first the shipped file, loaded from the
 * source tree and asked for each help number in a fixed list, then a tiny file written through
 * FakeHost to pin down the format. Both tests go through HelpFile::load and then look topics up by
 * number.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "host/fake_host.h"
#include "setup/help_file.h"

namespace vmr::setup {
namespace {

// The help file the project ships answers every help number of the entry
// screens with a real text, and offers general topics to the menus.
TEST(ShippedHelpFile, CoversEveryHelpNumber) {
  FakeHost host;
  HelpFile help;
  ASSERT_EQ(help.load(host, std::string(VMR_SOURCE_DIR) + "/data/VMRSETUP.HLP"), help_result::kOk);
  const int numbers[] = {10,  20,  30,  40,  60,  70,  80,  90,  100, 105, 106, 107,
                         108, 110, 120, 130, 140, 150, 300, 310, 320, 330, 340, 345,
                         350, 360, 370, 380, 381, 382, 383, 600, 620, 630, 700};
  for (int n : numbers) {
    const HelpTopic* t = help.find(n);
    ASSERT_NE(t, nullptr) << "topic " << n;
    EXPECT_FALSE(t->title.empty()) << n;
    std::size_t chars = 0;
    for (const auto& line : t->lines) {
      EXPECT_LE(line.size(), 70u) << "topic " << n << " is wider than the help window";
      chars += line.size();
    }
    EXPECT_GT(chars, 40u) << "topic " << n << " says too little";
  }
  EXPECT_GE(help.generalTopics().size(), 6u);
  // find(n) hands back a single topic, so a number used twice would hide one text; insert gives
  // false in second for such a repeat.
  std::set<int> seen;
  for (const auto& t : help.topics()) EXPECT_TRUE(seen.insert(t.number).second) << t.number;
}

TEST(HelpFileFormat, TopicsCommentsAndLineEnds) {
  FakeHost host;
  const std::string path = ::testing::TempDir() + "/help_format.hlp";
  {
    std::unique_ptr<HostFile> f;
    ASSERT_EQ(host.openFile(path, OpenMode::Create, f), dos::kOk);
    // Comment lines are dropped both before the first topic and inside one. A blank line between
    // text lines stays, but the one before @20 does not count as text. The star marks a general
    // topic and is not part of its title.
    const std::string text = std::string(kHelpMark) +
                             "\r\n; comment\r\n@1 *General\r\nline one\r\n\r\n; inside\r\nline "
                             "two\r\n\r\n@20 Field\r\n\x84 umlaut\r\n@end\r\n";
    ASSERT_EQ(f->write(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size())),
              dos::kOk);
    IgnoreStatus(f->close());
  }
  HelpFile help;
  ASSERT_EQ(help.load(host, path), help_result::kOk);
  ASSERT_EQ(help.topics().size(), 2u);
  const HelpTopic* general = help.find(1);
  ASSERT_NE(general, nullptr);
  EXPECT_TRUE(general->general);
  EXPECT_EQ(general->title, "General");
  EXPECT_EQ(general->lines, (std::vector<std::string>{"line one", "", "line two"}));
  EXPECT_EQ(help.find(20)->lines, (std::vector<std::string>{"\x84 umlaut"}));
  EXPECT_EQ(help.generalTopics().size(), 1u);
  IgnoreStatus(host.removeFile(path));
}

}  // namespace
}  // namespace vmr::setup
