// ImportPacket and ImportPacketDirectory over hand-made packets: the
// sender, the password check, the message loop, the packet faults, and
// what becomes of each packet file.
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "host/fake_host.h"
#include "host/memory_file.h"
#include "import/packet_reader.h"
#include "import/packet_test_bytes.h"
#include "import/packet_test_handler.h"
#include "support/scratch_dir.h"

namespace vmr {
namespace {

using testing::HeaderBytes;
using testing::HeaderFields;
using testing::MessageBytes;
using testing::MessageFields;
using testing::PacketBytes;
using testing::RecordingHandler;
using testing::TypeTwoPlus;

// Serves one path from memory, with reads failing from a given offset.
class MemoryPacketHost : public FakeHost {
 public:
  // While this is empty, every open goes to the FakeHost and so to the real files.
  std::string memoryPath;
  std::string memoryBytes;
  // The largest possible offset, which no packet reaches, so reads do not fail unless a test sets
  // a lower one.
  std::uint64_t failReadsFrom = ~std::uint64_t{0};

  // Each open makes a new file object from the bytes and copies the failure offset into it. A test
  // must therefore set both before it calls ImportPacket; a later change does not reach a file
  // already open. The mode is not looked at for the memory path.
  DosError openFile(const std::string& path, OpenMode mode,
                    std::unique_ptr<HostFile>& out) override {
    if (!memoryPath.empty() && path == memoryPath) {
      auto file = std::make_unique<MemoryFile>(memoryBytes);
      file->failReadsFrom = failReadsFrom;
      out = std::move(file);
      return dos::kOk;
    }
    return FakeHost::openFile(path, mode, out);
  }
};

// Both addresses of the system are the same here, so it is found by either. Tests that need to
// tell them apart overwrite altAddress afterwards.
NodeLink Link(NetAddress address, const std::string& password) {
  NodeLink link;
  link.address = address;
  link.altAddress = address;
  link.ourAddress = NetAddress{2, 201, 100, 0};
  link.packetPassword = password;
  return link;
}

// Sets up everything one import needs. The context `run` works on the fixture's own members, so a
// test changes config, nodes or host and the next import sees it, and it compares the sender with
// a pointer into `nodes`.
class PacketImportTest : public ::testing::Test {
 protected:
  PacketImportTest() {
    SetDefaults(host, config);
    config.mainAddress = NetAddress{2, 201, 100, 0};
    // The path comes back with its separator at the end; Write relies on this when it simply
    // appends the name.
    inbound = dir.makeDir("IN");
    log.Open(dir.path("VELMOR.LOG"), "Velmor");
  }

  std::string Write(const std::string& name, const std::string& bytes) {
    dir.writeFile("IN/" + name, bytes);
    return inbound + name;
  }

  // Each call overwrites the same TEST.PKT, so several imports can follow one another in a test
  // and the name in log and screen texts stays known.
  ErrorCode Import(const std::string& bytes, bool checkPassword, bool& ok) {
    return ImportPacket(run, Write("TEST.PKT", bytes), checkPassword, ok);
  }

  // True when the log holds a line with exactly this text.
  bool Logged(const std::string& text) {
    // The two blanks in front and the line end behind keep parts of longer lines from matching: "0
    // netmails imported" is not found in a line with "10 netmails imported". The log is not
    // emptied between imports, so in a test with several of them a line may come from an earlier
    // one.
    return dir.readFile("VELMOR.LOG").find("  " + text + "\n") != std::string::npos;
  }

