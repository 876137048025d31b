// Outbound packets: the header and packed-message bytes against the
// layouts, packet names from the clock, the open-packet limit and the
// handle retry, the disk and size guards, and sending to links, by name and
// to one system. Packets are read back with the import's packet reader.
#include "outbound/outbound_packets.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "host/fake_host.h"
#include "import/packet_reader.h"
#include "outbound/packet_repair.h"
#include "support/scratch_dir.h"

namespace vmr {
namespace {

using testing::ScratchDir;

// ---- bytes laid down from the layout tables, not by the code under test ----

void Word(std::string& b, unsigned v) {
  // Low byte first, whatever the byte order of the machine that runs the test. Only the low 16
  // bits of the value are used.
  b.push_back(static_cast<char>(v & 0xFF));
  b.push_back(static_cast<char>((v >> 8) & 0xFF));
}

std::string Bytes(const std::vector<std::uint8_t>& v) { return std::string(v.begin(), v.end()); }

// The packed message in a packet: word 2, origNode, destNode, origNet,
// destNet, attribute, cost, then the date and the three names each with a
// NUL, then what precedes the text, the text and its NUL.
std::string PackedBytes(unsigned origNode, unsigned destNode, unsigned origNet, unsigned destNet,
                        unsigned attribute, unsigned cost, const std::string& date,
                        const std::string& to, const std::string& from,
                        const std::string& subject, const std::string& body) {
  std::string b;
  Word(b, 2);
  Word(b, origNode);
  Word(b, destNode);
  Word(b, origNet);
  Word(b, destNet);
  Word(b, attribute);
  Word(b, cost);
  // The addressee comes before the sender here, although the node and net words above put the
  // origin first.
  for (const std::string* s : {&date, &to, &from, &subject}) {
    b += *s;
    b.push_back('\0');
  }
  b += body;
  b.push_back('\0');
  return b;
}

// ---- the run around the writer ----

class RecordingBundler : public PacketBundler {
 public:
  // Holds a reference to the pointer, not the pointer itself. When a test makes a new writer and
  // the fixture's pointer changes, the bundler follows without being built again.
  explicit RecordingBundler(OutboundPackets*& packets, Host& host) : packets_(packets), host_(host) {}
  // Stands in for real bundling: it counts the call and resets the link, so that the next message
  // for this link has to start a new packet.
  void bundleNode(NodeLink& link) override {
    ++bundled;
    // What bundling does to the link: the packet leaves outPacketDir.
    IgnoreStatus(host_.removeFile(link.packetName));
    link.packetExists = false;
    link.packetName.clear();
    link.packetBytes = 0;
  }
  // Only closes the packets and leaves them on disk. A test can thus tell this call from
  // bundleNode, which deletes the link's packet.
  ErrorCode closeAndBundleAll() override {
    ++allBundled;
    return packets_->closeAll();
  }
  int bundled = 0;
  int allBundled = 0;

 private:
  OutboundPackets*& packets_;
  Host& host_;
};

// Each test adds links, makes a writer with Packets(), sends messages and reads the packets back
// from disk. Writer, links and results are shared through the members, so a test with several
// cases has to close its packets before it clears the node list.
class OutboundTest : public ::testing::Test {
 protected:
  OutboundTest() : log(host) {
    config.outPacketDir = dir.makeDir("OUT");
    config.showDetails = false;
    controlLines.mainAddress = {2, 250, 100, 0};
    // The largest test adds 60 links, so with room for 100 no push_back moves the list, and
    // references returned by AddLink stay good as well.
    nodes.reserve(100);  // the open-packet list points into the node list
  }

  // Gives a link that is allowed to get mail; tests for the exceptions switch exportAllowed off
  // again. The reference is valid until the node list is cleared.
  NodeLink& AddLink(NetAddress address, NetAddress ours = {2, 250, 100, 0}) {
    NodeLink link;
    link.address = address;
    link.altAddress = address;
    link.ourAddress = ours;
    link.exportAllowed = true;
    nodes.push_back(std::move(link));
    return nodes.back();
  }

  // Replaces the writer of an earlier case. Open packets point into the node list, so the old
  // writer's packets have to be closed by then.
  OutboundPackets& Packets(std::uint16_t limit = 50) {
    writer = std::make_unique<OutboundPackets>(
        OutboundContext{host, config, controlLines, nodes, log, screen, resultBits}, limit);
    // Keeps the plain pointer up to date, because a RecordingBundler refers to this member.
    raw = writer.get();
    return *writer;
  }

  static PackedMessage Echo(const std::string& tag = "TEST.ECHO") {
    PackedMessage m;
    m.origNode = 100;
    m.origNet = 250;
    m.origZone = 2;
    m.attribute = 0;
    // Year, month, day and time, with the year in two digits; it is packed as "05 Mar 92
    // 07:08:09".
    m.dateTime = {92, 3, 5, 7, 8, 9};
    m.toName = "All";
    m.fromName = "Joe Sysop";
    m.subject = "Hello";
    m.areaTag = tag;
    m.isNetmail = false;
    return m;
  }

  // Returns a buffer that is larger than the text and filled up with zeros, and stores the real
  // length in the message. Message and buffer therefore belong together: sending a buffer made for
  // another message would use the wrong length.
  static MessageText Text(PackedMessage& m, const std::string& body, std::size_t room = 4096) {
    MessageText t(body.begin(), body.end());
    t.resize(std::max(room, body.size()));
    // The length field has 16 bits, so a body has to stay below 65536 bytes.
    m.textLength = static_cast<std::uint16_t>(body.size());
    return t;
  }

  struct ReadBack {
    ErrorCode code = 0;
    PacketHeader header;
    std::vector<PackedMessage> messages;
    std::vector<std::string> texts;
    bool ended = false;       // the end mark was met
    // True if the file ends exactly behind the end mark; a leftover of an older, longer end would
    // show here.
    bool nothingBehind = false;
  };

  // Reads a packet the way the import does: the header, then marks and
  // packed messages up to the end mark.
  ReadBack Read(const std::string& path) {
    // The result tells three outcomes apart: a bad code for a packet that cannot be read or is cut
    // inside a message, ended as false for one that just stops between messages, and ended as true
    // for a complete one.
    ReadBack r;
    std::unique_ptr<HostFile> file;
    if (host.openFile(path, OpenMode::Read, file) != dos::kOk) {
      r.code = packet_status::kCantOpen;
      return r;
    }
    r.code = ReadPacketHeader(*file, r.header);
    while (r.code == status::kOk) {
      std::array<std::uint8_t, 2> mark{};
      std::size_t got = 0;
      // A file that stops here has no end mark. That is not an error of the reader, so the code
      // stays at success and only ended remains false.
      if (file->read(mark, got) != dos::kOk || got != 2) break;
      const std::uint16_t word = GetU16(mark, 0);
      if (word == 0) {
        r.ended = true;
        std::array<std::uint8_t, 1> more{};
        // Asks for one more byte: success with nothing read means that the end of the file was
        // reached.
        r.nothingBehind = file->read(more, got) == dos::kOk && got == 0;
        break;
      }
      if (word != 2) break;
      PackedMessage m;
      MessageText t(20000);
      bool complete = false;
      r.code = ReadPackedMessage(*file, TextReadLimits{}, m, t, complete);
      // A cut message can be read without an error from the file, so it is turned into an error
      // here. This also ends the loop.
      if (!complete) r.code = packet_status::kCantReadMessage;
      // Only textLength bytes of the buffer are text. The tests expect CR LF where a CR was sent,
      // because the reader adds the LF.
      r.texts.emplace_back(t.begin(), t.begin() + m.textLength);
      r.messages.push_back(m);
    }
    IgnoreStatus(file->close());
    return r;
  }

  std::vector<FileInfo> PacketsOnDisk() { return host.findFiles(config.outPacketDir, "*.PKT"); }

