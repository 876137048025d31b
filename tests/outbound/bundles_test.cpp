// bundleNode and bundleLeftovers with archivers that run nothing: the
// FakeHost records the command lines and answers with the exit code the
// test sets, and an announcer records what the mailer would be told.
#include "outbound/bundles.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "host/fake_host.h"
#include "import/packet_header.h"
#include "outbound/bundle_names.h"
#include "support/scratch_dir.h"

namespace vmr {
namespace {

using testing::ScratchDir;

// One call to the announcer, kept in order so that tests can compare both the number of calls and
// their arguments.
struct Announced {
  std::string how;  // "flow" or "attach"
  std::string file;
  MailStatus flavour;
  SendAction action;
};

// Stands in for the mailer's side. The tests set `result`, `busy` and `inCall` to steer the
// answers, and read `calls`, `taken` and `released` afterwards.
class RecordingAnnouncer : public BundleAnnouncer {
 public:
  ErrorCode addFlowEntry(const std::string& file, const NodeLink&, MailStatus flavour,
                         SendAction action) override {
    // The call is recorded before the result is returned, so an announcement that is made to fail
    // still shows up in `calls`.
    calls.push_back({"flow", file, flavour, action});
    return result;
  }
  ErrorCode attachForFrontDoor(const std::string& file, const NodeLink&, MailStatus flavour,
                               SendAction action) override {
    calls.push_back({"attach", file, flavour, action});
    return result;
  }
  bool mailerInCall() override { return inCall; }
  bool takeSystem(const NodeLink&) override {
    // Counts attempts, including refused ones. A refused attempt must have no matching release,
    // which is why the two counters are kept apart.
    ++taken;
    return !busy;
  }
  void releaseSystem(const NodeLink&) override { ++released; }

  std::vector<Announced> calls;
  bool busy = false;
  int taken = 0;
  int released = 0;
  ErrorCode result = status::kOk;
  bool inCall = false;
};

// Builds the smallest complete packet: a header without messages, closed by two zero bytes, 60
// bytes in all. Just one of the netmail and echomail flags is set, and that flag decides how
// bundleLeftovers treats the packet.
std::string Packet(bool echo, std::uint16_t destNet, std::uint16_t destNode) {
  PacketHeader h;
  h.origNet = 250;
  h.origNode = 100;
  h.destNet = destNet;
  h.destNode = destNode;
  h.qOrigZone = h.origZone = 2;
  // The destination zone is stored in two places. A test that wants another zone has to change
  // both, as LeftoverGoesToTheSystemOfItsZone does.
  h.qDestZone = h.destZone = 2;
  h.productCode = 140;
  h.capabilityWord = h.capabilityValidation = 1;
  h.netmailFlag = echo ? 0 : 1;
  h.echomailFlag = echo ? 1 : 0;
  std::vector<std::uint8_t> bytes(kPacketHeaderSize);
  EncodePacketHeader(h, bytes);
  return std::string(bytes.begin(), bytes.end()) + std::string(2, '\0');
}

// A complete outbound set-up with one linked system, 2:250/106, seen from 2:250/100. `host` must
// be declared before `log`, because members are initialised in declaration order and the log
// writer is built from the host.
struct Fixture {
  ScratchDir dir;
  FakeHost host;
  ProcessorConfig config;
  NodeList nodes;
  std::ostringstream screen;
  LogWriter log{host};
  RecordingAnnouncer announcer;
  std::uint16_t resultBits = 0;
  std::string base;

