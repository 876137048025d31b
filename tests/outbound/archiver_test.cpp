// Bundles made and unpacked by the real archivers of the sample
// configuration (examples/VELMOR.CFG), and bundles from a hostile sender.
// A test whose programs are not installed is skipped with a message.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "core/config.h"
#include "core/log.h"
#include "host/fake_host.h"
#include "import/packet_header.h"
#include "outbound/bundle_names.h"
#include "outbound/bundles.h"
#include "support/scratch_dir.h"

namespace vmr {
namespace {

namespace fs = std::filesystem;
using testing::ScratchDir;

// Walks PATH in order, much as a shell would, but asks only for a regular file and not for the
// execute bit. Empty PATH elements are passed over. The error_code overload turns an unreadable or
// missing directory into "not here" instead of an exception.
bool ToolInstalled(const std::string& name) {
  const char* path = std::getenv("PATH");
  // getenv returns null when PATH is unset, and a stream cannot be built from a null pointer; the
  // empty string makes the loop end at once, so the tool counts as absent.
  std::stringstream dirs(path != nullptr ? path : "");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    std::error_code ec;
    if (!dir.empty() && fs::is_regular_file(fs::path(dir) / name, ec)) return true;
  }
  return false;
}

// Gives the first name not found, so that a skip message can tell which program to install. An
// empty result means that nothing is missing, and so does an empty list.
std::string MissingTool(const std::vector<std::string>& tools) {
  for (const std::string& t : tools) {
    if (!ToolInstalled(t)) return t;
  }
  return std::string();
}

// A FakeHost whose programs really run (the clock and the rest stay fake).
struct RealProgramsHost : FakeHost {
  RealProgramsHost() {
    // The qualified call bypasses virtual dispatch, so the line reaches the real implementation
    // instead of coming back through the fake. The lambda keeps `this`, so a copied host would
    // still run programs through the original object.
    programHandler = [this](const std::string& line) { return LinuxHost::runProgram(line); };
  }
};

// An echomail packet of ours from 2:250/100 to 2:250/106 with some body.
std::string PacketBytes(const std::string& body) {
  PacketHeader h;
  h.origNode = 100;
  h.destNode = 106;
  h.origNet = 250;
  h.destNet = 250;
  // The header carries the zones in two pairs of fields. Both are filled alike, so a reader finds
  // zone 2 whichever pair it looks at.
  h.qOrigZone = h.origZone = 2;
  h.qDestZone = h.destZone = 2;
  h.productCode = 140;
  h.capabilityWord = 1;
  h.capabilityValidation = 1;
  h.echomailFlag = 1;
  // The buffer gets its full size before encoding, and the header bytes are written into it in
  // place.
  std::vector<std::uint8_t> bytes(kPacketHeaderSize);
  EncodePacketHeader(h, bytes);
  // The two zero bytes end the packet. They come from the count constructor because a literal
  // "\0\0" would be taken as an empty C string and add nothing. The body is raw text, not a packed
  // message: these tests compare bytes and do not toss.
  return std::string(bytes.begin(), bytes.end()) + body + std::string(2, '\0');
}

// One complete setup per case, with its own directory tree, so bundles of different cases cannot
// mix. The member order matters: `log` is built from `host`, and `dir` comes first so that it is
// destroyed last, after everything that may have files open in it.
struct Sample {
  ScratchDir dir;
  RealProgramsHost host;
  ProcessorConfig config;
  NodeList nodes;
  std::ostringstream screen;
  LogWriter log{host};