  ScratchDir dir;
  FakeHost host;
  ProcessorConfig config;
  ControlLineSettings controlLines;
  NodeList nodes;
  LogWriter log;
  std::ostringstream screen;
  std::uint16_t resultBits = 0;
  std::unique_ptr<OutboundPackets> writer;
  // Same object as writer, kept as a plain pointer that a RecordingBundler can refer to.
  OutboundPackets* raw = nullptr;
};

// ---- header ----

TEST_F(OutboundTest, HeaderBytesFollowTheTable) {
  struct Case {
    const char* name;
    bool echo;
    unsigned byte38;
    unsigned byte39;
  };
  // Both cases use the same addresses and clock and differ only in isEchoPacket, which decides
  // bytes 38 and 39.
  for (const Case& c : {Case{"netmail", false, 1, 0}, Case{"echomail", true, 0, 1}}) {
    SCOPED_TRACE(c.name);
    nodes.clear();
    // Zone, net, node and point all differ between the two ends, so that swapped fields in the
    // header cannot go unnoticed.
    NodeLink& link = AddLink({3, 640, 106, 7}, {2, 250, 100, 4});
    link.packetPassword = "SECRET";
    link.isEchoPacket = c.echo;
    host.clock = {2001, 3, 5, 7, 8, 9, 10, 1};
    OutboundPackets& out = Packets();
    ASSERT_EQ(status::kOk, out.openPacket(link, config.outPacketDir));
    ASSERT_EQ(status::kOk, out.closePacket(link));

    std::string want;
    Word(want, 100);   // 0 origNode
    Word(want, 106);   // 2 destNode
    Word(want, 2001);  // 4 year
    // The month is stored from 0, so March is written as 2, while the day on the next line counts
    // from 1.
    Word(want, 2);     // 6 month - 1
    Word(want, 5);     // 8 day
    Word(want, 7);     // 10 hour
    Word(want, 8);     // 12 minute
    Word(want, 9);     // 14 second
    Word(want, 0);     // 16 baud
    Word(want, 2);     // 18 packet type
    Word(want, 250);   // 20 origNet
    Word(want, 640);   // 22 destNet
    want.push_back(static_cast<char>(0x8C));  // 24 product code 140
    want.push_back(1);                        // 25
    // The explicit length of 8 keeps the two NULs that fill the field; without it the string would
    // stop behind SECRET.
    want += std::string("SECRET\0\0", 8);     // 26 password
    Word(want, 2);                            // 34 origZone
    Word(want, 3);                            // 36 destZone
    want.push_back(static_cast<char>(c.byte38));
    want.push_back(static_cast<char>(c.byte39));
    // Written low byte first like the others, this gives the bytes 00 01, the reverse of the 01 00
    // that the word 1 gives at offset 44.
    Word(want, 0x0100);  // 40 capability word byte-swapped
    want.push_back(0);   // 42
    want.push_back(1);   // 43
    Word(want, 1);       // 44 capability word
    Word(want, 2);       // 46 origZone
    Word(want, 3);       // 48 destZone
    Word(want, 4);       // 50 origPoint
    Word(want, 7);       // 52 destPoint
    want += std::string("\1\1\0\0", 4);  // 54
    // Checks the test's own table before it is compared: a field forgotten above would otherwise
    // look like a fault of the writer.
    ASSERT_EQ(58u, want.size());
    want += std::string(2, '\0');  // the packet end of an empty packet

    const std::string got = testing::ReadWholeFile(link.packetName);
    EXPECT_EQ(want, got);
    IgnoreStatus(host.removeFile(link.packetName));
  }
}

// ---- names ----

TEST(PacketNames, NumberFromTheClock) {
  struct Case {
    DateTime at;
    std::uint32_t number;
    const char* name;
  };
  // The number is the time since 1 January in hundredths of a second, with the year left out. One
  // day is 24 * 3600 * 100 = 8640000. For 1 March 12:30:15.07 it is 59 * 8640000 + 4501507 =
  // 514261507, or 1EA70203 hex. The last hundredth of the year is 3153599999, which fits an
  // unsigned 32-bit number but not a signed one.
  const Case cases[] = {
      {{2000, 1, 1, 0, 0, 0, 0, 6}, 0, "00000000.PKT"},
      {{2000, 1, 1, 0, 0, 0, 1, 6}, 1, "00000001.PKT"},
      {{2000, 1, 2, 0, 0, 0, 0, 0}, 8640000, "0083D600.PKT"},
      // 1 March counts 59 days before it in leap years too.
      {{2000, 3, 1, 12, 30, 15, 7, 3}, 0x1EA70203, "1EA70203.PKT"},
      {{1999, 3, 1, 12, 30, 15, 7, 1}, 0x1EA70203, "1EA70203.PKT"},
      {{2001, 12, 31, 23, 59, 59, 99, 1}, 0xBBF81DFF, "BBF81DFF.PKT"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.number, PacketNumber(c.at));
    EXPECT_EQ(c.name, PacketFileName(PacketNumber(c.at)));
  }
}

TEST_F(OutboundTest, PacketsOfTheSameHundredthStepTheNumber) {
  // The clock does not move by itself, so both packets ask for number 0 and the second has to step
  // on to 1.
  host.clock = {2000, 1, 1, 0, 0, 0, 0, 6};
  AddLink({2, 250, 106, 0});
  AddLink({2, 250, 107, 0});
  NodeLink& first = nodes[0];
  NodeLink& b = nodes[1];
  OutboundPackets& out = Packets();
  ASSERT_EQ(status::kOk, out.openPacket(first, config.outPacketDir));
  ASSERT_EQ(status::kOk, out.openPacket(b, config.outPacketDir));
  EXPECT_EQ(config.outPacketDir + "00000000.PKT", first.packetName);
  EXPECT_EQ(config.outPacketDir + "00000001.PKT", b.packetName);
  // A name taken by a file in another letter case is stepped over as well.
  dir.writeFile("OUT/00000002.pkt", "x");
  ASSERT_EQ(status::kOk, out.closeAll());
  AddLink({2, 250, 108, 0});
  // Number 2 would be next, but 00000002.pkt is on disk. On a disk that tells letter case apart a
  // plain existence check would miss it, and the two would collide on one that does not.
  ASSERT_EQ(status::kOk, out.openPacket(nodes[2], config.outPacketDir));
  EXPECT_EQ(config.outPacketDir + "00000003.PKT", nodes[2].packetName);
  EXPECT_EQ(status::kOk, out.closeAll());
}

TEST_F(OutboundTest, NamesAreNotReusedWithinARunAfterTheirPacketsWentAway) {
  // The clock stands still; each packet is bundled (deleted) before the
  // next one is made, as with a small bundle limit. Two packets of one name
  // would replace each other in the bundle.
  host.clock = {2000, 1, 1, 0, 0, 0, 0, 6};
  NodeLink& link = AddLink({2, 250, 106, 0});
  OutboundPackets& out = Packets();
  std::vector<std::string> names;
  // After each round the directory is empty again, so looking at the disk alone would hand out
  // 00000000.PKT three times. The writer has to remember the numbers it has used.
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(status::kOk, out.openPacket(link, config.outPacketDir));
    names.push_back(link.packetName);
    ASSERT_EQ(status::kOk, out.closePacket(link));
    IgnoreStatus(host.removeFile(link.packetName));
    // Together with the next line this is what bundling does to a link. With packetExists left on,
    // openPacket would try to continue the deleted packet.
    link.packetExists = false;
    link.packetName.clear();
  }
  EXPECT_EQ((std::vector<std::string>{config.outPacketDir + "00000000.PKT",
                                      config.outPacketDir + "00000001.PKT",
                                      config.outPacketDir + "00000002.PKT"}),
            names);
}

// ---- packed message ----

TEST_F(OutboundTest, PackedMessageBytesFollowTheLayout) {
  struct Case {
    const char* name;
    bool netmail;
    std::string areaTag;
    NetAddress dest;
    std::uint16_t origPoint;
    std::string intl;
    std::string lead;  // what comes between the subject and the text
    std::uint32_t largestBlock;
    std::uint64_t writes;  // writes of the message
  };
  const std::string body = "Line one\rLine two\r";
  const Case cases[] = {
      {"echomail, one write", false, "TEST.ECHO", {2, 250, 106, 0}, 0, "", "AREA:TEST.ECHO\r",
       500000, 1},
      {"echomail, memory short", false, "TEST.ECHO", {2, 250, 106, 0}, 0, "",
       "AREA:TEST.ECHO\r", static_cast<std::uint32_t>(body.size() + 1024), 2},
      {"echomail without a tag", false, "", {2, 250, 106, 0}, 0, "", "", 500000, 1},
      {"netmail to a point, from a point, across zones", true, "", {1, 100, 5, 9}, 3,
       "1:100/5 2:250/100", "\x01" "FMPT 3\r\x01TOPT 9\r\x01INTL 1:100/5 2:250/100\r", 500000,
       1},
      {"netmail, memory short", true, "", {2, 250, 106, 0}, 0, "", "", 100, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    nodes.clear();
    NodeLink& link = AddLink(c.dest);
    OutboundPackets& out = Packets();
    host.memoryLargestBlock = c.largestBlock;
    PackedMessage m = Echo(c.areaTag);
    m.isNetmail = c.netmail;
    m.origPoint = c.origPoint;
    m.intlText = c.intl;
    m.cost = 12;
    // received, sent and local go; private, crash, kill/sent and hold stay.
    m.attribute = static_cast<std::uint16_t>(fts_attr::kPrivate | fts_attr::kCrash |
                                             fts_attr::kReceived | fts_attr::kSent |
                                             fts_attr::kKillSent | fts_attr::kLocal |
                                             fts_attr::kHoldForPickup);
    MessageText text = Text(m, body);
    ASSERT_EQ(status::kOk, out.openPacket(link, config.outPacketDir));
    const std::uint64_t before = host.writesSeen();
    ASSERT_EQ(status::kOk, out.sendToNode(m, text, link));
    EXPECT_EQ(c.writes, host.writesSeen() - before);
    ASSERT_EQ(status::kOk, out.closePacket(link));

    const std::string want =
        PackedBytes(100, c.dest.node, 250, c.dest.net, 0x0001 | 0x0002 | 0x0080 | 0x0200, 12,
                    "05 Mar 92  07:08:09", "All", "Joe Sysop", "Hello", c.lead + body) +
        std::string(2, '\0');
    const std::string got = testing::ReadWholeFile(link.packetName);
    ASSERT_GE(got.size(), 58u);
    EXPECT_EQ(want, got.substr(58));
    IgnoreStatus(host.removeFile(link.packetName));
  }
}

TEST_F(OutboundTest, LongNamesAreCutToTheirFields) {
  PackedMessage m = Echo();
  m.toName = std::string(50, 'T');
  m.fromName = std::string(50, 'F');
  m.subject = std::string(90, 'S');
  MessageText text = Text(m, "x\r");
  const std::string want = PackedBytes(100, 0, 250, 0, 0, 0, "05 Mar 92  07:08:09",
                                       std::string(35, 'T'), std::string(35, 'F'),
                                       std::string(71, 'S'), "AREA:TEST.ECHO\rx\r");
  EXPECT_EQ(want, Bytes(EncodePackedMessage(m, text)));

  // FTS-0001 counts the zero in the field: 36 and 72 bytes with it. At
  // exactly one character more, the text loses that character.
  struct Case {
    std::size_t name, subject, wantName, wantSubject;
  };
  for (const Case& c : {Case{35, 71, 35, 71}, Case{36, 72, 35, 71}}) {
    m.toName = std::string(c.name, 'T');
    m.fromName = std::string(c.name, 'F');
    m.subject = std::string(c.subject, 'S');
    EXPECT_EQ(PackedBytes(100, 0, 250, 0, 0, 0, "05 Mar 92  07:08:09",
                          std::string(c.wantName, 'T'), std::string(c.wantName, 'F'),
                          std::string(c.wantSubject, 'S'), "AREA:TEST.ECHO\rx\r"),
              Bytes(EncodePackedMessage(m, text)))
        << c.name << "/" << c.subject;
  }
}

// ---- reopening and the open-packet limit ----

TEST_F(OutboundTest, ReopenedPacketContinuesOverItsEnd) {
  NodeLink& link = AddLink({2, 250, 106, 0});
  OutboundPackets& out = Packets();
  // Closing after every message forces sendToNode to open the packet again each time. It must then
  // write over the two bytes of the old end, or the reader would stop after the first message.
  for (const char* body : {"first\r", "second\r", "third\r"}) {
    PackedMessage m = Echo();
    MessageText text = Text(m, body);
    ASSERT_EQ(status::kOk, out.sendToNode(m, text, link));
    ASSERT_EQ(status::kOk, out.closePacket(link));
    EXPECT_FALSE(link.packetOpen);
    EXPECT_TRUE(link.packetExists);
  }
  const ReadBack r = Read(link.packetName);
  EXPECT_EQ(status::kOk, r.code);
  ASSERT_EQ(3u, r.messages.size());
  EXPECT_EQ("second\r\n", r.texts[1]);
  EXPECT_TRUE(r.ended);
  EXPECT_TRUE(r.nothingBehind);
  EXPECT_EQ(3, link.messageCount);
  // Counts the message texts as sent, 19 bytes in all, and not the header, the names or the AREA
  // line.
  EXPECT_EQ(std::uint32_t{6 + 7 + 6}, link.packetBytes);
  EXPECT_EQ(1u, PacketsOnDisk().size());
}

TEST_F(OutboundTest, SixtySystemsWithFiveOpenPacketsLeaveSixtyCompletePackets) {
  // More links than may be open at once, twelve times over. Nearly every message therefore finds
  // its packet closed, and another one has to be closed to make room.
  for (std::uint16_t i = 0; i < 60; ++i) AddLink({2, 250, static_cast<std::uint16_t>(200 + i), 0});
  OutboundPackets& out = Packets(5);
  for (int round = 0; round < 3; ++round) {
    for (NodeLink& link : nodes) {
      PackedMessage m = Echo();
      MessageText text = Text(m, "round " + std::to_string(round) + "\r");
      ASSERT_EQ(status::kOk, out.sendToNode(m, text, link));
      // Checked after every message, because a limit that is exceeded for a moment would not show
      // at the end.
      ASSERT_LE(out.openList().size(), 5u);
      host.sleepMs(10);  // a new hundredth for the next name
    }
  }
  EXPECT_EQ(5u, out.openList().size());
  // Nothing refused a handle in this test, so the limit itself must not have been lowered.
  EXPECT_EQ(5, out.openPacketLimit());
  ASSERT_EQ(status::kOk, out.closeAll());
  EXPECT_TRUE(out.openList().empty());
  ASSERT_EQ(60u, PacketsOnDisk().size());
  for (const NodeLink& link : nodes) {
    SCOPED_TRACE(link.packetName);
    EXPECT_FALSE(link.packetOpen);
    const ReadBack r = Read(link.packetName);
    EXPECT_EQ(status::kOk, r.code);
    // The header names the system the packet was made for, which shows that the constant closing
    // and opening never mixed up two links.
    EXPECT_EQ(link.address.node, r.header.destNode);
    ASSERT_EQ(3u, r.messages.size());
    for (int round = 0; round < 3; ++round) {
      EXPECT_EQ("round " + std::to_string(round) + "\r\n", r.texts[round]);
      EXPECT_EQ("TEST.ECHO", r.messages[round].areaTag);
      EXPECT_EQ(link.address.node, r.messages[round].destNode);
    }
    EXPECT_TRUE(r.ended);
    EXPECT_TRUE(r.nothingBehind);
  }
}

// A host that refuses to open more than `maxOpen` packet files at once,
// the way DOS runs out of file handles.
class FewHandlesHost : public FakeHost {
 public:
  // Passes every call on to the real file and keeps the host's count of open packets right. It
  // refers to a counter inside the host, so the host has to outlive its files.
  class CountedFile : public HostFile {
   public:
    CountedFile(std::unique_ptr<HostFile> inner, int& open) : inner_(std::move(inner)), open_(open) {
      ++open_;
    }
    // Counts down only if close was not called, so a file that is closed and then destroyed is
    // counted once.
    ~CountedFile() override {
      if (!closed_) --open_;
    }
    DosError read(std::span<std::uint8_t> b, std::size_t& got) override { return inner_->read(b, got); }
    DosError write(std::span<const std::uint8_t> d) override { return inner_->write(d); }
    DosError seek(std::uint64_t p) override { return inner_->seek(p); }
    DosError position(std::uint64_t& p) override { return inner_->position(p); }
    DosError size(std::uint64_t& s) override { return inner_->size(s); }
    DosError truncate(std::uint64_t l) override { return inner_->truncate(l); }
    DosError commit() override { return inner_->commit(); }
    DosError lockRegion(std::uint64_t o, std::uint64_t l) override { return inner_->lockRegion(o, l); }
    DosError unlockRegion(std::uint64_t o, std::uint64_t l) override {
      return inner_->unlockRegion(o, l);
    }
    // The count goes down even if the inner close reports an error, and a second close does not
    // lower it again.
    DosError close() override {
      if (!closed_) --open_;
      closed_ = true;
      return inner_->close();
    }

   private:
    std::unique_ptr<HostFile> inner_;
    int& open_;
    bool closed_ = false;
  };

  DosError openFile(const std::string& path, OpenMode mode, std::unique_ptr<HostFile>& out) override {
    // Only packets are counted, so the log and other files can still be opened when the limit is
    // reached.
    const bool packet = WildcardMatch("*.PKT", path);
    // Refused before the real open, so a refused creation leaves no empty file behind.
    if (packet && openPackets >= maxOpen) return dos::kTooManyOpenFiles;
    std::unique_ptr<HostFile> inner;
    const DosError e = FakeHost::openFile(path, mode, inner);
    // A file that could not be opened must not be counted, or the limit would be reached too
    // early.
    if (e != dos::kOk) return e;
    out = packet ? std::make_unique<CountedFile>(std::move(inner), openPackets) : std::move(inner);
    return dos::kOk;
  }

  int maxOpen = 3;
  int openPackets = 0;
};

TEST(OutboundHandles, RunningOutOfHandlesLowersTheLimitAndRetries) {
  // Create (new packets) and reopen (existing ones) both meet the refusal.
  ScratchDir dir;
  // Declared before the writer and thus destroyed after it, which the counted files need.
  FewHandlesHost host;
  ProcessorConfig config;
  config.outPacketDir = dir.makeDir("OUT");
  config.showDetails = false;
  ControlLineSettings controlLines;
  NodeList nodes(10);
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    nodes[i].address = {2, 250, static_cast<std::uint16_t>(10 + i), 0};
    nodes[i].ourAddress = {2, 250, 1, 0};
    nodes[i].exportAllowed = true;
  }
  LogWriter log(host);
  std::ostringstream screen;
  std::uint16_t result = 0;
  // The writer starts with a limit of 50, far above the 3 packets the host allows. It can learn
  // the true number only from a refusal.
  OutboundPackets out(OutboundContext{host, config, controlLines, nodes, log, screen, result}, 50);
  // The first round creates the ten packets and the second reopens them, which covers both ways to
  // meet the refusal. Every send must still succeed, so the writer has to close a packet and try
  // again.
  for (int round = 0; round < 2; ++round) {
    for (NodeLink& link : nodes) {
      PackedMessage m;
      m.areaTag = "TEST";
      m.dateTime = {92, 3, 5, 7, 8, 9};
      MessageText text{'h', 'i', '\r'};
      m.textLength = 3;
      ASSERT_EQ(status::kOk, out.sendToNode(m, text, link));
      host.sleepMs(10);
    }
  }
  EXPECT_EQ(3, out.openPacketLimit());
  EXPECT_LE(host.openPackets, 3);
  ASSERT_EQ(status::kOk, out.closeAll());
  // Counts the files that are really open at the host, so a handle lost during a retry would show
  // here.
  EXPECT_EQ(0, host.openPackets);
  for (NodeLink& link : nodes) {
    std::unique_ptr<HostFile> file;
    // Reading goes through the same counting host, which is why each file is closed at the end of
    // its round.
    ASSERT_EQ(dos::kOk, host.openFile(link.packetName, OpenMode::Read, file));
    PacketHeader header;
    ASSERT_EQ(status::kOk, ReadPacketHeader(*file, header));
    int messages = 0;
    for (;;) {
      std::array<std::uint8_t, 2> mark{};
      std::size_t got = 0;
      ASSERT_EQ(dos::kOk, file->read(mark, got));
      ASSERT_EQ(2u, got);
      // Leaving the loop takes a real end mark; a packet that merely stops fails the check of the
      // length above.
      if (GetU16(mark, 0) == 0) break;
      ASSERT_EQ(2, GetU16(mark, 0));
      PackedMessage m;
      MessageText t(1000);
      bool complete = false;
      ASSERT_EQ(status::kOk, ReadPackedMessage(*file, TextReadLimits{}, m, t, complete));
      ASSERT_TRUE(complete);
      ++messages;
    }
    EXPECT_EQ(2, messages);
    IgnoreStatus(file->close());
  }
}

TEST(OutboundHandles, NoHandleAtAllIsACreateFailure) {
  ScratchDir dir;
  FewHandlesHost host;
  // With no handle to be had and no open packet to close, trying again cannot help. The call has
  // to give up with an error and leave the link as it was.
  host.maxOpen = 0;
  ProcessorConfig config;
  config.outPacketDir = dir.makeDir("OUT");
  ControlLineSettings controlLines;
  NodeList nodes(1);
  LogWriter log(host);
  std::ostringstream screen;
  std::uint16_t result = 0;
  OutboundPackets out(OutboundContext{host, config, controlLines, nodes, log, screen, result}, 5);
  EXPECT_EQ(outpkt_status::kCantCreate, out.openPacket(nodes[0], config.outPacketDir));
  EXPECT_FALSE(nodes[0].packetOpen);
  EXPECT_FALSE(nodes[0].packetExists);
  EXPECT_TRUE(out.openList().empty());
}

// ---- failures ----

TEST_F(OutboundTest, WriteFaultsAreReported) {
  struct Case {
    const char* name;
    std::uint64_t failingWrite;  // 1 = the header, 2 = the message, 3 = the end
    ErrorCode send;
    ErrorCode close;
  };
  // A failed header or message is reported by the send, and the close then has nothing more to
  // complain about. A failed end comes too late for the send, which already returned success, so
  // only the close can report it.
  const Case cases[] = {
      {"header", 1, outpkt_status::kWriteFault, status::kOk},
      {"message", 2, outpkt_status::kWriteFault, status::kOk},
      {"packet end", 3, status::kOk, outpkt_status::kWriteFault},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    nodes.clear();
    NodeLink& link = AddLink({2, 250, 106, 0});
    OutboundPackets& out = Packets();
    PackedMessage m = Echo();
    MessageText text = Text(m, "body\r");
    // The count starts with this call, so write 1 is the header that sendToNode causes by opening
    // the packet.
    host.failWriteNumber(c.failingWrite);
    EXPECT_EQ(c.send, out.sendToNode(m, text, link));
    // The link may count the message and be marked as having it only if the message was written. A
    // mark set too early would keep a later attempt from reaching this link.
    EXPECT_EQ(c.send == status::kOk ? 1 : 0, link.messageCount);
    EXPECT_EQ(c.send == status::kOk, link.gotThisMessage);
    EXPECT_EQ(c.close, out.closePacket(link));
    EXPECT_FALSE(link.packetOpen);
    // Switches the fault off again, or the next case would start with it.
    host.failWriteNumber(0);
    IgnoreStatus(host.removeFile(link.packetName));
  }
}

// Every packet on disk read back: the texts of its messages, in order. A
// packet without its end mark must be one that RepairOutboundPacket can
// end; `unended` counts them.
class PacketDamageTest : public OutboundTest {
 protected:
  // Repairs the packets it finds without an end, so it changes the disk as well as reading it. The
  // fault of the host has to be switched off before this is called, or the repair would fail too.
  std::vector<std::string> TextsOnDisk(int& unended) {
    std::vector<std::string> texts;
    unended = 0;
    for (const FileInfo& f : PacketsOnDisk()) {
      const std::string path = config.outPacketDir + f.name;
      ReadBack r = Read(path);
      EXPECT_EQ(status::kOk, r.code) << f.name;
      if (!r.ended) {
        ++unended;
        EXPECT_EQ(PacketState::kMended, RepairOutboundPacket(host, path)) << f.name;
        const ReadBack again = Read(path);
        EXPECT_TRUE(again.ended && again.nothingBehind) << f.name;
        // The repair may add the end and drop a cut message, but it must not lose a whole one.
        EXPECT_EQ(r.texts, again.texts) << f.name;
      } else {
        EXPECT_TRUE(r.nothingBehind) << f.name;
      }
      texts.insert(texts.end(), r.texts.begin(), r.texts.end());
    }
    return texts;
  }