  Fixture() {
    SetDefaults(host, config);
    config.outboundDir = dir.makeDir("out");
    config.outPacketDir = dir.makeDir("pkt");
    // Net/node names make the base predictable: 250 - 250 = 0 and 100 - 106 = -6 give 0000FFFA.
    config.netNodeBundleNames = true;
    config.mainAddress = {2, 250, 100, 0};
    config.archiver(cfg::kSlotPkzip).packCommand = "zip -jqX %1 %2";
    host.clock.year = 2000;
    host.clock.day = 3;  // Monday
    host.clock.dayOfWeek = 1;
    NodeLink link;
    link.address = link.altAddress = {2, 250, 106, 0};
    link.ourAddress = {2, 250, 100, 0};
    link.echoArcCode = ArchiverCode::kPkzip;
    // Arcmail and netmail get different flavours on purpose, so that an announcement shows which
    // of the two settings was used.
    link.arcmailStatus = MailStatus::kHold;
    link.netmailStatus = MailStatus::kCrash;
    nodes.push_back(std::move(link));
    // Worked out once from the addresses set above. A test that changes the node's address
    // afterwards can no longer use `base` for that node.
    base = BundleBaseName(nodes[0].ourAddress, nodes[0].address, true);
    log.Open(dir.path("VELMOR.LOG"), "Velmor");
    // The archiver "zip -jqX BUNDLE PACKET" stands in as one that adds the
    // packet's bytes to the bundle and ends with 0.
    host.programHandler = [](const std::string& line) {
      std::istringstream words(line);
      std::string program, option, bundle, packet;
      // The line is split at blanks, so the scratch paths must not contain any.
      words >> program >> option >> bundle >> packet;
      testing::WriteWholeFile(bundle,
                              testing::ReadWholeFile(bundle) + testing::ReadWholeFile(packet));
      return ProgramResult{};
    };
  }
  // The run refers to the fixture's members instead of owning them, so the fixture has to outlive
  // any Bundler made from it.
  BundleRun run(bool networkMode = false) {
    BundleRun r{host, config, nodes, screen, &log};
    r.announcer = &announcer;
    r.resultBits = &resultBits;
    r.networkMode = networkMode;
    return r;
  }
  // Puts a packet on disk and sets the node's fields as if the packet had just been written for
  // it. File and fields must agree, since bundleNode starts from the node while bundleLeftovers
  // finds packets in the directory.
  std::string givePacket(const std::string& name, bool echo) {
    dir.writeFile("pkt/" + name, Packet(echo, 250, 106));
    nodes[0].packetName = config.outPacketDir + name;
    nodes[0].packetExists = true;
    nodes[0].isEchoPacket = echo;
    return nodes[0].packetName;
  }
  std::string logText() {
    // Flushed first, so that lines still held by the writer are in the file when it is read back.
    log.Flush();
    return dir.readFile("VELMOR.LOG");
  }
};

// A link without an archiver (on either of the two ways a slot can mean
// none) gets its packet as it is, moved into the outbound and announced
// the way its mailer takes a plain packet; a name that waits there
// already is never taken.
TEST(Bundles, WithoutArchiverThePacketIsMovedAndAnnouncedForEachMailer) {
  struct Case {
    const char* name;
    std::uint8_t mailer;
    bool emptySlot;        // the link's slot has no pack command
    const char* waiting;   // a file already in the outbound, or ""
    const char* arrives;   // the packet's name in the outbound
    const char* how;       // the announcement, "" for none
  };
  const Case cases[] = {
      {"binkd", kMailerBinkley, false, "", "0A1B2C3D.PKT", "flow"},
      {"binkd, slot without a command", kMailerBinkley, true, "", "0A1B2C3D.PKT", "flow"},
      {"binkd, the name waits already", kMailerBinkley, false, "0a1b2c3d.pkt", "0A1B2C3E.PKT",
       "flow"},
      {"FrontDoor", kMailerFrontDoor, false, "", "0A1B2C3D.PKT", "attach"},
      {"D'Bridge", kMailerDBridge, false, "", "H-00206Y.02Y", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    f.config.mailerKind = c.mailer;
    if (c.emptySlot) {
      f.config.archiver(cfg::kSlotPkzip).packCommand.clear();
    } else {
      f.nodes[0].echoArcCode = ArchiverCode::kNoArc;
    }
    if (*c.waiting != '\0') f.dir.writeFile(std::string("out/") + c.waiting, "waits");
    f.givePacket("0A1B2C3D.PKT", true);
    f.nodes[0].messageCount = 3;
    f.nodes[0].packetMessages = 3;
    Bundler(f.run()).bundleNode(f.nodes[0]);
    EXPECT_EQ(f.dir.readFile(std::string("out/") + c.arrives), Packet(true, 250, 106));
    EXPECT_FALSE(f.dir.exists("pkt/0A1B2C3D.PKT"));
    if (*c.waiting != '\0') {
      EXPECT_EQ(f.dir.readFile(std::string("out/") + c.waiting), "waits");
    }
    EXPECT_TRUE(f.host.findFiles(f.config.outboundDir, "*.QQQ").empty());
    EXPECT_NE(f.screen.str().find("Plain packet for 2:250/106"), std::string::npos);
    EXPECT_TRUE(f.host.commandsRun.empty());
    if (*c.how == '\0') {
      EXPECT_TRUE(f.announcer.calls.empty());
    } else {
      ASSERT_EQ(f.announcer.calls.size(), 1u);
      EXPECT_EQ(f.announcer.calls[0].how, c.how);
      EXPECT_EQ(f.announcer.calls[0].file, f.config.outboundDir + c.arrives);
      EXPECT_EQ(f.announcer.calls[0].flavour, MailStatus::kHold);
      EXPECT_EQ(f.announcer.calls[0].action, SendAction::kDelete);  // "^" / KFS
    }
    EXPECT_EQ(f.nodes[0].messageCount, 3);  // announced: sent
    EXPECT_FALSE(f.nodes[0].packetExists);
  }
}

// A plain packet the mailer cannot be told of goes back where the next
// run's bundling finds it, and its messages do not count as sent.
TEST(Bundles, PlainPacketThatCannotBeAnnouncedStaysForALaterRun) {
  Fixture f;
  f.nodes[0].echoArcCode = ArchiverCode::kNoArc;
  f.announcer.result = 161;
  f.givePacket("0A1B2C3D.PKT", true);
  f.nodes[0].messageCount = 5;
  f.nodes[0].packetMessages = 3;
  Bundler(f.run()).bundleNode(f.nodes[0]);
  EXPECT_EQ(f.dir.readFile("pkt/0A1B2C3D.PKT"), Packet(true, 250, 106));
  EXPECT_TRUE(f.host.findFiles(f.config.outboundDir, "*.PKT").empty());
  EXPECT_EQ(f.nodes[0].messageCount, 2);
  EXPECT_NE(f.logText().find("Can't create file attache for " + f.config.outboundDir +
                             "0A1B2C3D.PKT to 2:250/106"),
            std::string::npos);

  // D'Bridge: a file of the system's name that waits keeps the packet back.
  Fixture d;
  d.config.mailerKind = kMailerDBridge;
  d.nodes[0].echoArcCode = ArchiverCode::kNoArc;
  d.dir.writeFile("out/H-00206Y.02Y", "waits");
  d.givePacket("0A1B2C3D.PKT", true);
  Bundler(d.run()).bundleNode(d.nodes[0]);
  EXPECT_EQ(d.dir.readFile("out/H-00206Y.02Y"), "waits");
  EXPECT_EQ(d.dir.readFile("pkt/0A1B2C3D.PKT"), Packet(true, 250, 106));
}

TEST(Bundles, AppendsToMo0AfterDeletingEmptyMo3) {
  Fixture f;
  // Appending makes the scan's candidate the target. MO3 is empty and gets deleted, which leaves
  // MO0 with its 200 bytes as the highest bundle, although the next new number would be 4.
  f.nodes[0].appendArcmail = true;
  f.dir.writeFile("out/" + f.base + ".MO0", std::string(200, 'z'));
  f.dir.writeFile("out/" + f.base + ".MO3", "");
  const std::string packet = f.givePacket("0A1B2C3D.PKT", true);
  Bundler(f.run()).bundleNode(f.nodes[0]);
  ASSERT_EQ(f.host.commandsRun.size(), 1u);
  // %1 becomes the bundle and %2 the packet, both with their full paths.
  EXPECT_EQ(f.host.commandsRun[0],
            "zip -jqX " + f.config.outboundDir + f.base + ".MO0 " + packet);
  EXPECT_FALSE(f.dir.exists("out/" + f.base + ".MO3"));
  EXPECT_NE(f.screen.str().find("Updating arcmail-packet for 2:250/106"), std::string::npos);
  // No mailer kind is set here, so the default applies. With Binkley an appended bundle would be
  // announced again, as ChoiceOfBundleTable shows.
  EXPECT_TRUE(f.announcer.calls.empty());  // the waiting bundle is announced already
  EXPECT_FALSE(f.dir.exists("pkt/0A1B2C3D.PKT"));
}

// Covers when a packet joins the waiting MO2 and when it gets a new MO3. Joining needs either
// appendArcmail with room below the size limit, or a bundle chosen earlier in this run. In both
// cases the mailer must not be using the bundle: for Binkley the busy flag tells, for FrontDoor a
// call in network mode.
TEST(Bundles, ChoiceOfBundleTable) {
  struct Case {
    const char* what;
    bool append;
    std::uint16_t maxKB;
    bool networkMode;
    bool inCall;
    std::uint8_t mailer;
    const char* expectedExt;
    bool announced;
    bool busy = false;  // binkd holds the system's busy flag
    bool chosenEarlier = false;  // an earlier packet of this run went into MO2
  };
  // A waiting MO2 bundle of 600 bytes; the packet is 60 bytes. A waiting
  // bundle appended to is announced to binkd again (a killed run may have
  // made it without announcing it); the flow file takes no line twice.
  const Case cases[] = {
      {"no appending: a new bundle", false, 0, false, false, kMailerBinkley, "MO3", true},
      {"appending", true, 0, false, false, kMailerBinkley, "MO2", true},
      {"size limit reached", true, 1, false, false, kMailerBinkley, "MO3", true},
      {"size limit not reached", true, 2, false, false, kMailerBinkley, "MO2", true},
      {"FrontDoor in a call, network mode", true, 0, true, true, kMailerFrontDoor, "MO3", true},
      {"FrontDoor in a call, single mode", true, 0, false, true, kMailerFrontDoor, "MO2", false},
      {"binkd holds the busy flag: a new bundle", true, 0, false, false, kMailerBinkley, "MO3",
       true, true},
      {"a busy flag means nothing to FrontDoor", true, 0, false, false, kMailerFrontDoor, "MO2",
       false, true},
      {"the bundle of this run, system free", false, 0, false, false, kMailerBinkley, "MO2",
       false, false, true},
      {"the bundle of this run while binkd sends it", false, 0, false, false, kMailerBinkley,
       "MO3", true, true, true},
      {"the bundle of this run while FrontDoor is in a call", false, 0, true, true,
       kMailerFrontDoor, "MO3", true, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Fixture f;
    f.config.mailerKind = c.mailer;
    f.nodes[0].appendArcmail = c.append;
    f.nodes[0].maxBundleKB = c.maxKB;
    f.announcer.inCall = c.inCall;
    f.announcer.busy = c.busy;
    // With the 60-byte packet the bundle would reach 1060 bytes, which is over a limit of 1 KB and
    // within one of 2 KB.
    const std::string waiting(1000, 'z');
    f.dir.writeFile("out/" + f.base + ".MO2", waiting);
    // A bundle name left in the node marks the bundle as one of this run. It is used again even
    // with appending off, and without a second announcement, unless the mailer is busy with it.
    if (c.chosenEarlier) f.nodes[0].bundleName = f.config.outboundDir + f.base + ".MO2";
    f.givePacket("0A1B2C3D.PKT", true);
    Bundler(f.run(c.networkMode)).bundleNode(f.nodes[0]);
    EXPECT_EQ(f.nodes[0].bundleName, f.config.outboundDir + f.base + "." + c.expectedExt);
    // The bytes on disk: the packet went into the chosen bundle only.
    const bool appended = std::string(c.expectedExt) == "MO2";
    // Tells appending from replacing: MO2 has to end with 1060 bytes when it is chosen and keep
    // its 1000 when MO3 is.
    EXPECT_EQ(f.dir.readFile("out/" + f.base + ".MO2").size(),
              waiting.size() + (appended ? Packet(true, 250, 106).size() : 0));
    EXPECT_FALSE(f.dir.exists("pkt/0A1B2C3D.PKT"));
    EXPECT_EQ(f.announcer.calls.size(), c.announced ? 1u : 0u);
    // The flag is asked for and given back around every Binkley bundle.
    const bool binkley = c.mailer == kMailerBinkley;
    EXPECT_EQ(f.announcer.taken, binkley ? 1 : 0);
    // A refused flag belongs to someone else, so giving it back would release the other program's
    // hold on the system.
    EXPECT_EQ(f.announcer.released, binkley && !c.busy ? 1 : 0);
    if (c.announced) {
      EXPECT_EQ(f.announcer.calls[0].how, c.mailer == kMailerBinkley ? "flow" : "attach");
      EXPECT_EQ(f.announcer.calls[0].file, f.nodes[0].bundleName);
      // Hold is the node's arcmailStatus; its netmailStatus, Crash, must not show up for an
      // echomail bundle.
      EXPECT_EQ(f.announcer.calls[0].flavour, MailStatus::kHold);
      EXPECT_EQ(f.announcer.calls[0].action, SendAction::kTruncate);
      // FrontDoor has to be told through the result bits that there is mail for it. For Binkley
      // the flow entry is enough and the bits stay 0.
      EXPECT_EQ(f.resultBits, c.mailer == kMailerFrontDoor ? result::kMailForMailer : 0);
    }
  }
}

// Every line the processor logs carries the marker "-", failures too.
bool EveryLineHasTheProcessorsMarker(const std::string& log) {
  std::istringstream lines(log);
  std::string line;
  int logged = 0;
  while (std::getline(lines, line)) {
    // Separators start with "--" and would fail the marker test below, so they have to be skipped
    // first.
    if (line.empty() || line.starts_with("----------  ")) continue;  // separators
    if (!line.starts_with("- ")) return false;
    ++logged;
  }
  // A log without any processor line counts as a failure; otherwise an empty log would pass.
  return logged > 0;
}

TEST(Bundles, ArchiverFailureIsLoggedAndPacketKept) {
  struct Case {
    ProgramResult result;
    const char* logged;
  };
  const Case cases[] = {
      // The command as it was run, not its template.
      {{0, 7, false}, "Error during arc mail for 2:250/106; zip -jqX @OUT@ @PKT@ Exitcode 7"},
      {{dos::kFileNotFound, 0, false}, "Error during arc mail for 2:250/106; DOS: File not found"},
      {{dos::kNotEnoughMemory, 0, false},
       "Error during arc mail for 2:250/106; DOS: Insufficient memory"},
  };
  for (const Case& c : cases) {
    Fixture f;
    f.givePacket("0A1B2C3D.PKT", true);
    std::string ran;
    f.host.programHandler = [&](const std::string& line) {
      ran = line;
      return c.result;
    };
    Bundler bundler(f.run());
    bundler.bundleNode(f.nodes[0]);
    std::string logged = c.logged;
    if (const std::size_t at = logged.find("zip -jqX @OUT@ @PKT@"); at != std::string::npos) {
      ASSERT_NE(ran.find("0A1B2C3D.PKT"), std::string::npos) << ran;
      logged.replace(at, 20, ran);
    }
    EXPECT_NE(f.logText().find(logged), std::string::npos) << f.logText();
    EXPECT_EQ(f.logText().find("%1"), std::string::npos) << f.logText();
    EXPECT_TRUE(EveryLineHasTheProcessorsMarker(f.logText())) << f.logText();
    EXPECT_TRUE(f.dir.exists("pkt/0A1B2C3D.PKT"));
    EXPECT_TRUE(f.announcer.calls.empty());
    EXPECT_FALSE(f.nodes[0].packetExists);
    EXPECT_TRUE(f.nodes[0].packetName.empty());
  }
}

TEST(Bundles, ArchiverThatWritesNothingOrLeavesAPartOfANewBundle) {
  struct Case {
    const char* what;
    bool appendToWaiting;  // a non-empty MO1 waits and appendArcmail is on
    int exitCode;
    const char* written;   // what the archiver puts into the bundle
    const char* logged;
  };
  const Case cases[] = {
      {"exit 0, no bundle made", false, 0, "",
       "zip -jqX %1 %2 Exitcode 0, but wrote no bundle"},
      {"exit 0, waiting bundle did not grow", true, 0, "",
       "zip -jqX %1 %2 Exitcode 0, but wrote no bundle"},
      {"exit 0, an empty bundle made", false, 0, "\x01",
       "zip -jqX %1 %2 Exitcode 0, but wrote no bundle"},
      {"exit 2 after a part of a new bundle", false, 2, "PK\x03\x04partial",
       "zip -jqX %1 %2 Exitcode 2"},
      {"exit 2 while appending", true, 2, "junk", "zip -jqX %1 %2 Exitcode 2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Fixture f;
    f.config.mailerKind = kMailerBinkley;
    f.nodes[0].appendArcmail = c.appendToWaiting;
    const std::string waiting = "waiting bundle";
    if (c.appendToWaiting) f.dir.writeFile("out/" + f.base + ".MO1", waiting);
    const std::string written = std::string(c.written) == "\x01" ? "" : c.written;
    const bool touch = std::string(c.written) == "\x01";
    std::string ran;
    f.host.programHandler = [&](const std::string& line) {
      ran = line;
      std::istringstream words(line);
      std::string program, option, bundle;
      words >> program >> option >> bundle;
      if (!written.empty() || touch) {
        testing::WriteWholeFile(bundle, testing::ReadWholeFile(bundle) + written);
      }
      return ProgramResult{0, c.exitCode, false};
    };
    f.givePacket("0A1B2C3D.PKT", true);
    Bundler(f.run()).bundleNode(f.nodes[0]);
    // Logged as it was run: the template's %1 and %2 filled in.
    std::string logged = c.logged;
    logged.replace(0, std::string("zip -jqX %1 %2").size(), ran);
    EXPECT_NE(f.logText().find("Error during arc mail for 2:250/106; " + logged),
              std::string::npos)
        << f.logText();
    EXPECT_EQ(f.dir.readFile("pkt/0A1B2C3D.PKT"), Packet(true, 250, 106));  // kept
    EXPECT_TRUE(f.announcer.calls.empty());
    if (c.appendToWaiting) {
      // A bundle that was there before is not removed.
      EXPECT_TRUE(f.dir.exists("out/" + f.base + ".MO1"));
    } else {
      // Nothing is left of the new bundle, and no later packet goes there.
      EXPECT_TRUE(f.host.findFiles(f.config.outboundDir, "*").empty());
      EXPECT_TRUE(f.nodes[0].bundleName.empty());
    }
  }
}

TEST(Bundles, PacketThatCouldNotBeFinishedIsNotBundledUntilItIsEnded) {
  Fixture f;
  f.config.mailerKind = kMailerBinkley;
  // Header, one whole message, and the start of a second one: what a run
  // leaves when the disk fills while it writes.
  std::string whole = Packet(true, 250, 106);
  // Takes off the two closing zero bytes, leaving the bare header, so that messages can follow.
  whole.resize(whole.size() - 2);
  // The length is given because the second byte is zero; without it the string would end after the
  // first byte.
  std::string message("\x02\x00", 2);
  message += std::string(12, '\x01') + "date" + '\0' + "All" + '\0' + "Joe" + '\0' + "Hi" + '\0' +
             "AREA:X\r\nbody\r" + '\0';
  f.givePacket("0A1B2C3D.PKT", true);
  // The second message breaks off inside the sender's name: 14 bytes in front, 5 for "date" and 4
  // for "All" with their zeros make 23, and "Jo" fills up to 25.
  f.dir.writeFile("pkt/0A1B2C3D.PKT", whole + message + message.substr(0, 25));
  // This mark makes bundleNode leave the packet alone. An archiver would pack the broken message
  // without noticing.
  f.nodes[0].packetFaulty = true;
  Bundler bundler(f.run());
  bundler.bundleNode(f.nodes[0]);
  EXPECT_TRUE(f.host.commandsRun.empty());
  EXPECT_TRUE(f.announcer.calls.empty());
  EXPECT_FALSE(f.nodes[0].packetExists);
  EXPECT_NE(f.logText().find("could not be finished; it is left for a later run"),
            std::string::npos);
  ASSERT_TRUE(f.dir.exists("pkt/0A1B2C3D.PKT"));

  // The next pass over the leftovers cuts the broken message off, ends the
  // packet and bundles it.
  bundler.bundleLeftovers();
  ASSERT_EQ(f.host.commandsRun.size(), 1u);
  EXPECT_EQ(f.dir.readFile("out/" + f.base + ".MO1"), whole + message + std::string(2, '\0'));
  EXPECT_FALSE(f.dir.exists("pkt/0A1B2C3D.PKT"));
  EXPECT_NE(f.logText().find("ended behind its last whole message"), std::string::npos);
}

// Net and node are the same in both systems, so a search that left out the zone would stop at the
// first one and send the mail to the wrong system.
TEST(Bundles, LeftoverGoesToTheSystemOfItsZone) {
  Fixture f;
  // 1:250/106 comes first in the node list; the packet is for 21:250/106.
  f.nodes[0].address = f.nodes[0].altAddress = {1, 250, 106, 0};
  NodeLink other;
  other.address = other.altAddress = {21, 250, 106, 0};
  other.ourAddress = {21, 250, 100, 0};
  other.echoArcCode = ArchiverCode::kPkzip;
  f.nodes.push_back(std::move(other));
  std::string packet = Packet(true, 250, 106);
  // Overwrites the low byte of each 16-bit zone field. The high bytes are 0 already, since the
  // zone was 2.
  packet[36] = packet[48] = 21;  // qDestZone, destZone
  f.dir.writeFile("pkt/00000001.PKT", packet);
  Bundler(f.run()).bundleLeftovers();
  ASSERT_EQ(f.host.commandsRun.size(), 1u);
  EXPECT_TRUE(f.nodes[0].bundleName.empty());
  EXPECT_FALSE(f.nodes[1].bundleName.empty());
  EXPECT_FALSE(f.dir.exists("pkt/00000001.PKT"));
}

// Five packets take five ways through bundleLeftovers: handed over, bundled, logged but kept for
// an unknown system, passed over because they are for ourselves, and passed over because the file
// is shorter than a header.
TEST(Bundles, LeftoversNetmailAndEchomail) {
  Fixture f;
  f.config.mailerKind = kMailerFrontDoor;
  // A netmail packet (38 = 1, 39 = 0) without a netmail archiver: handed
  // over as it is; an echomail packet (38 = 0, 39 = 1) is bundled.
  f.dir.writeFile("pkt/00000001.PKT", Packet(false, 250, 106));
  f.dir.writeFile("pkt/00000002.PKT", Packet(true, 250, 106));
  f.dir.writeFile("pkt/00000003.PKT", Packet(true, 250, 999));  // no such system
  f.dir.writeFile("pkt/00000004.PKT", Packet(true, 250, 100));  // ourselves
  f.dir.writeFile("pkt/00000005.PKT", "short");
  Bundler(f.run()).bundleLeftovers();
  const std::string log = f.logText();
  EXPECT_NE(log.find("Packing NetMail for 2:250/106"), std::string::npos);
  EXPECT_NE(log.find("Packing ArcMail for 2:250/106"), std::string::npos);
  EXPECT_NE(log.find("Packing ArcMail for 2:250/999"), std::string::npos);
  EXPECT_EQ(log.find("2:250/100"), std::string::npos);
  ASSERT_EQ(f.announcer.calls.size(), 2u);
  EXPECT_EQ(f.announcer.calls[0].file, f.config.outPacketDir + "00000001.PKT");
  EXPECT_EQ(f.announcer.calls[0].flavour, MailStatus::kCrash);
  // The netmail packet is itself the file to send, so it is announced from the packet directory
  // with Crash, the node's netmail flavour, and is to be deleted after sending. Bundles are
  // announced with truncation instead.
  EXPECT_EQ(f.announcer.calls[0].action, SendAction::kDelete);
  EXPECT_EQ(f.announcer.calls[1].file, f.config.outboundDir + f.base + ".MO1");
  EXPECT_EQ(f.announcer.calls[1].action, SendAction::kTruncate);
  EXPECT_TRUE(f.dir.exists("pkt/00000001.PKT"));   // the mailer sends it
  EXPECT_FALSE(f.dir.exists("pkt/00000002.PKT"));  // bundled
  EXPECT_TRUE(f.dir.exists("pkt/00000003.PKT"));
  EXPECT_TRUE(f.dir.exists("pkt/00000004.PKT"));
  EXPECT_TRUE(f.dir.exists("pkt/00000005.PKT"));
}

TEST(Bundles, FailedAttachIsReported) {
  Fixture f;
  f.config.mailerKind = kMailerBinkley;
  // Any value other than status::kOk would do here; it makes the announcement fail after the
  // archiver has already succeeded.
  f.announcer.result = 162;
  f.givePacket("0A1B2C3D.PKT", true);
  Bundler(f.run()).bundleNode(f.nodes[0]);
  EXPECT_NE(f.logText().find("Can't create file attache for " + f.config.outboundDir + f.base +
                             ".MO1 to 2:250/106"),
            std::string::npos);
  EXPECT_TRUE(EveryLineHasTheProcessorsMarker(f.logText())) << f.logText();
  // A bundle the mailer was not told of would never be sent: the packet
  // stays, byte for byte, for a later run, and the bundle made for it goes.
  EXPECT_EQ(f.dir.readFile("pkt/0A1B2C3D.PKT"), Packet(true, 250, 106));
  EXPECT_FALSE(f.dir.exists("out/" + f.base + ".MO1"));
  EXPECT_NE(f.logText().find("0A1B2C3D.PKT for 2:250/106 is left for a later run"),
            std::string::npos);
  // The next run, the mailer answering again, bundles and announces it.
  f.announcer.result = 0;
  // Without this the failed announcement of the first run would still be counted below.
  f.announcer.calls.clear();
  Bundler(f.run()).bundleLeftovers();
  EXPECT_FALSE(f.dir.exists("pkt/0A1B2C3D.PKT"));
  ASSERT_EQ(f.announcer.calls.size(), 1u);
  // MO1 again, not MO2: the bundle taken back left neither a file nor a used number behind.
  EXPECT_EQ(f.announcer.calls[0].file, f.config.outboundDir + f.base + ".MO1");
}

// The first character of the extension becomes "~", which keeps the name's length. "~O" is no day
// code, so a scan no longer takes the file for a bundle. A name without an extension comes back
// unchanged.
TEST(Bundles, UsedBundleNames) {
  EXPECT_EQ(UsedBundleName("in/0000FFFA.MO1"), "in/0000FFFA.~O1");
  EXPECT_EQ(UsedBundleName("0000FFFA.SUZ"), "0000FFFA.~UZ");
  EXPECT_EQ(UsedBundleName("in/AB"), "in/AB");
}

}  // namespace
}  // namespace vmr