  Sample() {
    // Has to come first: the assignments below replace some of the defaults it sets.
    SetDefaults(host, config);
    config.outboundDir = dir.makeDir("out");
    // The directory settings are joined to file names by plain concatenation, as in givePacket, so
    // each needs its trailing slash.
    config.outPacketDir = dir.makeDir("pkt");
    config.unpackDir = dir.makeDir("unp");
    config.inboundDir = dir.makeDir("in");
    config.mailerKind = kMailerBinkley;
    config.showDetails = true;
    config.deleteProcessedFiles = false;
    config.mainAddress = {2, 250, 100, 0};
    NodeLink link;
    link.address = link.altAddress = {2, 250, 106, 0};
    link.ourAddress = {2, 250, 100, 0};
    link.echoArcCode = ArchiverCode::kPkzip;
    // Lets a later packet go into a bundle that already exists, which the tests that bundle twice
    // rely on.
    link.appendArcmail = true;
    nodes.push_back(std::move(link));
    log.Open(dir.path("VELMOR.LOG"), "Velmor");
  }
  // Sets both commands of the slot and makes the link pack with it. The cast needs the
  // ArchiverCode values to equal the slot numbers. In the commands %1 stands for the archive; %2
  // is the packet when packing and the target directory when unpacking.
  void setArchiver(int slot, const std::string& pack, const std::string& unpack) {
    config.archiver(slot).packCommand = pack;
    config.archiver(slot).unpackCommand = unpack;
    nodes[0].echoArcCode = static_cast<ArchiverCode>(slot);
  }
  // Writes a packet into the packet directory and makes it the link's.
  std::string givePacket(const std::string& name, const std::string& body) {
    dir.writeFile("pkt/" + name, PacketBytes(body));
    // bundleNode works from these fields, so the file and the link must be set together. Bundling
    // clears packetExists, so a further round needs another call.
    NodeLink& link = nodes[0];
    link.packetName = config.outPacketDir + name;
    link.packetExists = true;
    link.isEchoPacket = true;
    return link.packetName;
  }
  // The run points at this Sample's log and screen, so a Bundler made from it must not outlive the
  // Sample.
  BundleRun run() { return BundleRun{host, config, nodes, screen, &log}; }
  std::string logText() {
    // Without the flush, lines still in the writer's buffer would be missing from the file that is
    // read next.
    log.Flush();
    return dir.readFile("VELMOR.LOG");
  }
};

// `slot` is used twice: to configure the archiver, and as the answer expected when the finished
// bundle is identified. `tools` lists the programs of both commands, since packing and unpacking
// may need different ones.
struct ArchiverCase {
  const char* name;
  int slot;
  const char* pack;
  const char* unpack;
  std::vector<std::string> tools;
};

// The commands of examples/VELMOR.CFG.
const ArchiverCase kArchivers[] = {
    {"zip", cfg::kSlotPkzip, "zip -jqX %1 %2", "unzip -joqqC %1 *.PKT -d %2", {"zip", "unzip"}},
    {"arj", cfg::kSlotArj, "arj a -e -y -i %1 %2", "arj e -y %1 %2 *.PKT *.pkt", {"arj"}},
    {"lha", cfg::kSlotLha, "jlha a %1 %2", "7z e -y -bd -o%2 %1 *.pkt -r -ssc-", {"jlha", "7z"}},
};

TEST(Archivers, PackAppendIdentifyUnpack) {
  for (const ArchiverCase& c : kArchivers) {
    SCOPED_TRACE(c.name);
    const std::string missing = MissingTool(c.tools);
    // Uses continue because GTEST_SKIP would return from the whole test and drop the archivers
    // that are still to come.
    if (!missing.empty()) {
      std::cout << "[ SKIPPED  ] " << c.name << ": " << missing << " is not installed\n";
      continue;
    }
    Sample s;
    s.setArchiver(c.slot, c.pack, c.unpack);
    Bundler bundler(s.run());

    const std::string first = s.givePacket("0A1B2C3D.PKT", "first packet");
    bundler.bundleNode(s.nodes[0]);
    const std::string base = BundleBaseName({2, 250, 100, 0}, {2, 250, 106, 0}, false);
    const std::string bundle = s.config.outboundDir + base + ".SA1";  // 1 Jan 2000: Saturday
    // The rest reads this bundle, so going on without it would only add misleading failures.
    ASSERT_TRUE(s.host.fileExists(bundle)) << s.screen.str() << s.logText();
    EXPECT_FALSE(s.host.fileExists(first));
    EXPECT_EQ(s.nodes[0].bundleName, bundle);
    EXPECT_TRUE(s.nodes[0].needsAttach);
    EXPECT_FALSE(s.nodes[0].packetExists);
    EXPECT_NE(s.screen.str().find("Creating arcmail-packet for 2:250/106"), std::string::npos);
    EXPECT_NE(s.screen.str().find("CALL -> "), std::string::npos);

    // A second packet of the run goes into the same bundle.
    const std::string second = s.givePacket("0A1B2C3E.PKT", "second packet");
    bundler.bundleNode(s.nodes[0]);
    EXPECT_FALSE(s.host.fileExists(second));
    // Nothing here resets the flag after the first round, so bundleNode itself has to clear it
    // when it appends: the bundle was already reported as new and must not be attached twice.
    EXPECT_FALSE(s.nodes[0].needsAttach);
    EXPECT_NE(s.screen.str().find("Updating arcmail-packet for 2:250/106"), std::string::npos);

    // With fixed addresses and a fixed clock the bundle name is the same for all three archivers,
    // so the slot can only be told from the file's content.
    EXPECT_EQ(IdentifyArchiver(s.host, s.config, bundle), c.slot);
    EXPECT_EQ(unpackBundle(s.host, s.config, bundle), unpack_status::kOk) << c.unpack;
    EXPECT_EQ(s.dir.readFile("unp/0A1B2C3D.PKT"), PacketBytes("first packet"));
    EXPECT_EQ(s.dir.readFile("unp/0A1B2C3E.PKT"), PacketBytes("second packet"));
    // Kept under the "~" name because deleteProcessedFiles is off.
    EXPECT_FALSE(s.host.fileExists(bundle));
    // The mark replaces the first letter of the extension: .SA1 becomes .~A1.
    EXPECT_TRUE(s.host.fileExists(s.config.outboundDir + base + ".~A1"));
  }
}

TEST(Archivers, UnpackWithLhasaAndDelete) {
  const std::string missing = MissingTool({"jlha", "lha"});
  if (!missing.empty()) GTEST_SKIP() << missing << " is not installed";
  Sample s;
  // Here %2 stands before %1 and is glued to an option, so the placeholders have to be replaced by
  // number and inside a word, not by position.
  s.setArchiver(cfg::kSlotLha, "jlha a %1 %2", "lha eiq2fw=%2 %1");
  s.config.deleteProcessedFiles = true;
  Bundler bundler(s.run());
  s.givePacket("00000001.PKT", "lzh");
  bundler.bundleNode(s.nodes[0]);
  const std::string bundle = s.nodes[0].bundleName;
  ASSERT_TRUE(s.host.fileExists(bundle));
  EXPECT_EQ(unpackBundle(s.host, s.config, bundle), unpack_status::kOk);
  EXPECT_EQ(s.dir.readFile("unp/00000001.PKT"), PacketBytes("lzh"));
  EXPECT_FALSE(s.host.fileExists(bundle));
  // With deletion on, the bundle must be gone under its "~" name too, not merely renamed.
  EXPECT_FALSE(s.host.fileExists(UsedBundleName(bundle)));
}

TEST(Archivers, FailingArchiverLeavesPacketForLeftovers) {
  const std::string missing = MissingTool({"zip", "false"});
  if (!missing.empty()) GTEST_SKIP() << missing << " is not installed";
  struct Case {
    const char* pack;
    const char* logged;
  };
  const Case cases[] = {
      // The command as it was run: the bundle and the packet behind it.
      {"false", "/pkt/0A1B2C3D.PKT Exitcode 1"},
      {"vmr-no-such-archiver %1 %2",
       "Error during arc mail for 2:250/106; DOS: File not found"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pack);
    Sample s;
    s.setArchiver(cfg::kSlotPkzip, c.pack, "unzip -joqqC %1 *.PKT -d %2");
    const std::string packet = s.givePacket("0A1B2C3D.PKT", "kept");
    Bundler(s.run()).bundleNode(s.nodes[0]);
    EXPECT_NE(s.logText().find(c.logged), std::string::npos) << s.logText();
    EXPECT_TRUE(s.host.fileExists(packet));
    EXPECT_FALSE(s.nodes[0].packetExists);
    EXPECT_TRUE(s.nodes[0].packetName.empty());

    // Failing again for the leftover, which the run reports as its error.
    EXPECT_EQ(Bundler(s.run()).bundleLeftovers(), outpkt_status::kCantCreate);
    EXPECT_TRUE(s.host.fileExists(packet));

    // A later run with a working archiver packs the leftover.
    s.nodes[0].bundleName.clear();
    s.setArchiver(cfg::kSlotPkzip, "zip -jqX %1 %2", "unzip -joqqC %1 *.PKT -d %2");
    EXPECT_EQ(Bundler(s.run()).bundleLeftovers(), status::kOk);
    EXPECT_NE(s.logText().find("Packing ArcMail for 2:250/106"), std::string::npos);
    EXPECT_FALSE(s.host.fileExists(packet));
    ASSERT_FALSE(s.nodes[0].bundleName.empty());
    EXPECT_EQ(IdentifyArchiver(s.host, s.config, s.nodes[0].bundleName), cfg::kSlotPkzip);
  }
}

TEST(Archivers, EveryPacketOfARunArrivesInTheBundle) {
  // A small bundle limit bundles the packet after every message; the clock
  // stands still, so each new packet would get the name of the one just
  // bundled and deleted, and zip would replace that entry.
  const std::string missing = MissingTool({"zip", "unzip"});
  if (!missing.empty()) GTEST_SKIP() << missing << " is not installed";
  Sample s;
  s.setArchiver(cfg::kSlotPkzip, "zip -jqX %1 %2", "unzip -joqqC %1 *.PKT -d %2");
  s.nodes[0].exportAllowed = true;
  // Each body is 17 + 4200 = 4217 bytes, about four times this limit, so a single message is
  // enough to exceed it.
  s.nodes[0].maxBundleKB = 1;
  ControlLineSettings lines;
  std::uint16_t resultBits = 0;
  OutboundPackets packets(
      OutboundContext{s.host, s.config, lines, s.nodes, s.log, s.screen, resultBits}, 10);
  // The two objects need each other. The packets are built first, their address goes into the run
  // before the Bundler is constructed from it, and setBundler then closes the circle. Without that
  // last call the packets would have no bundler to turn to when the limit is reached.
  BundleRun run = s.run();
  run.packets = &packets;
  Bundler bundler(run);
  packets.setBundler(&bundler);
  constexpr int kMessages = 6;
  for (int i = 0; i < kMessages; ++i) {
    PackedMessage m;
    m.areaTag = "TEST";
    m.subject = "message " + std::to_string(i);
    const std::string body = "body of message " + std::to_string(i) + std::string(4200, 'x');
    MessageText text(body.begin(), body.end());
    text.resize(body.size() + 100);
    // textLength marks where the body ends; the 100 bytes added by the resize are spare room
    // behind it and not part of the message. 4217 fits easily into the 16 bits.
    m.textLength = static_cast<std::uint16_t>(body.size());
    ASSERT_EQ(packets.sendToNode(m, text, s.nodes[0]), status::kOk);
  }
  ASSERT_EQ(bundler.closeAndBundleAll(), status::kOk);
  const std::string bundle = s.nodes[0].bundleName;
  ASSERT_TRUE(s.host.fileExists(bundle)) << s.logText();
  ASSERT_EQ(unpackBundle(s.host, s.config, bundle), unpack_status::kOk);
  std::string all;
  // The packets may have been renamed on the way, so they are found by pattern and joined, and the
  // messages are looked up by content.
  const std::vector<FileInfo> unpacked = s.host.findFiles(s.config.unpackDir, "*.PKT");
  for (const FileInfo& f : unpacked) all += s.dir.readFile("unp/" + f.name);
  // One packet per message: a smaller number means that an entry was replaced or that messages
  // shared a packet.
  EXPECT_EQ(unpacked.size(), static_cast<std::size_t>(kMessages));
  for (int i = 0; i < kMessages; ++i) {
    // The search works because the numbers have one digit. With more than ten messages, "message
    // 1" would also be found in "message 10".
    EXPECT_NE(all.find("body of message " + std::to_string(i)), std::string::npos) << i;
  }
}

TEST(Archivers, APacketNamedLikeOneInTheBundleIsRenamedFirst) {
  // The bundle waiting from an earlier run holds a 00000005.PKT (the clock
  // was set back since); a new packet of that name would replace it.
  const std::string missing = MissingTool({"zip", "unzip"});
  if (!missing.empty()) GTEST_SKIP() << missing << " is not installed";
  for (const char* pack : {"zip -jqX %1 %2", "arj a -e -y -i %1 %2"}) {
    SCOPED_TRACE(pack);
    // rfind with position 0 can match only at the start, so this is a prefix test.
    const bool arj = std::string(pack).rfind("arj", 0) == 0;
    if (arj && !ToolInstalled("arj")) continue;
    Sample s;
    s.setArchiver(arj ? cfg::kSlotArj : cfg::kSlotPkzip, pack,
                  arj ? "arj e -y %1 %2 *.PKT *.pkt" : "unzip -joqqC %1 *.PKT -d %2");
    Bundler bundler(s.run());
    s.givePacket("00000005.PKT", "from the earlier run");
    bundler.bundleNode(s.nodes[0]);
    const std::string bundle = s.nodes[0].bundleName;
    ASSERT_TRUE(s.host.fileExists(bundle)) << s.logText();
    s.dir.writeFile("pkt/00000006.PKT", "waiting");  // a name taken in the packet directory
    // The number 5 is taken inside the bundle and 6 in the packet directory, so the new packet has
    // to become 00000007.PKT before it is packed.
    s.givePacket("00000005.PKT", "from this run");
    bundler.bundleNode(s.nodes[0]);
    EXPECT_EQ(s.nodes[0].bundleName, bundle);
    EXPECT_FALSE(s.dir.exists("pkt/00000005.PKT"));
    EXPECT_FALSE(s.dir.exists("pkt/00000007.PKT"));
    // bundleNode packs the link's own packet and leaves other files of the directory alone.
    EXPECT_EQ(s.dir.readFile("pkt/00000006.PKT"), "waiting");
    ASSERT_EQ(unpackBundle(s.host, s.config, bundle), unpack_status::kOk);
    EXPECT_EQ(s.dir.readFile("unp/00000005.PKT"), PacketBytes("from the earlier run"));
    EXPECT_EQ(s.dir.readFile("unp/00000007.PKT"), PacketBytes("from this run"));
  }
}

TEST(Archivers, AnArchiverThatCannotCreateTheBundleButEndsWithZero) {
  const std::string missing = MissingTool({"jlha"});
  if (!missing.empty()) GTEST_SKIP() << missing << " is not installed";
  Sample s;
  s.setArchiver(cfg::kSlotLha, "jlha a %1 %2", "lha eiq2fw=%2 %1");
  // The bundle cannot be made: its directory is missing.
  s.config.outboundDir = s.dir.path("no-such-dir") + "/";
  s.config.zoneOutbounds.clear();
  const std::string packet = s.givePacket("00000001.PKT", "kept");
  Bundler(s.run()).bundleNode(s.nodes[0]);
  const ProgramResult direct = s.host.runProgram("jlha a " + s.dir.path("no-such-dir/X.LZH") +
                                                 " " + packet);
  if (direct.exitCode != 0) GTEST_SKIP() << "this jlha reports the failure itself";
  EXPECT_NE(s.logText().find("Error during arc mail for 2:250/106; jlha a " +
                             s.dir.path("no-such-dir/")),
            std::string::npos)
      << s.logText();
  EXPECT_NE(s.logText().find(packet + " Exitcode 0, but wrote no bundle"),
            std::string::npos)
      << s.logText();
  EXPECT_TRUE(s.host.fileExists(packet));
  EXPECT_TRUE(s.nodes[0].bundleName.empty());
}

TEST(Archivers, BundlesThatAreNoArchives) {
  if (!ToolInstalled("unzip")) GTEST_SKIP() << "unzip is not installed";
  Sample s;
  s.setArchiver(cfg::kSlotPkzip, "zip -jqX %1 %2", "unzip -joqqC %1 *.PKT -d %2");
  s.dir.writeFile("in/TEXT.MO1", "just some text, no archive at all");
  // The letters PK are enough for the file to be taken as a zip archive, so it gets past
  // identification and fails later, with kFailed. The other two files match no archiver and give
  // kUnknownPacker.
  s.dir.writeFile("in/FAKE.MO1", "PK but broken");
  s.dir.writeFile("in/EMPTY.MO1", "");
  EXPECT_EQ(unpackBundle(s.host, s.config, s.config.inboundDir + "TEXT.MO1"),
            unpack_status::kUnknownPacker);
  EXPECT_EQ(unpackBundle(s.host, s.config, s.config.inboundDir + "EMPTY.MO1"),
            unpack_status::kUnknownPacker);
  EXPECT_EQ(unpackBundle(s.host, s.config, s.config.inboundDir + "FAKE.MO1"),
            unpack_status::kFailed);
  // Failed bundles stay as they are, for the toss to rename.
  EXPECT_TRUE(s.dir.exists("in/TEXT.MO1"));
  EXPECT_TRUE(s.dir.exists("in/FAKE.MO1"));
  EXPECT_TRUE(s.host.findFiles(s.config.unpackDir, "*").empty());
}

// Entries that try to leave the unpack directory, and a symbolic link
// named like a packet that points at a file outside it.
TEST(Archivers, HostileBundleStaysInUnpackDirectory) {
  const std::string missing = MissingTool({"python3", "unzip", "7z"});
  if (!missing.empty()) GTEST_SKIP() << missing << " is not installed";
  const char* unpackers[] = {"unzip -joqqC %1 *.PKT -d %2",
                             "7z e -y -bd -o%2 %1 *.pkt -r -ssc-"};
  for (const char* unpack : unpackers) {
    SCOPED_TRACE(unpack);
    Sample s;
    s.setArchiver(cfg::kSlotPkzip, "zip -jqX %1 %2", unpack);
    s.dir.writeFile("victim.txt", "precious");
    // Python's zipfile stores the names as given, which ordinary archivers would clean up. The
    // mode 0o120777 in the upper 16 bits of external_attr, with create_system 3 for Unix, marks
    // LINK.PKT as a symbolic link whose content is its target.
    const std::string script =
        "import zipfile,sys\n"
        "root=sys.argv[1]\n"
        "z=zipfile.ZipFile(root+'/in/EVIL.MO1','w')\n"
        "z.writestr('GOOD.PKT','good')\n"
        "z.writestr('../../UP.PKT','up')\n"
        "z.writestr(root+'/ABS.PKT','abs')\n"
        "i=zipfile.ZipInfo('LINK.PKT'); i.create_system=3; i.external_attr=0o120777<<16\n"
        "z.writestr(i, root+'/victim.txt')\n"
        "z.close()\n";
    s.dir.writeFile("make_evil.py", script);
    ASSERT_EQ(s.host.runProgram("python3 " + s.dir.path("make_evil.py") + " " + s.dir.root())
                  .exitCode,
              0);
    const std::string bundle = s.config.inboundDir + "EVIL.MO1";
    ASSERT_EQ(IdentifyArchiver(s.host, s.config, bundle), cfg::kSlotPkzip);
    unpackBundle(s.host, s.config, bundle);  // either outcome; what matters is below

    // Nothing appeared outside the unpack directory.
    std::vector<std::string> outside;
    // From unp/, the entry ../../UP.PKT would land one level above the scratch root, where the
    // recursive scan below does not look. The absolute entry would land in the root itself, which
    // the scan covers.
    const fs::path parent = fs::path(s.dir.root()).parent_path();
    for (const char* name : {"UP.PKT", "ABS.PKT", "LINK.PKT", "GOOD.PKT"}) {
      if (fs::exists(parent / name)) outside.push_back((parent / name).string());
    }
    for (const auto& e : fs::recursive_directory_iterator(s.dir.root())) {
      const std::string name = e.path().filename().string();
      // A name directly inside unp/ is fine: an unpacker may strip the path and put UP.PKT there.
      if ((name == "UP.PKT" || name == "ABS.PKT" || name == "LINK.PKT" || name == "GOOD.PKT") &&
          e.path().parent_path() != fs::path(s.dir.path("unp"))) {
        outside.push_back(e.path().string());
      }
    }
    // The message is evaluated only when the check fails, so front() is not called on an empty
    // vector.
    EXPECT_TRUE(outside.empty()) << outside.front();
    EXPECT_EQ(s.dir.readFile("victim.txt"), "precious");
    // The toss takes regular files only: the link is never among them.
    std::vector<std::string> taken;
    for (const FileInfo& f : s.host.findFiles(s.config.unpackDir, "*.PKT")) taken.push_back(f.name);
    EXPECT_TRUE(std::find(taken.begin(), taken.end(), "LINK.PKT") == taken.end());
    // Shows that the unpacker really worked; otherwise the checks above would also pass if nothing
    // had been unpacked.
    EXPECT_TRUE(std::find(taken.begin(), taken.end(), "GOOD.PKT") != taken.end());
    EXPECT_EQ(s.dir.readFile("unp/GOOD.PKT"), "good");
    // Deleting what was taken never reaches the link's target.
    for (const std::string& name : taken) IgnoreStatus(s.host.removeFile(s.config.unpackDir + name));
    EXPECT_EQ(s.dir.readFile("victim.txt"), "precious");
  }
}

// Bundle names from outside that would split into two arguments or read
// as an option are never handed to the archiver.
TEST(Archivers, HostileBundleNames) {
  if (!ToolInstalled("zip")) GTEST_SKIP() << "zip is not installed";
  const char* names[] = {"a b.MO1", "-rf x.MO1", "x\ty.MO1"};
  for (const char* name : names) {
    SCOPED_TRACE(name);
    Sample s;
    s.setArchiver(cfg::kSlotPkzip, "zip -jqX %1 %2", "unzip -joqqC %1 *.PKT -d %2");
    // The zip signature makes the content acceptable, so a refusal has to come from the name.
    s.dir.writeFile(std::string("in/") + name, "PK\x03\x04 whatever");
    // kFailed alone could also come from an archiver that ran and failed. The unchanged count
    // shows that the name was refused before a program was started.
    const std::size_t before = s.host.commandsRun.size();
    EXPECT_EQ(unpackBundle(s.host, s.config, s.config.inboundDir + name),
              unpack_status::kFailed);
    EXPECT_EQ(s.host.commandsRun.size(), before);  // nothing was started
    EXPECT_TRUE(s.dir.exists(std::string("in/") + name));
  }
}

}  // namespace
}  // namespace vmr