  // Empties both the directory and the node list, so that the next run makes its packet from
  // nothing.
  void Clean() {
    for (const FileInfo& f : PacketsOnDisk()) IgnoreStatus(host.removeFile(config.outPacketDir + f.name));
    nodes.clear();
  }

  // The texts differ only in the number. Up to 9 they also sort in the order they were sent, which
  // a test below makes use of.
  static std::string Body(int i) { return "message " + std::to_string(i) + "\r"; }
};

TEST_F(PacketDamageTest, EveryFailingWriteLeavesOnlyTheMessagesReportedSent) {
  // One packet's life: made with two messages and ended; reopened, one
  // message in two writes (memory short) and one in one write, ended again.
  struct Life {
    std::vector<std::string> sent;  // as read back: CR LF for CR
    ErrorCode lastClose = 0;
    bool faulty = false;
  };
  // The same steps every time, so that write number n means the same thing in each run. Results of
  // the sends are recorded and not asserted, because a fault is expected in most runs.
  auto live = [this](Life& life) {
    NodeLink& link = AddLink({2, 250, 106, 0});
    OutboundPackets& out = Packets();
    auto send = [&](int i, bool twoWrites) {
      // A block of 10 bytes is too small to build a message in one piece and brings the two
      // writes, between which a message can be cut.
      host.memoryLargestBlock = twoWrites ? 10 : 500000;
      PackedMessage m = Echo();
      MessageText text = Text(m, Body(i));
      // Only a message reported as sent is recorded; exactly these have to be on disk afterwards.
      if (out.sendToNode(m, text, link) == status::kOk) {
        life.sent.push_back("message " + std::to_string(i) + "\r\n");
      }
    };
    send(1, false);
    send(2, false);
    static_cast<void>(out.closePacket(link));
    send(3, true);
    send(4, false);
    life.lastClose = out.closePacket(link);
    life.faulty = link.packetFaulty;
    host.memoryLargestBlock = 500000;
  };

  Life clean;
  // The run without a fault gives the number of writes, which is then the range of the loop. A
  // change to the writer that adds a write is covered without touching the test.
  const std::uint64_t before = host.writesSeen();
  live(clean);
  const std::uint64_t writes = host.writesSeen() - before;
  ASSERT_EQ(4u, clean.sent.size());
  ASSERT_GE(writes, 8u);  // header, 1, 2, end, 3 (two), 4, end
  Clean();

  // Each write fails once alone, as with a passing fault, and once together with all that follow,
  // as on a full disk. In the second form the writer cannot clean up by writing something else.
  for (bool diskFull : {false, true}) {
    for (std::uint64_t n = 1; n <= writes; ++n) {
      SCOPED_TRACE(::testing::Message() << (diskFull ? "every write from " : "only write ") << n);
      host.failWriteNumber(n, diskFull);
      Life life;
      live(life);
      host.failWriteNumber(0);
      int unended = 0;
      // Equality covers both directions: no message reported as sent is missing, and none that was
      // reported as failed is left in the packet, where it would go out twice after a new attempt.
      EXPECT_EQ(life.sent, TextsOnDisk(unended));
      // A packet is left without its end only when its closing said so.
      EXPECT_EQ(unended, life.faulty ? 1 : 0);
      // The caller must hear of a packet without its end, since somebody has to repair it before
      // it is sent.
      if (unended != 0) {
        EXPECT_NE(status::kOk, life.lastClose);
      }
      Clean();
    }
  }
}

// Held messages: nothing reaches the file before it is flushed (or its
// packet closed), and a message a flush reported written is on disk
// whichever write failed; a batch whose flush failed may be partly there
// (its caller sends it again), but never cut.
TEST_F(PacketDamageTest, HeldMessagesReportedWrittenAreWholeOnDisk) {
  struct Life {
    std::vector<std::string> confirmed;  // as read back: CR LF for CR
    std::vector<std::string> unflushed;  // what the file held before the first flush
    // Compared with the disk in every run, so messages of a failed batch have to be taken off the
    // count again.
    std::uint16_t counted = 0;           // the link's message count at the end
  };
  // With held writes, success from sendToNode only means that the message was taken. It moves to
  // the confirmed list when flushHeld succeeds; after a failure its batch is dropped here and not
  // sent again.
  auto live = [this](Life& life) {
    NodeLink& link = AddLink({2, 250, 106, 0});
    OutboundPackets& out = Packets();
    out.holdWrites(true);
    std::vector<std::string> batch;
    auto send = [&](int i, bool memoryShort) {
      host.memoryLargestBlock = memoryShort ? 10 : 500000;
      PackedMessage m = Echo();
      MessageText text = Text(m, Body(i));
      if (out.sendToNode(m, text, link) == status::kOk) {
        batch.push_back("message " + std::to_string(i) + "\r\n");
      }
      host.memoryLargestBlock = 500000;
    };
    auto flush = [&] {
      if (out.flushHeld() == status::kOk) {
        life.confirmed.insert(life.confirmed.end(), batch.begin(), batch.end());
      }
      batch.clear();
    };
    send(1, false);
    send(2, false);
    // The packet is not open if writing the header failed. Otherwise it is read while the writer
    // still has it open, and must hold no message yet.
    if (link.packetOpen) life.unflushed = Read(link.packetName).texts;
    flush();
    // Closed with messages held: they go in before the end.
    send(3, false);
    send(4, false);
    IgnoreStatus(out.closePacket(link));
    // The status of the close is ignored, so if writing messages 3 and 4 failed in there, this
    // flush has to report it. Otherwise they would be confirmed without being on disk.
    flush();
    // Memory short: what is held goes first, then the message at once.
    send(5, false);
    send(6, true);
    send(7, false);
    flush();
    IgnoreStatus(out.closePacket(link));
    life.counted = link.messageCount;
  };

  Life clean;
  const std::uint64_t before = host.writesSeen();
  live(clean);
  const std::uint64_t writes = host.writesSeen() - before;
  ASSERT_EQ(7u, clean.confirmed.size());
  EXPECT_TRUE(clean.unflushed.empty());
  EXPECT_EQ(7, clean.counted);
  int unended = 0;
  EXPECT_EQ(clean.confirmed, TextsOnDisk(unended));
  Clean();
  // header, 1+2, 3+4, end, reopened: 5, 6 in two writes, 7, end.
  ASSERT_EQ(9u, writes);

  for (bool diskFull : {false, true}) {
    for (std::uint64_t n = 1; n <= writes; ++n) {
      SCOPED_TRACE(::testing::Message() << (diskFull ? "every write from " : "only write ") << n);
      host.failWriteNumber(n, diskFull);
      Life life;
      live(life);
      host.failWriteNumber(0);
      const std::vector<std::string> onDisk = TextsOnDisk(unended);
      // Looks only for the confirmed texts and does not ask for equality, as parts of a failed
      // batch may be on disk too.
      for (const std::string& text : life.confirmed) {
        EXPECT_NE(std::find(onDisk.begin(), onDisk.end(), text), onDisk.end()) << text;
      }
      // Whole messages, each once, in the order they were sent.
      EXPECT_TRUE(std::is_sorted(onDisk.begin(), onDisk.end()));
      EXPECT_EQ(std::adjacent_find(onDisk.begin(), onDisk.end()), onDisk.end());
      // Counted as sent is what is on disk.
      EXPECT_EQ(onDisk.size(), life.counted);
      Clean();
    }
  }
}

TEST_F(OutboundTest, DroppedHeldMessagesNeverReachThePacket) {
  NodeLink& link = AddLink({2, 250, 106, 0});
  OutboundPackets& out = Packets();
  out.holdWrites(true);
  for (const char* body : {"kept\r", "dropped\r"}) {
    PackedMessage m = Echo();
    MessageText text = Text(m, body);
    ASSERT_EQ(status::kOk, out.sendToNode(m, text, link));
    // Only the first message is flushed, so the second is still held in memory when dropHeld is
    // called.
    if (std::string(body) == "kept\r") {
      ASSERT_EQ(status::kOk, out.flushHeld());
    }
  }
  EXPECT_GT(out.heldBytes(), 0u);
  out.dropHeld();
  EXPECT_EQ(0u, out.heldBytes());
  // Both sends had succeeded, so the count has to go back by the dropped message.
  EXPECT_EQ(1, link.messageCount);
  ASSERT_EQ(status::kOk, out.closePacket(link));
  const ReadBack r = Read(link.packetName);
  // The close after a drop still writes a proper end directly behind the message that was kept.
  EXPECT_TRUE(r.ended && r.nothingBehind);
  EXPECT_EQ(std::vector<std::string>{"kept\r\n"}, r.texts);
}

TEST_F(PacketDamageTest, FullDiskUnderAFileSizeLimitLeavesWholeMessages) {
  // A real full disk: a child process writes under RLIMIT_FSIZE with
  // SIGXFSZ ignored, so its writes fail short; it tells how many messages
  // were reported sent by its exit code.
  constexpr int kMessages = 8;
  // Steps of 11 bytes put the limit into the header, into different places of the messages and
  // into the end. The whole packet takes 58 + 8 * 81 + 2 = 708 bytes.
  for (rlim_t limit = 0; limit <= 770; limit += 11) {
    SCOPED_TRACE(::testing::Message() << "file size limit " << limit);
    // The limit holds for a whole process and could not be raised again, so it is set in a child.
    // The child works on its own copy of the fixture; only the files are shared with the parent.
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::signal(SIGXFSZ, SIG_IGN);
      const rlimit rl{limit, limit};
      // The code 250 lies above all results of the child, which reach 108 at most, so a failed
      // setup cannot be taken for a count.
      if (::setrlimit(RLIMIT_FSIZE, &rl) != 0) ::_exit(250);
      NodeLink& link = AddLink({2, 250, 106, 0});
      OutboundPackets& out = Packets();
      int sent = 0;
      for (int i = 1; i <= kMessages; ++i) {
        PackedMessage m = Echo();
        MessageText text = Text(m, Body(i));
        if (out.sendToNode(m, text, link) == status::kOk) ++sent;
      }
      // The exit code carries two results: the number of messages sent, plus 100 if the close
      // failed. The child leaves with _exit so that no destructor runs there, as the scratch
      // directory is still needed by the parent.
      const ErrorCode closed = out.closePacket(link);
      ::_exit(sent + (closed != status::kOk ? 100 : 0));
    }
    int st = 0;
    ASSERT_EQ(pid, ::waitpid(pid, &st, 0));
    ASSERT_TRUE(WIFEXITED(st)) << "ended by signal " << (WIFSIGNALED(st) ? WTERMSIG(st) : 0);
    ASSERT_NE(250, WEXITSTATUS(st));
    const int sent = WEXITSTATUS(st) % 100;
    const bool closeFailed = WEXITSTATUS(st) >= 100;
    std::vector<std::string> expected;
    // Messages are expected without gaps, because once one does not fit under the limit, the
    // equally long ones after it do not fit either.
    for (int i = 1; i <= sent; ++i) expected.push_back("message " + std::to_string(i) + "\r\n");
    int unended = 0;
    EXPECT_EQ(expected, TextsOnDisk(unended));
    EXPECT_EQ(closeFailed ? 1 : 0, unended);
    // The last two limits, 759 and 770, are above the 708 bytes of the packet, so here every
    // message must have been sent.
    if (limit >= 759) {
      EXPECT_EQ(kMessages, sent);  // room for the whole packet
    }
    Clean();
  }
}

