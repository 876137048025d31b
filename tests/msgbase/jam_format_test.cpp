// The JAM records against fixtures laid down from the layout tables, the
// CRC's vectors, damaged headers, and the bases another tosser (hpt) wrote
// from real packets: every header, index record and text decodes, every
// CRC is what the decoder computes, and the split of a packet text into
// subfields gives what hpt stored.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "msgbase/jam_format.h"
#include "msgbase/jam_message.h"

namespace vmr {
namespace {

namespace fs = std::filesystem;

const std::string kJamCorpus = std::string(VMR_SOURCE_DIR) + "/../shared/corpus/jam-hpt";

std::vector<std::uint8_t> Bytes(std::initializer_list<int> list) {
  std::vector<std::uint8_t> out;
  for (int v : list) out.push_back(static_cast<std::uint8_t>(v));
  return out;
}

void Le32(std::vector<std::uint8_t>& b, std::size_t off, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[off + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
}

std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

ConstBytes View(const std::string& s) {
  return ConstBytes(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
}

TEST(JamCrc, VectorsOfTheFormatAndOfRealBases) {
  const struct {
    const char* text;
    std::uint32_t crc;
  } cases[] = {
      {"a", 0x174841BCu},         {"A", 0x174841BCu},     {"b", 0x8E411006u},
      {"ab", 0x617CB792u},        {"Bob Receiver", 0x8C16ACE8u},
      {"123456789", 0x340BC6D9u}, {"", 0xFFFFFFFFu},
  };
  for (const auto& c : cases) EXPECT_EQ(c.crc, JamCrc(c.text)) << c.text;
  // Only A-Z fold: a code page 437 capital stays itself.
  EXPECT_NE(JamCrc("\x8E"), JamCrc("\x84"));
  EXPECT_EQ(0xFFFFFFFFu, JamUserCrc(""));
}

TEST(JamRecords, BaseHeaderFromTheTableAndBackWithUnknownBytesKept) {
  std::vector<std::uint8_t> raw(1024, 0);
  raw[0] = 'J'; raw[1] = 'A'; raw[2] = 'M'; raw[3] = 0;
  Le32(raw, 4, 0x65E22247u);
  Le32(raw, 8, 7);
  Le32(raw, 12, 3);
  Le32(raw, 16, 0xFFFFFFFFu);
  Le32(raw, 20, 41);
  Le32(raw, 24, 44);
  raw[500] = 0x5A;  // a byte another program keeps there
  JamBaseHeader h;
  ASSERT_TRUE(DecodeJamBaseHeader(raw, h));
  EXPECT_EQ(0x65E22247u, h.dateCreated);
  EXPECT_EQ(7u, h.modCounter);
  EXPECT_EQ(3u, h.activeMsgs);
  EXPECT_EQ(0xFFFFFFFFu, h.passwordCrc);
  EXPECT_EQ(41u, h.baseMsgNum);
  EXPECT_EQ(44u, h.highWater);
  std::vector<std::uint8_t> back(1024, 0xEE);
  EncodeJamBaseHeader(h, back);
  EXPECT_EQ(raw, back);

  raw[3] = 1;
  EXPECT_FALSE(DecodeJamBaseHeader(raw, h)) << "signature";
  raw[3] = 0;
  raw.resize(1023);
  EXPECT_FALSE(DecodeJamBaseHeader(raw, h)) << "too short";
}

// A header of two subfields laid down by hand from the table.
std::vector<std::uint8_t> TwoSubfieldHeader() {
  std::vector<std::uint8_t> raw(76, 0);
  raw[0] = 'J'; raw[1] = 'A'; raw[2] = 'M';
  raw[4] = 1;                                     // revision
  Le32(raw, 8, 11 + 16);                          // subfieldLen
  Le32(raw, 12, 2);                               // timesRead
  Le32(raw, 16, 0x11223344u);                     // msgIdCrc
  Le32(raw, 20, 0xFFFFFFFFu);                     // replyCrc
  Le32(raw, 24, 5);
  Le32(raw, 28, 6);
  Le32(raw, 32, 7);
  Le32(raw, 36, 0x65E22247u);
  Le32(raw, 40, 0);
  Le32(raw, 44, 0x65E30000u);
  Le32(raw, 48, 9);                               // msgNum
  Le32(raw, 52, 0x01000011u);
  Le32(raw, 56, 0x800);
  Le32(raw, 60, 1000);
  Le32(raw, 64, 396);
  Le32(raw, 68, 0xFFFFFFFFu);
  Le32(raw, 72, 12);
  // SENDERNAME "Zed", the example of the format's description.
  for (int v : {0x02, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 0x5A, 0x65, 0x64}) raw.push_back(static_cast<std::uint8_t>(v));
  // FTSKLUDGE "CHRS: IBMPC 2" is 13 bytes: too long for the length given
  // above, so use the 8-byte "CHRS: X2".
  for (int v : {0xD0, 0x07, 0x00, 0x00, 0x08, 0x00, 0x00, 0x00}) raw.push_back(static_cast<std::uint8_t>(v));
  for (char c : std::string("CHRS: X2")) raw.push_back(static_cast<std::uint8_t>(c));
  return raw;
}

TEST(JamRecords, MessageHeaderFromTheTableAndBackByteForByte) {
  const std::vector<std::uint8_t> raw = TwoSubfieldHeader();
  JamMessageHeader h;
  std::uint32_t subLen = 0;
  ASSERT_TRUE(DecodeJamHeader(raw, h, &subLen));
  EXPECT_EQ(27u, subLen);
  EXPECT_EQ(1, h.revision);
  EXPECT_EQ(2u, h.timesRead);
  EXPECT_EQ(0x11223344u, h.msgIdCrc);
  EXPECT_EQ(0xFFFFFFFFu, h.replyCrc);
  EXPECT_EQ(5u, h.replyTo);
  EXPECT_EQ(6u, h.reply1st);
  EXPECT_EQ(7u, h.replyNext);
  EXPECT_EQ(0x65E22247u, h.dateWritten);
  EXPECT_EQ(0x65E30000u, h.dateProcessed);
  EXPECT_EQ(9u, h.msgNum);
  EXPECT_EQ(0x01000011u, h.attribute);
  EXPECT_EQ(0x800u, h.attribute2);
  EXPECT_EQ(1000u, h.txtOffset);
  EXPECT_EQ(396u, h.txtLen);
  EXPECT_EQ(12u, h.cost);
  ASSERT_EQ(2u, h.subfields.size());
  EXPECT_EQ((JamSubfield{jam::subfield::kSenderName, 0, "Zed"}), h.subfields[0]);
  EXPECT_EQ((JamSubfield{jam::subfield::kFtsKludge, 0, "CHRS: X2"}), h.subfields[1]);
  EXPECT_EQ("Zed", h.first(jam::subfield::kSenderName));
  EXPECT_EQ(raw, EncodeJamHeader(h));
}

TEST(JamRecords, DamagedMessageHeadersAreRefusedNotOverread) {
  const std::vector<std::uint8_t> good = TwoSubfieldHeader();
  struct Case {
    const char* what;
    std::size_t offset;
    std::uint32_t value;
    std::size_t cut;  // bytes kept, 0 = all
  };
  const Case cases[] = {
      {"signature", 0, 0x004D414Bu, 0},
      {"subfieldLen past the bytes", 8, 28, 0},
      {"subfieldLen ends inside a subfield header", 8, 11 + 4, 0},
      {"a subfield's datLen past subfieldLen", 76 + 4, 12, 0},
      {"a huge datLen", 76 + 4, 0xFFFFFFF0u, 0},
      {"fixed part cut", 0, 0x004D414Au, 75},
  };
  for (const Case& c : cases) {
    std::vector<std::uint8_t> raw = good;
    Le32(raw, c.offset, c.value);
    if (c.cut != 0) raw.resize(c.cut);
    JamMessageHeader h;
    EXPECT_FALSE(DecodeJamHeader(raw, h)) << c.what;
  }
}

TEST(JamRecords, IndexAndLastReadRecords) {
  const auto idx = Bytes({0xE8, 0xAC, 0x16, 0x8C, 0x00, 0x04, 0x00, 0x00});
  const JamIndexRecord r = DecodeJamIndexRecord(idx);
  EXPECT_EQ(0x8C16ACE8u, r.userCrc);
  EXPECT_EQ(1024u, r.hdrOffset);
  EXPECT_FALSE(r.empty());
  std::vector<std::uint8_t> back(8);
  EncodeJamIndexRecord(r, back);
  EXPECT_EQ(idx, back);
  // A record without a receiver is still a message; one without a header is not.
  EXPECT_FALSE((JamIndexRecord{0xFFFFFFFFu, 1024}).empty());
  EXPECT_TRUE((JamIndexRecord{0x8C16ACE8u, 0xFFFFFFFFu}).empty());

  const auto lr = Bytes({1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 0xFF, 0xFF, 0, 0});
  const JamLastRead l = DecodeJamLastRead(lr);
  EXPECT_EQ((JamLastRead{1, 2, 3, 0xFFFF}), l);
  std::vector<std::uint8_t> lback(16);
  EncodeJamLastRead(l, lback);
  EXPECT_EQ(lr, lback);
}

TEST(JamMessageText, PacketTextSplitsIntoSubfieldsAndComesBack) {
  const std::string text =
      "AREA:LAB.TECH\r\x01MSGID: 2:253/747 53b38c01\r\x01REPLY: 2:250/1 11112222\r"
      "\x01PID: MsgEd 6.3\r\x01TZUTC: 0200\r\x01" "CHRS: CP437 2\r\x01Via 2:250/1 @20240301\r"
      "\x01" "FLAGS NPD\rHello,\r\rthere.\r--- timEd/2 1.10\r * Origin: Polar Night (2:254/387)\r"
      "SEEN-BY: 250/100 251/1\rSEEN-BY: 254/387 600\r\x01PATH:254/387 251/1\r\x01PATH: 250/100\r";
  const JamTextParts parts = SplitPacketText(text);
  EXPECT_EQ("Hello,\r\rthere.\r--- timEd/2 1.10\r * Origin: Polar Night (2:254/387)\r", parts.body);
  using namespace jam::subfield;
  const std::vector<JamSubfield> want = {
      {kMsgId, 0, "2:253/747 53b38c01"}, {kReplyId, 0, "2:250/1 11112222"},
      {kPid, 0, "MsgEd 6.3"},            {kTzUtcInfo, 0, "0200"},
      {kFtsKludge, 0, "CHRS: CP437 2"},  {kTrace, 0, "2:250/1 @20240301"},
      {kFlags, 0, "NPD"},                {kSeenBy2D, 0, "250/100 251/1"},
      {kSeenBy2D, 0, "254/387 600"},     {kPath2D, 0, "254/387 251/1"},
      {kPath2D, 0, "250/100"},
  };
  EXPECT_EQ(want, parts.controls);

  const JamMessageHeader h =
      JamHeaderFor("Frida Peters", "All", "Hi", parts, false, NetAddress{}, NetAddress{});
  EXPECT_EQ(JamCrc("2:253/747 53b38c01"), h.msgIdCrc);
  EXPECT_EQ(JamCrc("2:250/1 11112222"), h.replyCrc);
  EXPECT_EQ(jam::attr::kTypeEcho, h.attribute);
  EXPECT_EQ("Frida Peters", h.first(kSenderName));
  EXPECT_EQ("All", h.first(kReceiverName));

  const std::string rebuilt = PacketTextOf(h, parts.body, "LAB.TECH");
  const std::string expected =
      "AREA:LAB.TECH\r\x01MSGID: 2:253/747 53b38c01\r\x01REPLY: 2:250/1 11112222\r"
      "\x01PID: MsgEd 6.3\r\x01TZUTC: 0200\r\x01" "CHRS: CP437 2\r\x01Via 2:250/1 @20240301\r"
      "\x01" "FLAGS NPD\rHello,\r\rthere.\r--- timEd/2 1.10\r * Origin: Polar Night (2:254/387)\r"
      "SEEN-BY: 250/100 251/1\rSEEN-BY: 254/387 600\r\x01PATH: 254/387 251/1\r\x01PATH: 250/100\r";
  EXPECT_EQ(expected, rebuilt);
  // Split again, the same parts: nothing is lost or gained on the way round.
  const JamTextParts again = SplitPacketText(rebuilt);
  EXPECT_EQ(parts.controls, again.controls);
  EXPECT_EQ(parts.body, again.body);
}

TEST(JamMessageText, NetmailAddressesReplaceIntlFmptTopt) {
  const std::string text =
      "\x01INTL 2:250/100 1:123/456\r\x01" "FMPT 7\r\x01TOPT 3\r\x01MSGID: 1:123/456.7 1\rHi\r";
  const JamTextParts parts = SplitPacketText(text);
  EXPECT_EQ("Hi\r", parts.body);
  ASSERT_EQ(1u, parts.controls.size());
  const JamMessageHeader h = JamHeaderFor("A", "B", "S", parts, true, NetAddress{1, 123, 456, 7},
                                          NetAddress{2, 250, 100, 3});
  EXPECT_EQ("1:123/456.7", h.first(jam::subfield::kOAddress));
  EXPECT_EQ("2:250/100.3", h.first(jam::subfield::kDAddress));
  EXPECT_EQ(jam::attr::kTypeNet, h.attribute);
  EXPECT_EQ("\x01INTL 2:250/100 1:123/456\r\x01" "FMPT 7\r\x01TOPT 3\r\x01MSGID: 1:123/456.7 1\rHi\r",
            PacketTextOf(h, parts.body, ""));
}

TEST(JamMessageText, DatesAndAttributes) {
  const MessageDateTime t{2024, 3, 1, 18, 1, 4};
  EXPECT_EQ(1709316064u, JamDateOf(t));  // 2024-03-01 18:01:04 counted as UTC
  EXPECT_EQ(t, MessageDateOfJam(JamDateOf(t)));
  EXPECT_EQ((MessageDateTime{2000, 2, 29, 23, 59, 59}),
            MessageDateOfJam(JamDateOf(MessageDateTime{2000, 2, 29, 23, 59, 59})));
  EXPECT_EQ(0u, JamDateOf(MessageDateTime{2024, 13, 1, 0, 0, 0}));

  const std::uint16_t fts = fts_attr::kPrivate | fts_attr::kCrash | fts_attr::kLocal |
                            fts_attr::kKillSent | fts_attr::kFileAttached;
  const std::uint32_t jamAttr = JamAttributeOf(fts, true);
  EXPECT_EQ(jam::attr::kTypeNet | jam::attr::kPrivate | jam::attr::kCrash | jam::attr::kLocal |
                jam::attr::kKillSent | jam::attr::kFileAttach,
            jamAttr);
  EXPECT_EQ(fts, FtsAttributeOf(jamAttr));
}

// ---- the bases hpt wrote, and the packets they came from ----

struct RawPacketMessage {
  std::string date, to, from, subject, text;
};

// A walk over a well-formed packet, independent of the packet reader:
// 58-byte header, then per message the mark 2, 12 bytes, five
// NUL-terminated texts, until the mark 0.
std::vector<RawPacketMessage> WalkPacket(const std::string& b) {
  std::vector<RawPacketMessage> out;
  std::size_t p = 58;
  while (p + 2 <= b.size() && b[p] == 2 && b[p + 1] == 0) {
    p += 14;
    std::string t[5];
    for (std::string& s : t) {
      const std::size_t end = b.find('\0', p);
      if (end == std::string::npos) return out;
      s = b.substr(p, end - p);
      p = end + 1;
    }
    out.push_back({t[0], t[1], t[2], t[3], t[4]});
  }
  return out;
}

// "250/100 106 251/1" -> 250/100, 250/106, 251/1.
std::set<std::string> Entries2D(const std::vector<std::string>& lines) {
  std::set<std::string> out;
  for (const std::string& line : lines) {
    std::istringstream in(line);
    std::string w;
    std::string net;
    while (in >> w) {
      const std::size_t slash = w.find('/');
      if (slash != std::string::npos) {
        net = w.substr(0, slash);
        out.insert(w);
      } else {
        out.insert(net + "/" + w);
      }
    }
  }
  return out;
}

// Each run of digits without its leading zeros ("030/71" -> "30/71").
std::string WithoutLeadingZeros(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size();) {
    if (std::isdigit(static_cast<unsigned char>(s[i])) == 0) {
      out += s[i++];
      continue;
    }
    std::size_t j = i;
    while (j < s.size() && std::isdigit(static_cast<unsigned char>(s[j])) != 0) ++j;
    const std::size_t nz = s.find_first_not_of('0', i);
    out += (nz == std::string::npos || nz >= j) ? std::string("0") : s.substr(nz, j - nz);
    i = j;
  }
  return out;
}

struct StoredJam {
  JamMessageHeader header;
  std::string text;
};

TEST(JamCorpus, BasesOfAnotherTosserDecodeWholeWithTheirCrcs) {
  if (!fs::is_directory(kJamCorpus)) {
    GTEST_SKIP() << "no JAM corpus at " << kJamCorpus << " (the shared corpus beside the work tree)";
  }
  // Every message of the packets, by MSGID, with the area its AREA line names.
  std::map<std::string, std::pair<std::string, RawPacketMessage>> sent;
  for (const auto& e : fs::directory_iterator(kJamCorpus + "/packets")) {
    for (const RawPacketMessage& m : WalkPacket(ReadFile(e.path()))) {
      ASSERT_EQ(0u, m.text.rfind("AREA:", 0));
      const std::string tag = m.text.substr(5, m.text.find('\r') - 5);
      const std::size_t id = m.text.find("\x01MSGID: ");
      ASSERT_NE(std::string::npos, id);
      const std::string msgid = m.text.substr(id + 8, m.text.find('\r', id) - id - 8);
      sent[msgid] = {tag, m};
    }
  }
  ASSERT_EQ(60u, sent.size()) << "the corpus's manifest counts 60 echomail";

  std::size_t checked = 0;
  for (const auto& e : fs::directory_iterator(kJamCorpus + "/base")) {
    if (e.path().extension() != ".jhr") continue;
    const fs::path base = e.path().parent_path() / e.path().stem();
    const std::string jhr = ReadFile(base.string() + ".jhr");
    const std::string jdt = ReadFile(base.string() + ".jdt");
    const std::string jdx = ReadFile(base.string() + ".jdx");
    JamBaseHeader bh;
    ASSERT_TRUE(DecodeJamBaseHeader(View(jhr), bh)) << base;
    EXPECT_EQ(1u, bh.baseMsgNum);
    EXPECT_TRUE(std::all_of(bh.reserved.begin(), bh.reserved.end(), [](std::uint8_t b) { return b == 0; }));
    ASSERT_EQ(0u, jdx.size() % 8);
    const std::size_t count = jdx.size() / 8;
    EXPECT_EQ(count, bh.activeMsgs) << base;
    const std::string tag = [&] {
      std::string s = base.filename().string();
      std::transform(s.begin(), s.end(), s.begin(), [](char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); });
      return s;
    }();
    for (std::size_t i = 0; i < count; ++i) {
      const JamIndexRecord r = DecodeJamIndexRecord(View(jdx).subspan(8 * i, 8));
      ASSERT_FALSE(r.empty());
      ASSERT_GE(r.hdrOffset, 1024u);
      ASSERT_LT(r.hdrOffset, jhr.size());
      StoredJam s;
      std::uint32_t subLen = 0;
      ASSERT_TRUE(DecodeJamHeader(View(jhr).subspan(r.hdrOffset), s.header, &subLen)) << base << " #" << i;
      const JamMessageHeader& h = s.header;
      EXPECT_EQ(bh.baseMsgNum + i, h.msgNum);
      EXPECT_EQ(JamUserCrc(h.first(jam::subfield::kReceiverName)), r.userCrc);
      const std::string msgid = h.first(jam::subfield::kMsgId);
      EXPECT_EQ(msgid.empty() ? jam::kNone : JamCrc(msgid), h.msgIdCrc);
      const std::string reply = h.first(jam::subfield::kReplyId);
      EXPECT_EQ(reply.empty() ? jam::kNone : JamCrc(reply), h.replyCrc);
      ASSERT_LE(std::uint64_t{h.txtOffset} + h.txtLen, jdt.size());
      s.text = jdt.substr(h.txtOffset, h.txtLen);
      EXPECT_EQ('\r', s.text.back());
      EXPECT_EQ(std::string::npos, s.text.find('\x01')) << "kludges are subfields";
      EXPECT_EQ(std::string::npos, s.text.find("SEEN-BY:"));
      EXPECT_EQ(jam::attr::kTypeEcho, h.attribute & jam::attr::kTypeEcho);

      // The same message as our split makes it from the packet.
      const auto it = sent.find(msgid);
      ASSERT_NE(sent.end(), it) << msgid;
      EXPECT_EQ(tag, it->second.first);
      const RawPacketMessage& m = it->second.second;
      EXPECT_EQ(m.from, h.first(jam::subfield::kSenderName));
      EXPECT_EQ(m.to, h.first(jam::subfield::kReceiverName));
      EXPECT_EQ(m.subject, h.first(jam::subfield::kSubject));
      const JamTextParts ours = SplitPacketText(m.text);
      EXPECT_EQ(ours.body, s.text) << msgid;
      // Kludge subfields in hpt's order; SEEN-BY and PATH carry what came,
      // plus what hpt added as it stored them (itself and its links).
      std::vector<JamSubfield> oursK, theirsK;
      std::vector<std::string> oursSeen, theirsSeen, oursPath, theirsPath;
      for (const JamSubfield& f : ours.controls) {
        if (f.loId == jam::subfield::kSeenBy2D) oursSeen.push_back(f.data);
        else if (f.loId == jam::subfield::kPath2D) oursPath.push_back(f.data);
        else oursK.push_back(f);
      }
      for (const JamSubfield& f : h.subfields) {
        if (f.loId == jam::subfield::kSeenBy2D) theirsSeen.push_back(f.data);
        else if (f.loId == jam::subfield::kPath2D) theirsPath.push_back(f.data);
        else if (f.loId != jam::subfield::kSenderName && f.loId != jam::subfield::kReceiverName &&
                 f.loId != jam::subfield::kSubject) theirsK.push_back(f);
      }
      EXPECT_EQ(oursK, theirsK) << msgid;
      const std::set<std::string> came = Entries2D(oursSeen);
      const std::set<std::string> kept = Entries2D(theirsSeen);
      EXPECT_TRUE(std::includes(kept.begin(), kept.end(), came.begin(), came.end())) << msgid;
      EXPECT_TRUE(kept.count("250/100")) << msgid;
      // hpt takes the PATH data from behind "PATH: " with its blank and
      // reads the entries as numbers; the lab packets write "PATH:254/387"
      // without the blank, so hpt's copy lacks the first digit (and a zero
      // that then leads). Ours keeps the line as it came.
      ASSERT_EQ(1u, oursPath.size());
      ASSERT_EQ(1u, theirsPath.size());
      EXPECT_EQ(WithoutLeadingZeros(oursPath[0].substr(1)) + " 250/100", theirsPath[0]) << msgid;
      ++checked;
    }
  }
  EXPECT_EQ(60u, checked);
}

}  // namespace
}  // namespace vmr