  testing::ScratchDir dir;
  MemoryPacketHost host;
  ProcessorConfig config;
  NodeList nodes;
  // Members are built in the order they are declared: the log needs the host, and `run` needs all
  // those above it, so it must stay behind them.
  LogWriter log{host};
  RunCounters counters;
  std::ostringstream screen;
  RecordingHandler handler;
  PacketImportContext run{host, config, nodes, log, counters, screen, handler};
  std::string inbound;
};

// An echomail and a netmail in one packet: the AREA line decides which is which. It is taken out
// of the text, and the text handed on ends in CR LF although the packet holds only a CR.
TEST_F(PacketImportTest, TwoMessagesReachTheHandlerInOrder) {
  nodes.push_back(Link({2, 201, 300, 0}, ""));
  MessageFields echo;
  echo.text = "AREA:TEST.ECHO\rFirst\r";
  MessageFields net;
  net.fromName = "Sender";
  net.text = "Second\r";
  bool ok = false;
  ASSERT_EQ(status::kOk, Import(PacketBytes(HeaderFields{}, {echo, net}), true, ok));
  EXPECT_TRUE(ok);
  ASSERT_EQ(2u, handler.received.size());
  EXPECT_EQ("TEST.ECHO", handler.received[0].message.areaTag);
  EXPECT_EQ("First\r\n", handler.received[0].text);
  EXPECT_TRUE(handler.received[1].message.isNetmail);
  EXPECT_EQ("Sender", handler.received[1].message.fromName);
  EXPECT_EQ("Second\r\n", handler.received[1].text);
  EXPECT_EQ("TEST.PKT", handler.received[0].packetName);
  EXPECT_EQ(&nodes[0], handler.received[0].sender);
  // The sender's count goes up with each message, not once for each packet.
  EXPECT_EQ(2, nodes[0].importCount);
  EXPECT_TRUE(Logged("Import arcmail from 2:201/300"));
  EXPECT_TRUE(Logged("1 netmails imported"));
  EXPECT_TRUE(Logged("1 echomails imported to message-base"));
  // A counter that stayed at 0 gets no line in the log.
  EXPECT_FALSE(Logged("0 pass-through mails transfered"));
  EXPECT_EQ(
      "\nImporting TEST.PKT created at 03/05/1992 07:08 from 2:201/300\n\n"
      "\n\n",  // the line ends of showDetails, one per message
      screen.str());
}

TEST_F(PacketImportTest, HeaderDateAndProductOnTheScreen) {
  nodes.push_back(Link({2, 201, 300, 0}, ""));
  struct Case {
    const char* what;
    unsigned year, month, day, hour, minute, product;
    const char* want;
  };
  // Months count from 0 in the header and from 1 on the screen, so 2 is shown as 03. The date
  // shown is the normalised one: year 0, month 12 and day 0 come out as 01/01/1980. A product
  // without a name leaves out the brackets.
  const Case cases[] = {
      {"year 91", 91, 2, 5, 7, 8, 0, " created at 03/05/1991 07:08 from 2:201/300\n\n"},
      {"year 0, month 12, day 0", 0, 12, 0, 23, 59, 0,
       " created at 01/01/1980 23:59 from 2:201/300\n\n"},
      {"a named product", 2025, 11, 31, 0, 0, 12,
       " created at 12/31/2025 00:00 from 2:201/300  (FrontDoor)\n\n"},
      {"an unknown product", 1992, 0, 1, 0, 0, 0xFE,
       " created at 01/01/1992 00:00 from 2:201/300\n\n"},
  };
  for (const Case& c : cases) {
    HeaderFields h;
    h.year = c.year;
    h.month = c.month;
    h.day = c.day;
    h.hour = c.hour;
    h.minute = c.minute;
    h.productCode = c.product;
    // The stream collects everything since the test began; it is emptied because the whole output
    // of each case is compared.
    screen.str("");
    bool ok = false;
    // The packet has no messages, so only the header line is printed.
    ASSERT_EQ(status::kOk, Import(PacketBytes(h, {}), true, ok)) << c.what;
    EXPECT_TRUE(ok) << c.what;
    EXPECT_EQ(std::string("\nImporting TEST.PKT") + c.want, screen.str()) << c.what;
  }
}

TEST_F(PacketImportTest, PasswordCheck) {
  using PC = PasswordCheck;
  struct Case {
    const char* what;
    HeaderFields header;
    bool systemKnown;
    std::string systemPassword;
    PasswordCheck check;
    bool checkPacketPassword;
    bool passes;
    const char* why = "";  // a part of the log line of a refusal
  };
  HeaderFields plain;
  plain.password = "SECRET";  // in the bytes, but a plain type 2 header is not believed
  HeaderFields frontDoor = plain;
  frontDoor.productCode = 12;
  auto twoPlus = [](const std::string& password) {
    HeaderFields h = TypeTwoPlus();
    h.productCode = 0xFE;
    h.origZone = 2;
    h.password = password;
    return h;
  };
  const char* const kWrong = "the packet's password is not the one set for link 2:201/300";
  const char* const kNone = "link 2:201/300 has a packet password, the packet carries none";
  const Case cases[] = {
      {"system without password, packet with one", twoPlus("ANY"), true, "", PC::kAll, true, true},
      {"system without password, plain header", plain, true, "", PC::kAll, true, true},
      {"the same password", twoPlus("SECRET"), true, "SECRET", PC::kAll, true, true},
      {"eight letters, no NUL", twoPlus("ABCDEFGH"), true, "ABCDEFGH", PC::kAll, true, true},
      // As the hubs issue them: letter case does not count.
      {"lower case against upper case", twoPlus("pktpw"), true, "PKTPW", PC::kAll, true, true},
      {"upper case against lower case", twoPlus("PKTPW"), true, "pktpw", PC::kAll, true, true},
      {"mixed case", twoPlus("PkTpW"), true, "pKtPw", PC::kAll, true, true},
      {"wrong in lower case", twoPlus("pktpx"), true, "PKTPW", PC::kAll, true, false, kWrong},
      {"only the beginning", twoPlus("SEC"), true, "SECRET", PC::kAll, true, false, kWrong},
      {"longer than the password", twoPlus("SECRETS"), true, "SECRET", PC::kAll, true, false, kWrong},
      {"no password in the packet", twoPlus(""), true, "SECRET", PC::kAll, true, false, kNone},
      {"plain type 2 from product 0", plain, true, "SECRET", PC::kAll, true, false, kNone},
      {"plain type 2 from FrontDoor", frontDoor, true, "SECRET", PC::kAll, true, true},
      {"a system not in the list", twoPlus("SECRET"), false, "", PC::kAll, true, false,
       "sender 2:201/300 is not a linked system"},
      {"not in the list, no check asked", twoPlus("X"), false, "", PC::kOff, true, true},
      {"wrong password, no check asked", twoPlus("WRONG"), true, "SECRET", PC::kOff, true, true},
      {"wrong password, check switched off", twoPlus("WRONG"), true, "SECRET", PC::kAll, false,
       true},
      // Loose packets: a link with a password is held to it, anyone else
      // may deliver.
      {"loose, wrong password", twoPlus("WRONG"), true, "SECRET", PC::kPasswordedLinks, true,
       false, kWrong},
      {"loose, none", twoPlus(""), true, "SECRET", PC::kPasswordedLinks, true, false, kNone},
      {"loose, right in lower case", twoPlus("secret"), true, "SECRET", PC::kPasswordedLinks,
       true, true},
      {"loose, link without password", twoPlus("X"), true, "", PC::kPasswordedLinks, true, true},
      {"loose, not a linked system", twoPlus("X"), false, "", PC::kPasswordedLinks, true, true},
      {"loose, check switched off", twoPlus("WRONG"), true, "SECRET", PC::kPasswordedLinks,
       false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    nodes.clear();
    if (c.systemKnown) nodes.push_back(Link({2, 201, 300, 0}, c.systemPassword));
    config.checkPacketPassword = c.checkPacketPassword;
    handler.received.clear();
    counters.securityViolations = 0;
    screen.str("");
    MessageFields m;
    bool ok = !c.passes;
    const std::size_t logBefore = dir.readFile("VELMOR.LOG").size();
    ASSERT_EQ(status::kOk,
              ImportPacket(run, Write("TEST.PKT", PacketBytes(c.header, {m})), c.check, ok));
    EXPECT_EQ(c.passes, ok);
    EXPECT_EQ(c.passes ? 1u : 0u, handler.received.size());
    EXPECT_EQ(c.passes ? 0 : 1, counters.securityViolations);
    const bool shown =
        screen.str().find("\n\nSystem security violation encounterd\n") != std::string::npos;
    EXPECT_EQ(!c.passes, shown);
    const std::string logged = dir.readFile("VELMOR.LOG").substr(logBefore);
    if (!c.passes) {
      // The packet, its sender, the link and what was wrong; never a
      // password, neither the packet's nor the link's.
      EXPECT_TRUE(Logged(std::string("System security violation (TEST.PKT): packet from 2:201/300, ") +
                         c.why + "; renamed to .BAD"))
          << logged;
      for (const std::string& secret : {c.header.password, c.systemPassword}) {
        if (secret.size() >= 3) {
          EXPECT_EQ(logged.find(secret), std::string::npos) << logged;
        }
      }
    } else {
      EXPECT_EQ(logged.find("security"), std::string::npos) << logged;
    }
  }
}

// In a packet from our point net, the node number is the point number: 9999/7 stands for point 7
// of our main address 2:201/100, so 2:201/100.7. The mapping must come before the sender is looked
// up, or neither the system nor its password would be found.
TEST_F(PacketImportTest, PacketFromOurPointNet) {
  config.pointNet = 9999;
  nodes.push_back(Link({2, 201, 100, 7}, "PW"));
  HeaderFields h = TypeTwoPlus();
  h.origNet = 9999;
  h.origNode = 7;
  h.origZone = 2;
  h.password = "PW";
  bool ok = false;
  ASSERT_EQ(status::kOk, Import(PacketBytes(h, {MessageFields{}}), true, ok));
  EXPECT_TRUE(ok);
  ASSERT_EQ(1u, handler.received.size());
  const PacketHeader& seen = handler.received[0].header;
  EXPECT_EQ(201, seen.origNet);
  EXPECT_EQ(100, seen.origNode);
  EXPECT_EQ(7, seen.origPoint);
  EXPECT_EQ(&nodes[0], handler.received[0].sender);
  EXPECT_TRUE(Logged("Import arcmail from 2:201/100.7"));

  // Another net is left as it is.
  handler.received.clear();
  // 9998 is not our point net, so the address stays 9998/7 and no system in the list matches. The
  // password check is off in this call because a packet from an unknown system would otherwise be
  // refused.
  h.origNet = 9998;
  ASSERT_EQ(status::kOk, Import(PacketBytes(h, {MessageFields{}}), false, ok));
  ASSERT_EQ(1u, handler.received.size());
  EXPECT_EQ(9998, handler.received[0].header.origNet);
  EXPECT_EQ(7, handler.received[0].header.origNode);
  EXPECT_EQ(0, handler.received[0].header.origPoint);
  EXPECT_EQ(nullptr, handler.received[0].sender);

  // Without a point net nothing is mapped, not even a packet from net 0.
  config.pointNet = 0;
  handler.received.clear();
  h.origNet = 0;
  ASSERT_EQ(status::kOk, Import(PacketBytes(h, {MessageFields{}}), false, ok));
  ASSERT_EQ(1u, handler.received.size());
  EXPECT_EQ(0, handler.received[0].header.origNet);
  EXPECT_EQ(7, handler.received[0].header.origNode);
  EXPECT_EQ(0, handler.received[0].header.origPoint);
}

TEST_F(PacketImportTest, SenderLookup) {
  struct Case {
    const char* what;
    std::vector<std::pair<NetAddress, NetAddress>> systems;  // address, altAddress
    unsigned headerZone;  // 0 = plain type 2
    int want;             // index of the sender, -1 = none
  };
  const NetAddress from{2, 201, 300, 0};
  const NetAddress other{2, 201, 999, 0};
  // Each system is tried with its address and its altAddress, in list order, so the third case
  // takes index 0 although index 1 matches as well. Zone 0 stands for an unknown zone and fits
  // any, but net, node and point must match: 2:201/300.1 is not the sender of a packet from
  // 2:201/300.
  const Case cases[] = {
      {"by address", {{other, other}, {from, other}}, 0, 1},
      {"by altAddress", {{other, other}, {other, from}}, 0, 1},
      {"the first system of the list wins", {{from, other}, {other, from}}, 0, 0},
      {"zone 0 in the header matches any zone", {{{3, 201, 300, 0}, other}}, 0, 0},
      {"a zone in the header must match", {{{3, 201, 300, 0}, other}}, 2, -1},
      {"the right zone", {{{3, 201, 300, 0}, other}, {from, other}}, 2, 1},
      {"a point is another system", {{{2, 201, 300, 1}, other}}, 0, -1},
  };
  for (const Case& c : cases) {
    nodes.clear();
    for (const auto& [address, alt] : c.systems) {
      NodeLink link = Link(address, "");
      link.altAddress = alt;
      nodes.push_back(std::move(link));
    }
    HeaderFields h;
    if (c.headerZone != 0) {
      h = TypeTwoPlus();
      h.origZone = c.headerZone;
    }
    handler.received.clear();
    bool ok = false;
    // Without the password check a packet from an unknown sender is still imported, which makes
    // the null sender visible to the handler.
    ASSERT_EQ(status::kOk, Import(PacketBytes(h, {MessageFields{}}), false, ok)) << c.what;
    ASSERT_EQ(1u, handler.received.size()) << c.what;
    // The pointer is taken only now that the list is complete, as push_back may move the elements.
    NodeLink* want = c.want < 0 ? nullptr : &nodes[static_cast<std::size_t>(c.want)];
    EXPECT_EQ(want, handler.received[0].sender) << c.what;
  }
}

// Every possible source has its own zone, so the result tells where it came from: 5 is our main
// address, 3 the sender's altAddress, 4 its ourAddress. The sender's plain address has zone 2 and
// must not show up.
TEST_F(PacketImportTest, ZonesComeFromTheSenderOrOurMainZone) {
  config.mainAddress.zone = 5;
  NodeLink link = Link({2, 201, 300, 0}, "");
  link.altAddress = NetAddress{3, 201, 300, 0};
  link.ourAddress = NetAddress{4, 201, 100, 0};
  nodes.push_back(std::move(link));
  MessageFields m;
  bool ok = false;
  // A plain header has no zones: the sender's altAddress and ourAddress give them.
  ASSERT_EQ(status::kOk, Import(PacketBytes(HeaderFields{}, {m}), false, ok));
  ASSERT_EQ(1u, handler.received.size());
  EXPECT_EQ(3, handler.received[0].header.origZone);
  EXPECT_EQ(4, handler.received[0].header.destZone);
  EXPECT_EQ(3, handler.received[0].message.origZone);
  EXPECT_EQ(4, handler.received[0].message.destZone);
  EXPECT_TRUE(Logged("Import arcmail from 3:201/300"));

  // A type 2+ header keeps its own.
  HeaderFields h = TypeTwoPlus();
  // Zone 3 still fits the sender's altAddress. Zone 6 belongs to no other source, so it can only
  // have been kept from the header.
  h.origZone = 3;
  h.destZone = 6;
  handler.received.clear();
  ASSERT_EQ(status::kOk, Import(PacketBytes(h, {m}), false, ok));
  ASSERT_EQ(1u, handler.received.size());
  EXPECT_EQ(3, handler.received[0].message.origZone);
  EXPECT_EQ(6, handler.received[0].message.destZone);

  // No sender and no zones: our main zone.
  nodes.clear();
  handler.received.clear();
  ASSERT_EQ(status::kOk, Import(PacketBytes(HeaderFields{}, {m}), false, ok));
  ASSERT_EQ(1u, handler.received.size());
  EXPECT_EQ(nullptr, handler.received[0].sender);
  // Here the packet header keeps its 0 and only the messages get our main zone, whereas zones
  // taken from a sender are written into the header as well.
  EXPECT_EQ(0, handler.received[0].header.origZone);
  EXPECT_EQ(5, handler.received[0].message.origZone);
  EXPECT_EQ(5, handler.received[0].message.destZone);

  // Each message starts from the packet's zones again, whatever INTL said before.
  MessageFields intl;
  // INTL names the destination first, so 7 is the destination zone and 8 the origin zone.
  intl.text = "\x01INTL 7:1/2 8:3/4\rHi\r";
  handler.received.clear();
  ASSERT_EQ(status::kOk, Import(PacketBytes(HeaderFields{}, {intl, m}), false, ok));
  ASSERT_EQ(2u, handler.received.size());
  EXPECT_EQ(8, handler.received[0].message.origZone);
  EXPECT_EQ(7, handler.received[0].message.destZone);
  EXPECT_EQ(5, handler.received[1].message.origZone);
  EXPECT_EQ(5, handler.received[1].message.destZone);
}

// The first text has 100 letters: 44 are kept, and CR LF is added on top of that limit. The rest
// must be read and dropped up to the text's NUL, or the next message would be looked for inside
// it. Cutting is no fault, so `ok` stays true.
TEST_F(PacketImportTest, TooLongTextIsCutAndTheNextMessageFound) {
  config.maxMessageSize = 300;  // text limit 44
  MessageFields longOne;
  longOne.text = std::string(100, 'L') + "\r";
  MessageFields next;
  next.subject = "Next";
  next.text = "Short\r";
  bool ok = false;
  ASSERT_EQ(status::kOk, Import(PacketBytes(HeaderFields{}, {longOne, next}), false, ok));
  EXPECT_TRUE(ok);
  ASSERT_EQ(2u, handler.received.size());
  EXPECT_EQ(std::string(44, 'L') + "\r\n", handler.received[0].text);
  EXPECT_EQ("Next", handler.received[1].message.subject);
  EXPECT_EQ("Short\r\n", handler.received[1].text);
  EXPECT_NE(std::string::npos, screen.str().find("Message is to long\n"));
  EXPECT_TRUE(Logged("Message is to long"));
}

TEST_F(PacketImportTest, EndsOfPackets) {
  struct Case {
    const char* what;
    std::string bytes;
    ErrorCode want;
    std::size_t messages;
    const char* shown;  // the fault on the screen, "" for none
  };
  const std::string header = HeaderBytes(HeaderFields{});
  // The message bytes begin with their own mark, so header and message together already form a
  // packet that lacks only the end mark.
  const std::string message = MessageBytes(MessageFields{});
  // A missing end mark is forgiven when the file ends exactly behind the header or a message. One
  // stray byte is forgiven behind the header but is a fault behind a message. Marks are stored low
  // byte first, so the bytes 00h 02h are read as 0200h and not as a message mark. The strings with
  // a NUL in them need their explicit length.
  const Case cases[] = {
      {"end mark", header + message + testing::kEndMark, status::kOk, 1, ""},
      {"ends behind a message", header + message, status::kOk, 1, ""},
      {"ends behind the header", header, status::kOk, 0, ""},
      {"one byte behind the header", header + std::string(1, '\2'), status::kOk, 0, ""},
      {"end mark right behind the header", header + testing::kEndMark, status::kOk, 0, ""},
      {"a wrong final mark", header + message + std::string("\x03\x00", 2),
       packet_status::kMissingEnd, 1, "Missing end of packet"},
      {"mark 0200h", header + message + std::string("\x00\x02", 2), packet_status::kMissingEnd,
       1, "Missing end of packet"},
      {"a wrong first mark", header + std::string("\x01\x00", 2) + message,
       packet_status::kMissingEnd, 0, "Missing end of packet"},
      {"half a mark behind a message", header + message + std::string(1, '\2'),
       packet_status::kCantReadMessage, 1, "Can't read a message"},
      {"a message cut in its fixed part", header + message.substr(0, 8),
       packet_status::kCantReadMessage, 0, "Can't read a message"},
      // A bundle unpacked onto a full disk leaves packets cut anywhere: the
      // messages before the cut are taken, the cut one is not.
      {"cut inside the text of the second message",
       header + message + message.substr(0, message.size() - 3),
       packet_status::kCantReadMessage, 1, "Can't read a message"},
      {"cut right before the text's NUL", header + message + message.substr(0, message.size() - 1),
       packet_status::kCantReadMessage, 1, "Can't read a message"},
      {"cut inside the names of the second message", header + message + message.substr(0, 20),
       packet_status::kCantReadMessage, 1, "Can't read a message"},
      {"a short header", header.substr(0, 57), packet_status::kCantReadHeader, 0,
       " -> Can't read the packetheader"},
  };
  for (const Case& c : cases) {
    handler.received.clear();
    screen.str("");
    bool ok = c.want != status::kOk;
    EXPECT_EQ(c.want, Import(c.bytes, false, ok)) << c.what;
    EXPECT_EQ(c.want == status::kOk, ok) << c.what;
    // Messages read before the fault have already reached the handler and are not taken back.
    EXPECT_EQ(c.messages, handler.received.size()) << c.what;
    if (*c.shown != '\0') {
      EXPECT_NE(std::string::npos, screen.str().find(std::string(c.shown) + "\n")) << c.what;
    }
  }
  // Faults inside the packet name the file in the log; the header fault does not.
  EXPECT_TRUE(Logged("Missing end of packet (TEST.PKT)"));
  EXPECT_TRUE(Logged("Can't read a message (TEST.PKT)"));
  EXPECT_TRUE(Logged("Can't read the packetheader"));
}

// A read that fails is not the same as a file that ends. A file ending behind the header is
// accepted in EndsOfPackets, but a read error at that same place is a fault with its own status.
TEST_F(PacketImportTest, ReadFaultsOfTheMarks) {
  const std::string header = HeaderBytes(HeaderFields{});
  const std::string message = MessageBytes(MessageFields{});
  host.memoryPath = inbound + "MEM.PKT";
  host.memoryBytes = header + message + testing::kEndMark;
  struct Case {
    const char* what;
    std::uint64_t failFrom;
    ErrorCode want;
    std::size_t messages;
  };
  // The failure begins exactly at the given offset, so the header is still read in both cases. In
  // the second one even the message's own bytes are readable, and yet it is not handed on.
  const Case cases[] = {
      {"the first mark", header.size(), packet_status::kNoFirstMark, 0},
      // The text is read in chunks that reach over the end of the message:
      // a bad place right behind it is met while the message is read.
      {"the mark behind a message", header.size() + message.size(),
       packet_status::kCantReadMessage, 0},
  };
  for (const Case& c : cases) {
    // Must be set before ImportPacket opens the file, since openFile copies it.
    host.failReadsFrom = c.failFrom;
    handler.received.clear();
    bool ok = true;
    EXPECT_EQ(c.want, ImportPacket(run, host.memoryPath, false, ok)) << c.what;
    EXPECT_FALSE(ok) << c.what;
    EXPECT_EQ(c.messages, handler.received.size()) << c.what;
  }
  EXPECT_TRUE(Logged("Can't find the first packetmark (MEM.PKT)"));
  EXPECT_TRUE(Logged("Can't read a message (MEM.PKT)"));
}

TEST_F(PacketImportTest, PacketThatCannotBeOpened) {
  bool ok = true;
  EXPECT_EQ(packet_status::kCantOpen, ImportPacket(run, inbound + "NONE.PKT", false, ok));
  EXPECT_FALSE(ok);
  // No date or sender is printed: without a header, the fault follows directly behind the name.
  EXPECT_EQ("\nImporting NONE.PKT -> Can't open the packet\n", screen.str());
}

// The handler records the message that it then fails on, so one is received and the second is
// never offered. Its status must come back unchanged, because the directory scan tells packet
// faults from other failures by it.
TEST_F(PacketImportTest, HandlerFailureEndsThePacket) {
  handler.failOn = 1;
  handler.failure = status::kBaseFull;
  bool ok = true;
  EXPECT_EQ(status::kBaseFull,
            Import(PacketBytes(HeaderFields{}, {MessageFields{}, MessageFields{}}), false, ok));
  EXPECT_FALSE(ok);
  EXPECT_EQ(1u, handler.received.size());
  // The counters of what was handled are still logged.
  EXPECT_TRUE(Logged("1 netmails imported"));
}

// Finds the exact limit: a largest block of 1024 bytes more than the message size is refused, one
// byte more is enough. The refusal comes before any message is handed on.
TEST_F(PacketImportTest, TextBufferNeedsMemory) {
  const std::string bytes = PacketBytes(HeaderFields{}, {MessageFields{}});
  host.memoryLargestBlock = config.maxMessageSize + 1024;
  bool ok = true;
  EXPECT_EQ(status::kNotEnoughMemory, Import(bytes, false, ok));
  EXPECT_FALSE(ok);
  EXPECT_TRUE(handler.received.empty());
  host.memoryLargestBlock = config.maxMessageSize + 1025;
  EXPECT_EQ(status::kOk, Import(bytes, false, ok));
  EXPECT_TRUE(ok);
}

// ---- the directory scan ----

class PacketDirectoryTest : public PacketImportTest {
 protected:
  // One file for each outcome: A is good, B has the wrong password, C ends inside its header, D is
  // good with a small-letter extension, and E is no packet and must be left alone. The base
  // constructor has already made the directory.
  PacketDirectoryTest() {
    nodes.push_back(Link({2, 201, 300, 0}, "SECRET"));
    HeaderFields good = TypeTwoPlus();
    good.origZone = 2;
    good.password = "SECRET";
    HeaderFields wrong = good;
    wrong.password = "WRONG";
    goodPacket = PacketBytes(good, {MessageFields{}});
    Write("A.PKT", goodPacket);
    refusedPacket = PacketBytes(wrong, {MessageFields{}});
    Write("B.PKT", refusedPacket);
    Write("C.PKT", HeaderBytes(good).substr(0, 20));  // a packet fault
    Write("D.pkt", goodPacket);
    Write("E.TXT", "not a packet");
  }

  std::vector<std::string> Files() {
    std::vector<std::string> names;
    for (const FileInfo& f : host.findFiles(inbound, "*")) names.push_back(f.name);
    return names;
  }

  // Kept so that a test can prove that a renamed file holds the packet's bytes and not those of an
  // older file.
  std::string goodPacket;
  std::string refusedPacket;
};

// The count covers all four packets, also the refused and the broken one, and neither of these
// ends the scan or changes its status. A and D are erased, B and C only renamed.
TEST_F(PacketDirectoryTest, ProcessedPacketsAreErased) {
  std::uint16_t count = 0;
  EXPECT_EQ(status::kOk, ImportPacketDirectory(run, inbound, true, count));
  EXPECT_EQ(4, count);
  EXPECT_EQ((std::vector<std::string>{"B.BAD", "C.ERR", "E.TXT"}), Files());
  EXPECT_EQ(2u, handler.received.size());
  EXPECT_EQ(1, counters.securityViolations);
}

TEST_F(PacketDirectoryTest, PacketCutInsideAMessageIsKeptAsErr) {
  HeaderFields good = TypeTwoPlus();
  good.origZone = 2;
  good.password = "SECRET";
  MessageFields second;
  second.text = "The second message\r";
  const std::string whole = PacketBytes(good, {MessageFields{}, second});
  // The file ends inside the second message's text.
  const std::string cut = whole.substr(0, whole.find("The second") + 7);
  Write("F.PKT", cut);
  std::uint16_t count = 0;
  EXPECT_EQ(status::kOk, ImportPacketDirectory(run, inbound, true, count));
  EXPECT_EQ((std::vector<std::string>{"B.BAD", "C.ERR", "E.TXT", "F.ERR"}), Files());
  // Nothing of it is lost: the bytes stay for the sysop.
  EXPECT_EQ(cut, dir.readFile("IN/F.ERR"));
  // A, D and the first message of F; not the cut one.
  ASSERT_EQ(3u, handler.received.size());
  for (const auto& got : handler.received) {
    EXPECT_EQ(std::string::npos, got.text.find("The sec")) << got.packetName;
  }
  EXPECT_TRUE(Logged("Can't read a message (F.PKT)"));
}

TEST_F(PacketDirectoryTest, KeptPacketsGetATilde) {
  config.deleteProcessedFiles = false;
  Write("A.~KT", "an older packet");
  Write("B.BAD", "an older refused packet");
  Write("C.ERR", "an older broken packet");
  std::uint16_t count = 0;
  EXPECT_EQ(status::kOk, ImportPacketDirectory(run, inbound, true, count));
  EXPECT_EQ(4, count);
  EXPECT_EQ((std::vector<std::string>{"A.~KT", "B.BAD", "C.ERR", "D.~kt", "E.TXT"}), Files());
  EXPECT_EQ(goodPacket, dir.readFile("IN/A.~KT"));
  EXPECT_EQ(refusedPacket, dir.readFile("IN/B.BAD"));
  EXPECT_EQ(20u, dir.readFile("IN/C.ERR").size());
}

// Without the check, B is imported in spite of its wrong password, which makes three messages from
// A, B and D. C is still a packet fault, as that does not depend on passwords.
TEST_F(PacketDirectoryTest, InboundPacketsAreNotCheckedForPasswords) {
  std::uint16_t count = 0;
  EXPECT_EQ(status::kOk, ImportPacketDirectory(run, inbound, false, count));
  EXPECT_EQ((std::vector<std::string>{"C.ERR", "E.TXT"}), Files());
  EXPECT_EQ(3u, handler.received.size());
  EXPECT_EQ(0, counters.securityViolations);
}

// A full disk or a lack of memory is not the packet's fault, so the scan stops at A and no file is
// erased or renamed; all of them are there for the next run.
TEST_F(PacketDirectoryTest, OtherFailuresStopTheScan) {
  handler.failOn = 1;
  handler.failure = status::kNoRoomOnDisk;
  std::uint16_t count = 10;
  EXPECT_EQ(status::kNoRoomOnDisk, ImportPacketDirectory(run, inbound, false, count));
  // The scan adds to the caller's count instead of starting it at 0, and the packet that failed is
  // counted: 10 becomes 11.
  EXPECT_EQ(11, count);
  EXPECT_EQ((std::vector<std::string>{"A.PKT", "B.PKT", "C.PKT", "D.pkt", "E.TXT"}), Files());

  handler.failOn = 0;
  host.memoryLargestBlock = 100;
  count = 0;
  EXPECT_EQ(status::kNotEnoughMemory, ImportPacketDirectory(run, inbound, false, count));
  EXPECT_EQ(1, count);
  EXPECT_EQ((std::vector<std::string>{"A.PKT", "B.PKT", "C.PKT", "D.pkt", "E.TXT"}), Files());
}

// The scan must add the missing separator itself; otherwise directory and file name would run
// together, as in "INA.PKT".
TEST_F(PacketDirectoryTest, DirectoryWithoutSeparator) {
  std::string withoutSlash = inbound;
  withoutSlash.pop_back();
  std::uint16_t count = 0;
  EXPECT_EQ(status::kOk, ImportPacketDirectory(run, withoutSlash, true, count));
  EXPECT_EQ(4, count);
  EXPECT_EQ((std::vector<std::string>{"B.BAD", "C.ERR", "E.TXT"}), Files());
}

}  // namespace
}  // namespace vmr