TEST(PacketRepair, EndedBehindTheLastWholeMessage) {
  // The repair does not look into the header: filler bytes of the right length are enough for it.
  std::string header(kPacketHeaderSize, '\x01');
  // The length is given because the mark contains a NUL. Twelve filler bytes for the six words
  // follow, then the date, the three names and the text, each with its NUL.
  std::string message("\x02\x00", 2);
  message += std::string(12, '\x05') + "date" + '\0' + "All" + '\0' + "Joe" + '\0' + "Hi" +
             '\0' + "body\r" + '\0';
  const std::string end(2, '\0');
  const std::string two = header + message + message;
  const std::string otherMark("\x07\x00rest", 6);  // neither a message nor the end
  struct Case {
    const char* what;
    std::string bytes;
    PacketState result;
    std::string after;  // "-" for: removed
  };
  // Everything behind the last whole message is dropped and replaced by the end. The cut at 9 lies
  // within the first 14 bytes. The cut at 22 falls behind "All" but before its NUL (14 + 5 + 3),
  // so the name looks whole and is not. In the text, a missing last NUL alone is enough to drop
  // the message.
  const Case cases[] = {
      {"whole", two + end, PacketState::kWhole, two + end},
      {"no end mark", two, PacketState::kMended, two + end},
      {"half an end mark", two + end.substr(0, 1), PacketState::kMended, two + end},
      {"cut in the fixed part", two + message.substr(0, 9), PacketState::kMended, two + end},
      {"cut in a name", two + message.substr(0, 22), PacketState::kMended, two + end},
      {"cut in the text", two + message.substr(0, message.size() - 1), PacketState::kMended,
       two + end},
      {"header only", header, PacketState::kMended, header + end},
      {"another mark", two + otherMark, PacketState::kMended, two + end},
      {"shorter than a header", "short", PacketState::kRemoved, "-"},
  };
  ScratchDir dir;
  FakeHost host;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    dir.writeFile("P.PKT", c.bytes);
    EXPECT_EQ(c.result, RepairOutboundPacket(host, dir.path("P.PKT")));
    if (std::string(c.after) == "-") {
      EXPECT_FALSE(dir.exists("P.PKT"));
    } else {
      EXPECT_EQ(c.after, dir.readFile("P.PKT"));
    }
  }
  EXPECT_EQ(PacketState::kUnreadable, RepairOutboundPacket(host, dir.path("MISSING.PKT")));
  // The end cannot be written: the caller learns it.
  dir.writeFile("P.PKT", two);
  // The packet needs an end here, so its first write is the end mark, and a failure must not be
  // reported as mended.
  host.failWriteNumber(1);
  EXPECT_EQ(PacketState::kUnreadable, RepairOutboundPacket(host, dir.path("P.PKT")));
}

