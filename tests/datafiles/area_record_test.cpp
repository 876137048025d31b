#include "datafiles/area_record.h"

#include <gtest/gtest.h>

#include <span>
#include <vector>

#include "datafiles/record_bytes.h"

namespace vmr {
namespace {

using testing::RandomBytes;
using testing::SetText;
using testing::SetWord;
using Raw = std::vector<std::uint8_t>;

// The span has a fixed extent, so b must hold exactly kAreaRecordSize bytes; its size is not
// adjusted.
AreaRecord Decode(const Raw& b) {
  return AreaRecord::decode(std::span<const std::uint8_t, kAreaRecordSize>(b.data(), b.size()));
}

Raw Encode(const AreaRecord& r) {
  const AreaRecordBytes out = r.encode();
  return Raw(out.begin(), out.end());
}

Raw FixtureBytes() {
  Raw b(kAreaRecordSize, 0);
  SetText(b, 0, "FIDO.GERMAN");
  SetText(b, 41, "German chat");
  b[102] = 2;  // Local
  b[103] = 1;  // exportToDirectory
  SetText(b, 104, "C:\\MSG\\GERMAN");
  SetWord(b, 165, 10);
  // Has the top bit set, so a field read as a signed or narrower number would not compare equal to
  // 0x8001.
  SetWord(b, 167, 0x8001);
  SetText(b, 169, "Velmor test point");
  SetWord(b, 230, 2);     // zone
  SetWord(b, 232, 2400);  // net
  SetWord(b, 234, 111);   // node
  SetWord(b, 236, 300);   // point
  SetText(b, 238, "fidonet");
  b[259] = 20;
  SetWord(b, 260, 30);
  SetWord(b, 262, 14);
  SetWord(b, 264, 500);
  SetWord(b, 266, 0xFFFF);
  SetWord(b, 268, 0x0102);
  // Gives neighbouring reserved bytes different values, so a shift by one is noticed. The values
  // wrap at 256: the last one is 0x80 + 129 = 257, stored as 1.
  for (int i = 0; i < 130; ++i) b[270 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(0x80 + i);
  return b;
}

TEST(AreaRecordTest, DecodesEveryFieldAtItsOffset) {
  const AreaRecord r = Decode(FixtureBytes());
  EXPECT_EQ(r.echoName, "FIDO.GERMAN");
  EXPECT_FALSE(r.isFree());
  EXPECT_EQ(r.description, "German chat");
  EXPECT_EQ(r.mailType, MailType::kLocal);
  EXPECT_TRUE(r.exportToDirectory);
  EXPECT_EQ(r.directoryPath, "C:\\MSG\\GERMAN");
  EXPECT_EQ(r.readSecurity, 10);
  EXPECT_EQ(r.writeSecurity, 0x8001);
  EXPECT_EQ(r.originLine, "Velmor test point");
  EXPECT_EQ(r.originAddress(), (NetAddress{2, 2400, 111, 300}));
  EXPECT_EQ(r.originDomain, "fidonet");
  EXPECT_EQ(r.conference, 20);
  EXPECT_EQ(r.maxDays, 30);
  EXPECT_EQ(r.maxReceived, 14);
  EXPECT_EQ(r.maxCount, 500);
  EXPECT_EQ(r.totalImport, 0xFFFF);
  EXPECT_EQ(r.totalExport, 0x0102);
  EXPECT_EQ(r.reserved[0], 0x80);
  EXPECT_EQ(r.reserved[129], (0x80 + 129) & 0xFF);
}

TEST(AreaRecordTest, EncodesEveryFieldAtItsOffset) {
  AreaRecord r;
  r.echoName = "FIDO.GERMAN";
  r.description = "German chat";
  r.mailType = MailType::kLocal;
  r.exportToDirectory = true;
  r.directoryPath = "C:\\MSG\\GERMAN";
  r.readSecurity = 10;
  r.writeSecurity = 0x8001;
  r.originLine = "Velmor test point";
  r.setOriginAddress(NetAddress{2, 2400, 111, 300});
  r.originDomain = "fidonet";
  r.conference = 20;
  r.maxDays = 30;
  r.maxReceived = 14;
  r.maxCount = 500;
  r.totalImport = 0xFFFF;
  r.totalExport = 0x0102;
  for (int i = 0; i < 130; ++i) r.reserved[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(0x80 + i);
  // All 400 bytes are compared, so a record built from scratch must also leave zeros behind the
  // texts.
  EXPECT_EQ(Encode(r), FixtureBytes());
}

TEST(AreaRecordTest, TheStorageByteMarksAJamAreaAndNothingElseChanges) {
  Raw before = RandomBytes(kAreaRecordSize, 11);
  before[103] = 1;  // the *.MSG switch, set
  before[270] = 0;
  AreaRecord r = Decode(before);
  EXPECT_FALSE(r.isJam());
  r.setJam(true);
  EXPECT_TRUE(r.isJam());
  EXPECT_FALSE(r.exportToDirectory) << "a JAM area is never also a *.MSG folder";
  Raw expected = before;
  expected[270] = 1;
  expected[103] = 0;
  EXPECT_EQ(Encode(r), expected);
  EXPECT_TRUE(Decode(expected).isJam());
  r.setJam(false);
  expected[270] = 0;
  EXPECT_EQ(Encode(r), expected);
}

TEST(AreaRecordTest, DecodeThenEncodeGivesBackAnyBytes) {
  for (std::uint32_t seed = 1; seed <= 50; ++seed) {
    // Random bytes can hold text lengths larger than their field and a switch byte other than 0 or
    // 1. Such values must survive too, so a decoder that tidies them up would fail here.
    const Raw b = RandomBytes(kAreaRecordSize, seed);
    ASSERT_EQ(Encode(Decode(b)), b) << "seed " << seed;
  }
}

TEST(AreaRecordTest, AnEditKeepsTheRestOfTheRecordAsFound) {
  Raw before = RandomBytes(kAreaRecordSize, 7);
  SetText(before, 169, "An origin line that was long once");
  AreaRecord r = Decode(before);
  r.originLine = "Short";
  r.conference = 0;
  const Raw after = Encode(r);
  Raw expected = before;
  // The length goes from 33 to 5, and the remaining 28 characters of the old line stay in the
  // record.
  SetText(expected, 169, "Short");  // the old characters after it stay
  expected[259] = 0;
  EXPECT_EQ(after, expected);
}

TEST(AreaRecordTest, OnlyTheNameLengthByteMakesASlotFree) {
  Raw b = RandomBytes(kAreaRecordSize, 3);
  b[0] = 0;
  const AreaRecord r = Decode(b);
  EXPECT_TRUE(r.isFree());
  // Everything behind the zero length byte is kept as well, although the slot counts as free.
  EXPECT_EQ(Encode(r), b);
}

TEST(AreaRecordTest, MailTypesAndTheProcessorsAreaKinds) {
  struct Case {
    std::uint8_t byte;
    const char* text;
    AreaKind kind;
  };
  const Case cases[] = {
      {0, "Echomail", AreaKind::kEchomail},
      {1, "Netmail", AreaKind::kNetmail},
      {2, "Local", AreaKind::kLocal},
      {3, "Newmail", AreaKind::kNewmail},
  };
  for (const Case& c : cases) {
    const auto type = static_cast<MailType>(c.byte);
    EXPECT_EQ(MailTypeText(type), c.text);
    EXPECT_EQ(AreaKindOf(type), c.kind) << c.text;
  }
  // Numerically the two orders differ: Echomail is 0 on disk, 2 in memory.
  EXPECT_EQ(static_cast<int>(AreaKindOf(MailType::kEchomail)), 2);
  EXPECT_EQ(static_cast<int>(AreaKindOf(MailType::kLocal)), 0);
  // A byte outside 0..3 must not be taken for one of the three special kinds. It has an empty
  // text, and the value it does get is left open.
  const auto odd = static_cast<MailType>(7);
  EXPECT_EQ(MailTypeText(odd), "");
  const AreaKind kind = AreaKindOf(odd);
  EXPECT_NE(kind, AreaKind::kEchomail);
  EXPECT_NE(kind, AreaKind::kNetmail);
  EXPECT_NE(kind, AreaKind::kNewmail);
}

}  // namespace
}  // namespace vmr
