/*
 * Checks the conversion between the 794-byte node record on disk and its decoded form. One record
 * is laid down by hand at fixed offsets, and decoding and encoding are each compared with it, so
 * an error made the same way in both directions cannot hide. Random records then show that unknown
 * or odd bytes survive a round trip, and the remaining tests cover edits, range limits and the
 * text tables for codes.
 */
#include "datafiles/node_record.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <span>
#include <vector>

#include "datafiles/record_bytes.h"

namespace vmr {
namespace {

using testing::RandomBytes;
using testing::SetText;
using testing::SetWord;
using Raw = std::vector<std::uint8_t>;

// The span has a fixed length, so b must hold exactly kNodeRecordSize bytes; any other size is
// undefined behaviour.
NodeRecord Decode(const Raw& b) {
  return NodeRecord::decode(std::span<const std::uint8_t, kNodeRecordSize>(b.data(), b.size()));
}

Raw Encode(const NodeRecord& r) {
  const NodeRecordBytes out = r.encode();
  return Raw(out.begin(), out.end());
}

// A record with a distinct value in every field, laid down by offset.
Raw FixtureBytes() {
  Raw b(kNodeRecordSize, 0);
  SetWord(b, 0, 7);       // point
  SetWord(b, 2, 401);     // node
  SetWord(b, 4, 711);     // net
  SetWord(b, 6, 3);       // zone
  SetWord(b, 8, 2);       // senderZone
  SetWord(b, 10, 2400);   // senderNet
  SetWord(b, 12, 111);    // senderNode
  SetWord(b, 14, 9);      // senderPoint
  // Conference c is at offset 15 + c, so 1, 7 and 20 are at 16, 22 and 35.
  b[16] = 1;              // conference 1
  b[22] = 1;              // conference 7
  b[35] = 1;              // conference 20
  SetWord(b, 36, 0xA55A); // access
  // A text field is a length byte followed by its characters: the 9 goes to offset 38 and the J to
  // 39.
  SetText(b, 38, "Joe Sysop");
  SetText(b, 69, "SECRET");
  b[90] = 7;              // ARJ
  SetText(b, 91, "PKT");
  for (int i = 0; i < 12; ++i) b[100 + i] = static_cast<std::uint8_t>(0xE0 + i);
  b[112] = 1;             // readdress
  b[113] = 2;             // Crash
  b[114] = 1;             // exportByName
  b[115] = 0;             // appendArcmail
  SetWord(b, 116, 0x1234);
  SetWord(b, 118, 0xFEDC);
  b[120] = 0;             // sendNotify
  b[121] = 1;             // createUnknownEchos
  b[122] = 1;             // passive
  for (int i = 0; i < 9; ++i) b[123 + i] = static_cast<std::uint8_t>(0xC0 + i);
  b[132] = 1;             // addNewEchos
  b[133] = 15;            // USER6
  b[134] = 3;             // Direct
  // Fills offsets 135 to 293 with 1 to 159, so a field read one byte off gives a wrong value.
  for (int i = 0; i < 159; ++i) b[135 + i] = static_cast<std::uint8_t>(i + 1);
  // Area a is at offset 293 + a, which puts area 500 at 793, the last byte. Offset 293 itself is
  // still reserved, so there is no place for an area 0.
  b[294] = 1;             // area 1
  b[543] = 1;             // area 250
  b[793] = 1;             // area 500
  return b;
}

TEST(NodeRecordTest, DecodesEveryFieldAtItsOffset) {
  const NodeRecord r = Decode(FixtureBytes());
  EXPECT_EQ(r.address, (NetAddress{3, 711, 401, 7}));
  EXPECT_EQ(r.senderAddress(), (NetAddress{2, 2400, 111, 9}));
  // Looks at the unset conferences too, since a shifted table could still have the three expected
  // ones on.
  for (int c = 1; c <= kConferenceCount; ++c) {
    EXPECT_EQ(r.conference(c), c == 1 || c == 7 || c == 20) << "conference " << c;
  }
  EXPECT_EQ(r.access, 0xA55A);
  EXPECT_EQ(r.userName, "Joe Sysop");
  EXPECT_EQ(r.areafixPassword, "SECRET");
  EXPECT_EQ(r.arcProgram, ArchiverCode::kArj);
  EXPECT_EQ(r.arcmailPassword, "PKT");
  EXPECT_EQ(r.reserved1[0], 0xE0);
  EXPECT_EQ(r.reserved1[11], 0xEB);
  EXPECT_TRUE(r.readdress);
  EXPECT_EQ(r.arcmailStatus, MailStatus::kCrash);
  EXPECT_TRUE(r.exportByName);
  EXPECT_FALSE(r.appendArcmail);
  EXPECT_EQ(r.totalImport, 0x1234);
  EXPECT_EQ(r.totalExport, 0xFEDC);
  EXPECT_FALSE(r.sendNotify);
  EXPECT_TRUE(r.createUnknownEchos);
  EXPECT_TRUE(r.passive);
  EXPECT_EQ(r.reserved2[0], 0xC0);
  EXPECT_EQ(r.reserved2[8], 0xC8);
  EXPECT_TRUE(r.addNewEchos);
  EXPECT_EQ(r.netmailArcProgram, ArchiverCode::kUser6);
  EXPECT_EQ(r.netmailStatus, MailStatus::kDirect);
  EXPECT_EQ(r.reserved3[0], 1);
  EXPECT_EQ(r.reserved3[158], 159);
  for (int a = 1; a <= kNodeAreaCount; ++a) {
    EXPECT_EQ(r.linkedTo(a), a == 1 || a == 250 || a == 500) << "area " << a;
  }
}

TEST(NodeRecordTest, EncodesEveryFieldAtItsOffset) {
  NodeRecord r;
  r.address = NetAddress{3, 711, 401, 7};
  r.setSenderAddress(NetAddress{2, 2400, 111, 9});
  r.setConference(1, true);
  r.setConference(7, true);
  r.setConference(20, true);
  r.access = 0xA55A;
  r.userName = "Joe Sysop";
  r.areafixPassword = "SECRET";
  r.arcProgram = ArchiverCode::kArj;
  r.arcmailPassword = "PKT";
  for (int i = 0; i < 12; ++i) r.reserved1[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(0xE0 + i);
  r.readdress = true;
  r.arcmailStatus = MailStatus::kCrash;
  r.exportByName = true;
  r.totalImport = 0x1234;
  r.totalExport = 0xFEDC;
  r.createUnknownEchos = true;
  r.passive = true;
  for (int i = 0; i < 9; ++i) r.reserved2[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(0xC0 + i);
  r.addNewEchos = true;
  r.netmailArcProgram = ArchiverCode::kUser6;
  r.netmailStatus = MailStatus::kDirect;
  for (int i = 0; i < 159; ++i) r.reserved3[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i + 1);
  r.setLinked(1, true);
  r.setLinked(250, true);
  r.setLinked(500, true);
  // Fields not set above, such as appendArcmail and sendNotify, must default to zero bytes for the
  // whole record to match.
  EXPECT_EQ(Encode(r), FixtureBytes());
}

TEST(NodeRecordTest, DecodeThenEncodeGivesBackAnyBytes) {
  // Random records carry garbage in text tails, length bytes larger than
  // their fields, switches that are neither 0 nor 1, codes out of range.
  for (std::uint32_t seed = 1; seed <= 50; ++seed) {
    // Fixed seeds, so a failing record can be made again from the seed in the message.
    const Raw b = RandomBytes(kNodeRecordSize, seed);
    ASSERT_EQ(Encode(Decode(b)), b) << "seed " << seed;
  }
}

TEST(NodeRecordTest, AnEditChangesOnlyTheEditedFieldsBytes) {
  const Raw before = RandomBytes(kNodeRecordSize, 99);
  NodeRecord r = Decode(before);
  // The cast makes 65535 wrap to 0, so the edit is a change whatever the random value was.
  r.totalImport = static_cast<std::uint16_t>(r.totalImport + 1);
  // Flipping the link makes this a real change too; setting a fixed value might leave the byte as
  // it was.
  r.setLinked(42, !r.linkedTo(42));
  const Raw after = Encode(r);
  for (std::size_t i = 0; i < kNodeRecordSize; ++i) {
    // The two bytes of totalImport and the flag of area 42 at 335 are the ones allowed to differ.
    if (i == 116 || i == 117 || i == 293 + 42) continue;
    ASSERT_EQ(after[i], before[i]) << "offset " << i;
  }
  EXPECT_EQ(after[116] | (after[117] << 8), r.totalImport);
  EXPECT_EQ(after[293 + 42], r.linkedTo(42) ? 1 : 0);
}

TEST(NodeRecordTest, AShorterTextLeavesTheRestOfItsFieldAsItWas) {
  Raw b(kNodeRecordSize, 0);
  SetText(b, 38, "ABCDEFGHIJ");  // userName
  SetText(b, 91, "OLDPASS");     // arcmailPassword
  b[69] = 200;                   // a length beyond the 20 of areafixPassword
  for (int i = 0; i < 20; ++i) b[70 + i] = static_cast<std::uint8_t>('a' + i);
  NodeRecord r = Decode(b);
  // The stored length of 200 is cut to the 20 characters the field can hold.
  EXPECT_EQ(r.areafixPassword, "abcdefghijklmnopqrst");
  r.userName = "XY";
  r.arcmailPassword = "A-LONGER-ONE";  // cut to 8
  const Raw out = Encode(r);

  // Encoding writes a text back just where it was edited. The new userName covers the length and
  // two characters, leaving offsets 41 to 48 alone, and the untouched areafixPassword keeps even
  // its impossible length.
  Raw expected = b;
  expected[38] = 2;
  expected[39] = 'X';
  expected[40] = 'Y';  // "CDEFGHIJ" stays behind the new text
  // The cut text has 8 characters and the old one had 7, so nothing of the old text remains in
  // this field.
  SetText(expected, 91, "A-LONGER");
  EXPECT_EQ(out, expected);
  EXPECT_EQ(out[69], 200) << "an unchanged text keeps its length byte";
}

TEST(NodeRecordTest, ConferencesNeverTouchTheHighByteOfSenderPoint) {
  // senderPoint 0x0100..0xFFFF puts a non-zero byte at offset 15, right
  // before the switch of conference 1.
  for (unsigned senderPoint : {0x0100u, 0x01FFu, 0xFF00u, 0xFFFFu}) {
    NodeRecord r;
    r.senderPoint = static_cast<std::uint16_t>(senderPoint);
    const Raw b = Encode(r);
    // The word is stored low byte first, so 0x01FF puts FF at offset 14 and 01 at offset 15.
    EXPECT_EQ(b[15], senderPoint >> 8);
    EXPECT_TRUE(std::all_of(b.begin() + 16, b.begin() + 36, [](std::uint8_t x) { return x == 0; }));

    NodeRecord back = Decode(b);
    for (int c = 1; c <= kConferenceCount; ++c) EXPECT_FALSE(back.conference(c)) << c;
    // By the offset rule, conference 0 would fall on offset 15 and overwrite the high byte of
    // senderPoint, so the number has to be refused.
    back.setConference(0, true);  // no conference 0: ignored
    back.setConference(1, true);
    back.setConference(20, true);
    const Raw on = Encode(back);
    EXPECT_EQ(on[15], senderPoint >> 8);
    EXPECT_EQ(on[16], 1);
    EXPECT_EQ(on[35], 1);
    back.setConference(1, false);
    back.setConference(20, false);
    // Switched off again, both conferences return to 0 and the record equals the one before the
    // edits.
    EXPECT_EQ(Encode(back), b);
  }
}

TEST(NodeRecordTest, SwitchesReadAnyNonZeroByteAsYesAndStoreChangesAsZeroOrOne) {
  Raw b(kNodeRecordSize, 0);
  b[112] = 5;   // readdress
  b[122] = 0x80;  // passive
  b[20] = 9;    // conference 5
  NodeRecord r = Decode(b);
  EXPECT_TRUE(r.readdress);
  EXPECT_TRUE(r.passive);
  EXPECT_TRUE(r.conference(5));
  // The stored byte is replaced only when its yes or no meaning changes, so 5, 0x80 and 9 come
  // back as they were.
  EXPECT_EQ(Encode(r), b) << "an unchanged Yes keeps its byte";

  r.readdress = false;
  r.sendNotify = true;
  r.setConference(5, false);
  const Raw out = Encode(r);
  EXPECT_EQ(out[112], 0);
  EXPECT_EQ(out[120], 1);
  EXPECT_EQ(out[20], 0);
  // The edits to other switches do not tidy this one: passive was not changed and keeps 0x80.
  EXPECT_EQ(out[122], 0x80);
}

// Link flags are stricter than the switches above: 2 and 0xFF count as not linked, though encoding
// still gives them back unchanged.
TEST(NodeRecordTest, OnlyALinkFlagOfExactlyOneLinks) {
  Raw b(kNodeRecordSize, 0);
  b[294] = 1;  // area 1
  b[295] = 2;  // area 2
  b[296] = 0xFF;  // area 3
  const NodeRecord r = Decode(b);
  EXPECT_TRUE(r.linkedTo(1));
  EXPECT_FALSE(r.linkedTo(2));
  EXPECT_FALSE(r.linkedTo(3));
  // Area 0 would be the last reserved byte at 293, and area 501 would be offset 794, just past the
  // record; both answer no.
  EXPECT_FALSE(r.linkedTo(0));
  EXPECT_FALSE(r.linkedTo(501));
  EXPECT_EQ(Encode(r), b);
}

TEST(NodeRecordTest, ANewRecordIsZeroExceptOurOwnAddress) {
  // Our address goes into the sender words at offsets 8 to 14, while the system's own address at 0
  // to 6 stays zero for the caller to fill in. Point 300 does not fit one byte, so both bytes of
  // its word are tested.
  const Raw b = Encode(NewNodeRecord(NetAddress{2, 2400, 111, 300}));
  Raw expected(kNodeRecordSize, 0);
  SetWord(expected, 8, 2);
  SetWord(expected, 10, 2400);
  SetWord(expected, 12, 111);
  SetWord(expected, 14, 300);
  EXPECT_EQ(b, expected);
}

TEST(NodeRecordTest, ArchiverCodesHaveTheSetupProgramsTexts) {
  // Each text is padded to six characters, and the blanks are part of the comparison.
  const char* const texts[] = {"No Arc", "PKZIP ", "LHARC ", "PAK   ", "ARC   ", "ZOO   ",
                               "LHA   ", "ARJ   ", "HYPER ", "UNKNWN", "USER1 ", "USER2 ",
                               "USER3 ", "USER4 ", "USER5 ", "USER6 "};
  for (int i = 0; i < kArchiverCodeCount; ++i) {
    const auto code = static_cast<ArchiverCode>(i);
    EXPECT_EQ(ArchiverText(code), texts[i]) << i;
    // Stepping past the last code wraps round: 15 is followed by 0.
    EXPECT_EQ(NextArchiverCode(code), static_cast<ArchiverCode>((i + 1) % 16)) << i;
  }
  EXPECT_EQ(ArchiverText(static_cast<ArchiverCode>(16)), "");
  // A code out of range restarts at the first one instead of being reduced by the remainder, which
  // would give 201 % 16 = 9.
  EXPECT_EQ(NextArchiverCode(static_cast<ArchiverCode>(200)), ArchiverCode::kNoArc);
}

TEST(NodeRecordTest, MailStatusHasTheSetupProgramsTexts) {
  const char* const texts[] = {"None  ", "Hold  ", "Crash ", "Direct"};
  for (int i = 0; i < kMailStatusCount; ++i) {
    const auto status = static_cast<MailStatus>(i);
    EXPECT_EQ(MailStatusText(status), texts[i]) << i;
    EXPECT_EQ(NextMailStatus(status), static_cast<MailStatus>((i + 1) % 4)) << i;
  }
  EXPECT_EQ(MailStatusText(static_cast<MailStatus>(4)), "");
  // Here too an invalid value goes to the first one; the remainder would give 10 % 4 = 2, which is
  // Crash.
  EXPECT_EQ(NextMailStatus(static_cast<MailStatus>(9)), MailStatus::kNone);
}

}  // namespace
}  // namespace vmr