TEST_F(OutboundTest, CreationRefusedForAccessIs119) {
  // A read-only directory makes the creation fail with access denied.
  config.outPacketDir = dir.makeDir("RO");
  ASSERT_EQ(0, ::chmod(dir.path("RO").c_str(), 0555));
  NodeLink& link = AddLink({2, 250, 106, 0});
  OutboundPackets& out = Packets();
  std::unique_ptr<HostFile> probe;
  // A user such as root may write in spite of the permissions, and then the refusal cannot be
  // brought about. The probe finds this out and the test is skipped.
  if (host.openFile(dir.path("RO/probe"), OpenMode::Create, probe) == dos::kOk) {
    IgnoreStatus(probe->close());
    ::chmod(dir.path("RO").c_str(), 0755);
    GTEST_SKIP() << "running with rights that ignore directory permissions";
  }
  // Access denied keeps a code of its own and is not reported as the general failure to create a
  // packet.
  EXPECT_EQ(outpkt_status::kAccessDenied, out.openPacket(link, config.outPacketDir));
  EXPECT_FALSE(link.packetExists);
  ::chmod(dir.path("RO").c_str(), 0755);
}

TEST_F(OutboundTest, FlushAfterWriteCommitsEveryMessage) {
  // The commit cannot be made to fail here; what is checked is that the
  // messages are on disk while the packet is still open.
  config.flushAfterWrite = true;
  NodeLink& link = AddLink({2, 250, 106, 0});
  OutboundPackets& out = Packets();
  PackedMessage m = Echo();
  MessageText text = Text(m, "body\r");
  ASSERT_EQ(status::kOk, out.sendToNode(m, text, link));
  EXPECT_TRUE(link.packetOpen);
  EXPECT_EQ(58u + PackedBytes(0, 0, 0, 0, 0, 0, "05 Mar 92  07:08:09", "All", "Joe Sysop",
                              "Hello", "AREA:TEST.ECHO\rbody\r")
                      .size(),
            testing::ReadWholeFile(link.packetName).size());
  EXPECT_EQ(status::kOk, out.closeAll());
}

