#include "outbound/aside_store.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

namespace vmr {
namespace {

PackedMessage FromNode(const std::string& tag) {
  PackedMessage m;
  m.areaTag = tag;
  m.origZone = 2;
  m.origNet = 250;
  m.origNode = 12;
  m.origPoint = 3;
  return m;
}

struct HeaderCase {
  const char* name;
  std::string tag;
  std::string reason;
  std::string header;        // SpecialHeaderText
  std::string readBack;      // AsideReasonOf the header
};

// The layout the bad folder's readers and the retoss rely on, written out
// by hand.
const HeaderCase kHeaders[] = {
    {"TagWithoutReasonAsBefore", "ECHO.ONE", "",
     "=== AREA:ECHO.ONE\r\n\r\n=== BAD MESSAGE from 2:250/12.3 ===\r\n\r\n", ""},
    {"NoTagNoReasonNoHeader", "", "", "", ""},
    {"TagAndReason", "ECHO.ONE", "unknown area ECHO.ONE",
     "=== AREA:ECHO.ONE\r\n\r\n=== BAD MESSAGE from 2:250/12.3 ===\r\n\r\n"
     "=== unknown area ECHO.ONE ===\r\n\r\n",
     "unknown area ECHO.ONE"},
    // An empty AREA line still tells why.
    {"ReasonWithoutTag", "", "empty AREA tag",
     "=== AREA:\r\n\r\n=== BAD MESSAGE from 2:250/12.3 ===\r\n\r\n=== empty AREA tag ===\r\n\r\n",
     "empty AREA tag"},
    // A tag from the wire may hold anything: the reason stays one line.
    {"ControlCharactersBecomeBlanks", "", "tag A\rB\x01" "C\n",
     "=== AREA:\r\n\r\n=== BAD MESSAGE from 2:250/12.3 ===\r\n\r\n=== tag A B C ===\r\n\r\n",
     "tag A B C"},
};

class AsideHeaderTest : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(AsideHeaderTest, HeaderAndReasonReadBack) {
  const HeaderCase& c = GetParam();
  const std::string header = SpecialHeaderText(FromNode(c.tag), SpecialKind::kBadMessage, c.reason);
  EXPECT_EQ(header, c.header);
  const std::string stored = header + "Hello\r";
  EXPECT_EQ(AsideReasonOf(stored.data(), stored.size()), c.readBack);
}

std::string HeaderCaseName(const ::testing::TestParamInfo<HeaderCase>& info) {
  return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(Cases, AsideHeaderTest, ::testing::ValuesIn(kHeaders), HeaderCaseName);

TEST(AsideHeader, LongReasonIsCutAndAForeignFirstLineIsNoReason) {
  const std::string reason(400, 'x');
  const std::string header = SpecialHeaderText(FromNode("A"), SpecialKind::kDuplicate, reason);
  EXPECT_EQ(AsideReasonOf(header.data(), header.size()), std::string(kMaxAsideReason, 'x'));
  // Without a reason line the message's own first line is not taken for
  // one, and a text without the header has none.
  const std::string bare = SpecialHeaderText(FromNode("A"), SpecialKind::kDuplicate) +
                           "=== not a header ===\r";
  EXPECT_EQ(AsideReasonOf(bare.data(), bare.size()), "");
  const std::string text = "Hello\r=== AREA:X\r\n\r\n";
  EXPECT_EQ(AsideReasonOf(text.data(), text.size()), "");
  EXPECT_EQ(AsideReasonOf(header.data(), 0), "");
}

}  // namespace
}  // namespace vmr
