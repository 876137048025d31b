// The AREA line of echomail that names no area it may go to: an empty
// line or an over-long tag is a bad message (never a netmail), and a new
// area is created only for a tag of the characters echo tags use.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "processor/toss_fixture.h"
#include "services/new_area_installer.h"

namespace vmr::testing {
namespace {

// Makes every area it is asked for, as area 250, and notes the tags.
class RecordingInstaller : public NewAreaInstaller {
 public:
  explicit RecordingInstaller(TossSystem& t) : t_(t) {}
  ErrorCode InstallArea(NodeLink& /*sender*/, const std::string& tag,
                        std::uint16_t& area) override {
    tags.push_back(tag);
    AreaRecord r;
    r.echoName = tag;
    r.setOriginAddress(t_.config.mainAddress);
    area = 250;
    return t_.areas.insert(t_.host, r, area);
  }
  std::vector<std::string> tags;

 private:
  TossSystem& t_;
};

TEST(TossAreaLine, AnAreaLineThatNamesNoUsableAreaIsABadMessageNeverNetmail) {
  struct Case {
    const char* what;
    std::string firstLine;
    bool created;        // a new area made for it
    const char* reason;  // in the log; empty: none expected
  };
  const std::vector<Case> cases = {
      {"an empty AREA line", "AREA:", false, "empty AREA line"},
      {"an empty AREA kludge with blanks", "\x01" "AREA:   ", false, "empty AREA line"},
      {"a tag of 300 characters", "AREA:" + std::string(300, 'X'), false,
       "AREA tag of 300 characters (at most 36)"},
      {"a tag of 37 characters", "AREA:" + std::string(37, 'Y'), false,
       "AREA tag of 37 characters (at most 36)"},
      {"a byte above 127", "AREA:LAB.GENERAL\xFF", false,
       "AREA tag with characters an echo tag does not use"},
      {"a path", "AREA:../../ETC", false, "AREA tag with characters an echo tag does not use"},
      {"a leading dot", "AREA:.HIDDEN", false, "AREA tag with characters an echo tag does not use"},
      {"a good new tag", "AREA:LAB.NEW_ECHO-2", true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TossSystem t;
    t.Start();
    RecordingInstaller installer(t);
    t.installer = &installer;
    t.System(kSystemA).record.createUnknownEchos = true;
    int netmail = 0;
    t.fileNetmail = [&netmail](ImportedPacket&, PackedMessage&, MessageText&) {
      ++netmail;
      return status::kOk;
    };
    MessageFields m = Echo("X", "The message");
    m.text = c.firstLine + "\rHello world\r--- test\r * Origin: Test (2:201/300)\r"
             "SEEN-BY: 201/300\r\x01PATH: 201/300\r";
    ASSERT_EQ(t.TossPacket(HeaderBytes(FromSystemA()) + MessageBytes(m) + kEndMark), status::kOk);
    EXPECT_EQ(netmail, 0) << "filed as netmail";
    const std::vector<Stored> bad = t.Folder(t.dir.path("bad"));
    if (c.created) {
      EXPECT_EQ(installer.tags, std::vector<std::string>{"LAB.NEW_ECHO-2"});
      EXPECT_TRUE(bad.empty());
      continue;
    }
    EXPECT_TRUE(installer.tags.empty()) << "an area was made for " << installer.tags.front();
    ASSERT_EQ(bad.size(), 1u);
    EXPECT_EQ(bad[0].message.subject, "The message");
    // The reason in the log, with the sender, and in the message's header.
    EXPECT_NE(t.Log().find(": " + std::string(c.reason) + " (from 2:201/300"), std::string::npos)
        << t.Log();
    EXPECT_NE(bad[0].text.find("=== " + std::string(c.reason)), std::string::npos) << bad[0].text;
  }
}

TEST(TossAreaLine, EchoTagsTakeLettersDigitsAndTheUsualPunctuationOnly) {
  for (const std::string& good :
       {std::string("FIDO.SYSOP"), std::string("lab.general"), std::string("R20_INTERSYSOP"),
        std::string("C++"), std::string("MY-ECHO!"), std::string("A#B$C&D@E"),
        std::string(40, 'E')}) {
    EXPECT_TRUE(IsEchoTag(good)) << good;
  }
  for (const std::string& bad : {std::string(), std::string(41, 'E'), std::string("TWO WORDS"),
                                std::string("LAB.GENERAL\xFF"), std::string("../../ETC"),
                                std::string("A/B"), std::string("A\\B"), std::string(".."),
                                std::string("TAB\tTAG"), std::string("CTRL\x01")}) {
    EXPECT_FALSE(IsEchoTag(bad)) << bad;
  }
}

}  // namespace
}  // namespace vmr::testing