// ---- guards ----

// Far from full, the free space is not asked before every message, but a
// disk that others fill is still noticed within 256 KB of our own writes.
TEST_F(OutboundTest, DiskGuardNoticesADiskFilledByOthers) {
  AddLink({2, 250, 106, 0});
  OutboundPackets& out = Packets();
  RecordingBundler bundler(raw, host);
  out.setBundler(&bundler);
  // With 1000 bytes per message the limit of 256 KB is reached after some 260 messages.
  const std::string body(1000, 'x');
  PackedMessage m = Echo();
  MessageText text = Text(m, body);
  host.freeDiskByDir[config.outPacketDir] = 100ull * 1024 * 1024;
  // Sent while 100 MB are reported free, which lets the writer put off its next question. The drop
  // to 1500 bytes then happens behind its back.
  ASSERT_EQ(status::kOk, out.sendToNode(m, text, nodes[0]));
  host.freeDiskByDir[config.outPacketDir] = 1500;
  std::uint64_t written = 0;
  // The bound of 1 MB ends the loop if the guard never acts, so that the checks below fail instead
  // of the test running on.
  while (bundler.allBundled == 0 && written < 1024 * 1024) {
    ASSERT_EQ(status::kOk, out.sendToNode(m, text, nodes[0]));
    written += body.size();
  }
  EXPECT_EQ(bundler.allBundled, 1);
  EXPECT_LE(written, 256u * 1024);
  host.freeDiskByDir.clear();
  ASSERT_EQ(status::kOk, out.closeAll());
}

TEST_F(OutboundTest, DiskGuardBundlesEverythingFirst) {
  struct Case {
    std::uint64_t free;
    int bundledAll;
  };
  const std::string body(1000, 'x');
  // For a text of 1000 bytes the guard acts at 2000 bytes free and below: 2001 is the first value
  // that lets the message through without bundling.
  for (const Case& c : {Case{2000, 1}, Case{1500, 1}, Case{2001, 0}}) {
    SCOPED_TRACE(c.free);
    dir.writeFile("VELMOR.LOG", "");
    ASSERT_TRUE(log.Open(dir.path("VELMOR.LOG"), "Velmor"));
    nodes.clear();
    AddLink({2, 250, 106, 0});
    AddLink({2, 250, 107, 0});
    OutboundPackets& out = Packets();
    RecordingBundler bundler(raw, host);
    // The writer is given the address of a local object, so every call that may bundle has to come
    // before the end of this round.
    out.setBundler(&bundler);
    PackedMessage m = Echo();
    MessageText text = Text(m, body);
    // Within a megabyte of full, the free space is asked before every
    // message.
    host.freeDiskByDir[config.outPacketDir] = 512 * 1024;
    ASSERT_EQ(status::kOk, out.sendToNode(m, text, nodes[0]));
    host.freeDiskByDir[config.outPacketDir] = c.free;
    ASSERT_EQ(status::kOk, out.sendToNode(m, text, nodes[1]));
    EXPECT_EQ(c.bundledAll, bundler.allBundled);
    // The first packet was closed by the guard before the second was made.
    EXPECT_EQ(c.bundledAll == 0, nodes[0].packetOpen);
    // Closed before it is read back, so that the whole log is on disk.
    log.Close();
    const bool logged =
        dir.readFile("VELMOR.LOG").find("Temp. arc packets") != std::string::npos;
    EXPECT_EQ(c.bundledAll == 1, logged);
    host.freeDiskByDir.clear();
    ASSERT_EQ(status::kOk, out.closeAll());
    for (const FileInfo& f : PacketsOnDisk()) IgnoreStatus(host.removeFile(config.outPacketDir + f.name));
  }
}

TEST_F(OutboundTest, SizeGuardBundlesTheLinkFirst) {
  struct Case {
    std::uint16_t maxKB;
    std::uint32_t bytesBefore;
    int bundled;
  };
  // The bytes are divided by 2048 without a remainder and compared with maxBundleKB. 6143 gives 2
  // and is still within a limit of 2, while 6144 gives 3 and is above it.
  const Case cases[] = {
      {0, 1000000, 0},   // no limit
      {2, 4096, 0},      // 4096 / 2048 = 2: not above the limit
      {2, 6143, 0},
      {2, 6144, 1},      // 3 > 2
      {1, 4096, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.maxKB << " KB, " << c.bytesBefore << " bytes");
    nodes.clear();
    NodeLink& link = AddLink({2, 250, 106, 0});
    link.maxBundleKB = c.maxKB;
    OutboundPackets& out = Packets();
    RecordingBundler bundler(raw, host);
    out.setBundler(&bundler);
    PackedMessage m = Echo();
    MessageText text = Text(m, "one\r");
    ASSERT_EQ(status::kOk, out.sendToNode(m, text, link));
    const std::string firstPacket = link.packetName;
    // Sets the size by hand instead of writing that much, as the guard looks at this field and not
    // at the file.
    link.packetBytes = c.bytesBefore;
    host.sleepMs(10);
    ASSERT_EQ(status::kOk, out.sendToNode(m, text, link));
    EXPECT_EQ(c.bundled, bundler.bundled);
    // After bundling the message starts a new packet.
    EXPECT_EQ(c.bundled == 1, link.packetName != firstPacket);
    // "one\r" has 4 bytes. Bundling sets the field back to 0 before the message is added;
    // otherwise the 4 bytes come on top of the old value.
    EXPECT_EQ(c.bundled == 1 ? 4u : c.bytesBefore + 4u, link.packetBytes);
    ASSERT_EQ(status::kOk, out.closeAll());
    const ReadBack r = Read(link.packetName);
    EXPECT_EQ(c.bundled == 1 ? 1u : 2u, r.messages.size());
    for (const FileInfo& f : PacketsOnDisk()) IgnoreStatus(host.removeFile(config.outPacketDir + f.name));
  }
}

// ---- sending ----

TEST_F(OutboundTest, SendToLinksSkipsAndSharesOneRenderingPerZone) {
  AddLink({1, 100, 1, 0});     // 0: gets it
  AddLink({1, 100, 2, 0});     // 1: seen it
  AddLink({1, 100, 3, 0});     // 2: gets it
  AddLink({2, 250, 100, 0});   // 3: the origin
  AddLink({2, 250, 106, 0});   // 4: no export
  AddLink({2, 250, 107, 0});   // 5: gets it
  // Link 1 is passed over only because of this mark: it may get exports and is neither the origin
  // nor in the list of the message.
  nodes[1].seenMark = true;
  nodes[4].exportAllowed = false;
  OutboundPackets& out = Packets();
  PackedMessage m = Echo();
  // One entry of zone 1 and two of zone 2. Each receiver is to get only the entries of its own
  // zone, which gives the counts 1 and 2 at the end.
  m.seenByCount = 3;
  m.seenBy[0] = {1, 100, 1};
  m.seenBy[1] = {2, 250, 100};
  m.seenBy[2] = {2, 250, 107};
  m.path = "250/100";
  MessageText text = Text(m, "Text\r");
  ASSERT_EQ(status::kOk, out.sendToLinks(m, text, {0, 1, 2, 3, 4, 5}));
  ASSERT_EQ(status::kOk, out.closeAll());
  EXPECT_EQ(16, resultBits & 16);

  // Links 1, 3 and 4 are left out for three different reasons: already seen, being the origin, and
  // no export. None of them may even get an empty packet.
  const int expected[] = {1, 0, 1, 0, 0, 1};
  std::vector<ReadBack> packets(nodes.size());
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(expected[i], nodes[i].messageCount);
    EXPECT_EQ(expected[i] == 1, nodes[i].gotThisMessage);
    EXPECT_EQ(expected[i] == 1, nodes[i].packetExists);
    if (expected[i] == 1) {
      packets[i] = Read(nodes[i].packetName);
      ASSERT_EQ(1u, packets[i].messages.size());
      // With 0 as the start, rfind matches at the beginning only, so this asks whether the text
      // starts with the original one.
      EXPECT_EQ(0u, packets[i].texts[0].rfind("Text\r", 0));
    }
  }
  // Systems of zone 1 share the zone-1 lines; zone 2 got its own and not
  // zone 1's as well.
  const PackedMessage& zone1 = packets[0].messages[0];
  const PackedMessage& zone1b = packets[2].messages[0];
  const PackedMessage& zone2 = packets[5].messages[0];
  EXPECT_EQ(zone1.seenByCount, zone1b.seenByCount);
  EXPECT_EQ(zone1.path, zone1b.path);
  // Into another zone the old zone's path goes into a ZPTH line.
  EXPECT_EQ(packets[0].texts[0], packets[2].texts[0]);
  EXPECT_NE(std::string::npos, packets[0].texts[0].find("\x01ZPTH"));
  // The message came from zone 2, so this link gets the plain text. A ZPTH line here would mean
  // that the version made for zone 1 was used again.
  EXPECT_EQ("Text\r\n", packets[5].texts[0]);
  EXPECT_EQ(1, zone1.seenByCount);  // 100/1
  EXPECT_EQ(2, zone2.seenByCount);  // 250/100 107
  EXPECT_NE(std::string(), zone2.path);
}

TEST_F(OutboundTest, SendByNameTakesTheFirstSystemThatMayGetIt) {
  struct Setup {
    bool exportAllowed;
    bool exportByName;
    bool gotThisMessage;
    std::string sysop;
  };
  struct Case {
    const char* name;
    std::vector<Setup> systems;
    int receiver;  // -1 = none
  };
  // A system must pass all four tests at once: export allowed, export by name, message not yet
  // received, and the name. The last case needs more than ASCII rules, as 81 and 9A hex are the
  // small and the capital u umlaut in the DOS code page.
  const Case cases[] = {
      {"first matching", {{true, true, false, "JOE SYSOP"}, {true, true, false, "JOE SYSOP"}}, 0},
      {"not by name", {{true, false, false, "JOE SYSOP"}, {true, true, false, "JOE SYSOP"}}, 1},
      {"no export", {{false, true, false, "JOE SYSOP"}, {true, true, false, "JOE SYSOP"}}, 1},
      {"already has it", {{true, true, true, "JOE SYSOP"}, {true, true, false, "JOE SYSOP"}}, 1},
      {"other name", {{true, true, false, "ANN SYSOP"}}, -1},
      {"national upper case", {{true, true, false, "J\x9A" "RGEN"}}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    nodes.clear();
    for (std::size_t i = 0; i < c.systems.size(); ++i) {
      NodeLink& link = AddLink({2, 250, static_cast<std::uint16_t>(110 + i), 0});
      link.exportAllowed = c.systems[i].exportAllowed;
      link.exportByName = c.systems[i].exportByName;
      link.gotThisMessage = c.systems[i].gotThisMessage;
      link.sysopName = c.systems[i].sysop;
    }
    OutboundPackets& out = Packets();
    // The fixture keeps these bits over all cases, so without the reset a bit from an earlier case
    // would hide a wrong result.
    resultBits = 0;
    PackedMessage m = Echo("");
    m.isNetmail = true;
    m.toName = std::string(c.name) == "national upper case" ? "J\x81rgen" : "Joe Sysop";
    MessageText text = Text(m, "Hi\r");
    bool sent = false;
    ASSERT_EQ(status::kOk, out.sendByName(m, text, sent));
    EXPECT_EQ(c.receiver >= 0, sent);
    // The bit tells that packets are waiting to be bundled, so it must stay off when nobody got
    // the message.
    EXPECT_EQ(c.receiver >= 0 ? result::kTemporaryPackets : 0, resultBits);
    for (std::size_t i = 0; i < nodes.size(); ++i) {
      EXPECT_EQ(static_cast<int>(i) == c.receiver ? 1 : 0, nodes[i].messageCount) << i;
    }
    ASSERT_EQ(status::kOk, out.closeAll());
    for (const FileInfo& f : PacketsOnDisk()) IgnoreStatus(host.removeFile(config.outPacketDir + f.name));
  }
}

TEST_F(OutboundTest, ClearSentMarksClearsEverySystem) {
  AddLink({2, 250, 1, 0}).gotThisMessage = true;
  AddLink({2, 250, 2, 0}).gotThisMessage = true;
  OutboundPackets& out = Packets();
  // The marks belong to one message. Left on, they would make sendByName pass over these systems
  // for the next one.
  out.clearSentMarks();
  EXPECT_FALSE(nodes[0].gotThisMessage);
  EXPECT_FALSE(nodes[1].gotThisMessage);
}

TEST_F(OutboundTest, ShowDetailsPrintsAMarkPerMessage) {
  config.showDetails = true;
  NodeLink& link = AddLink({2, 250, 106, 0});
  OutboundPackets& out = Packets();
  PackedMessage m = Echo();
  MessageText text = Text(m, "x\r");
  ASSERT_EQ(status::kOk, out.sendToNode(m, text, link));
  ASSERT_EQ(status::kOk, out.sendToNode(m, text, link));
  // One letter for each echomail message; opening the packet for the first message prints nothing.
  EXPECT_EQ("ee", screen.str());
  EXPECT_EQ(status::kOk, out.closeAll());
}

// ---- finding a packet ----

TEST_F(OutboundTest, FindPacketForLooksAtTheDestination) {
  // At 5 o'clock the packet numbers start at 1800000, or 1B7740 hex. This leaves the name
  // 00000000.PKT free for the cut packet added below.
  host.clock = {2000, 1, 1, 5, 0, 0, 0, 6};
  AddLink({2, 250, 106, 0});
  AddLink({2, 250, 106, 3});
  OutboundPackets& out = Packets();
  for (NodeLink& link : nodes) {
    PackedMessage m = Echo();
    MessageText text = Text(m, "x\r");
    ASSERT_EQ(status::kOk, out.sendToNode(m, text, link));
    host.sleepMs(10);
  }
  ASSERT_EQ(status::kOk, out.closeAll());
  // A cut packet addressed to the point sorts first and is passed over.
  std::string cut = testing::ReadWholeFile(nodes[1].packetName).substr(0, 66);
  // 66 bytes are the full header and the first 8 bytes of a message. The header names the right
  // point, so the packet can be told from the good one only by looking behind the header.
  dir.writeFile("OUT/00000000.PKT", cut);
  EXPECT_EQ(nodes[0].packetName, FindPacketFor(host, {2, 250, 106, 0}, config.outPacketDir));
  // Both systems share zone, net and node, so the point has to be compared as well, or the packet
  // of the boss would be returned.
  EXPECT_EQ(nodes[1].packetName, FindPacketFor(host, {2, 250, 106, 3}, config.outPacketDir));
  // Net and node fit but the zone does not. No packet is found, and the answer is an empty name.
  EXPECT_EQ("", FindPacketFor(host, {1, 250, 106, 0}, config.outPacketDir));
}

}  // namespace
}  // namespace vmr
