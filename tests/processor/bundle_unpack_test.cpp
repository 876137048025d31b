// Received bundles unpacked whole or not at all (outbound/bundle_unpack.h),
// through the toss with the real zip and unzip: a full disk, an archiver
// warning, a bundle that expands past its bound, a link in a bundle, and
// the folders a killed run leaves.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "outbound/bundle_unpack.h"
#include "processor/toss.h"
#include "processor/toss_fixture.h"

namespace vmr {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;
using namespace vmr::testing;


// Bundles of real traffic for the unpack tests: `packets` packets of 40
// messages of about 1 KB each, subjects "B<bundle> P<packet> M<message>".
class UnpackTest : public ::testing::Test {
 protected:
  TossSystem sys;
  void SetUp() override {
    if (!real.fileExists("/usr/bin/zip") || !real.fileExists("/usr/bin/unzip")) {
      GTEST_SKIP() << "zip and unzip are not installed";
    }
    sys.config.archiver(cfg::kSlotPkzip).packCommand = "zip -jqX %1 %2";
    sys.config.archiver(cfg::kSlotPkzip).unpackCommand = "unzip -joqqC %1 *.PKT -d %2";
    sys.Start();
    sys.host.programHandler = [this](const std::string& line) { return real.runProgram(line); };
  }

  // Makes inbound/NAME of `packets` packets; answers its subjects.
  std::set<std::string> MakeBundle(const std::string& name, int packets) {
    std::set<std::string> subjects;
    const std::string work = sys.dir.makeDir("work-" + name);
    for (int p = 0; p < packets; ++p) {
      std::string bytes = HeaderBytes(FromSystemA());
      for (int m = 0; m < 40; ++m) {
        const std::string subject = name + " P" + std::to_string(p) + " M" + std::to_string(m);
        subjects.insert(subject);
        bytes += MessageBytes(Echo("ECHO.BASE", subject, std::string(1000, 'x') + "\r"));
      }
      bytes += kEndMark;
      const std::string packet = work + "/AAAA000" + std::to_string(p) + ".PKT";
      WriteWholeFile(packet, bytes);
      EXPECT_EQ(real.runProgram("zip -jqX " + sys.config.inboundDir + name + " " + packet).exitCode, 0);
    }
    return subjects;
  }

  ErrorCode Toss() {
    std::uint16_t count = 0;
    TossRun run = sys.Run();
    return ImportEchomail(run, count);
  }

  // The subjects of the board, each as often as it is stored.
  std::multiset<std::string> Stored() {
    std::multiset<std::string> all;
    for (const auto& s : sys.Board(kBaseArea)) all.insert(s.message.subject);
    return all;
  }

  // Everything left in the unpack directory, folders included.
  std::vector<std::string> UnpackLeft() {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(sys.config.unpackDir)) {
      names.push_back(e.path().filename().string());
    }
    return names;
  }

  LinuxHost real;
};

std::multiset<std::string> Once(const std::set<std::string>& subjects) {
  return {subjects.begin(), subjects.end()};
}

// The unpack drive is full: first the output does not fit beside the
// drive's reserve (the free space the host reports), then the archiver
// itself fails on the full disk and leaves a packet cut in half, as unzip
// does (exit 50). Nothing of the bundle is tossed, not even its whole
// first packet, nothing stays in the unpack directory, no packet is put
// aside as broken; once there is room the bundle is tossed whole, every
// message once.
TEST_F(UnpackTest, AFullDiskTossesNothingUntilTheBundleFitsWhole) {
  const std::set<std::string> subjects = MakeBundle("0000FFFA.MO1", 3);
  const std::string bundle = sys.dir.readFile("inbound/0000FFFA.MO1");
  sys.host.freeDiskByDir[sys.config.unpackDir] = 60 * 1024;  // one packet and a half
  EXPECT_EQ(Toss(), status::kNoRoomOnDisk);
  EXPECT_THAT(Stored(), IsEmpty());
  EXPECT_THAT(UnpackLeft(), IsEmpty());
  EXPECT_EQ(sys.dir.readFile("inbound/0000FFFA.MO1"), bundle);
  EXPECT_THAT(sys.Log(), HasSubstr("Not enough room to unpack " + sys.config.inboundDir +
                                   "0000FFFA.MO1: "));

  sys.host.freeDiskByDir.clear();
  sys.host.programHandler = [this](const std::string& line) {
    const ProgramResult unzipped = real.runProgram(line);
    EXPECT_EQ(unzipped.exitCode, 0);
    for (const auto& e : std::filesystem::recursive_directory_iterator(sys.config.unpackDir)) {
      if (e.path().filename() == "AAAA0002.PKT") std::filesystem::resize_file(e.path(), 20000);
    }
    return ProgramResult{0, 50, false};
  };
  EXPECT_EQ(Toss(), status::kOk);
  EXPECT_THAT(Stored(), IsEmpty());
  EXPECT_THAT(UnpackLeft(), IsEmpty());
  EXPECT_EQ(sys.dir.readFile("inbound/0000FFFA.MO1"), bundle);  // its own name is free to keep
  EXPECT_THAT(sys.Log(), HasSubstr("0000FFFA.MO1: the archiver ended with exit code 50\n"));

  sys.host.programHandler = [this](const std::string& line) { return real.runProgram(line); };
  EXPECT_EQ(Toss(), status::kOk);
  EXPECT_EQ(Stored(), Once(subjects));
  EXPECT_THAT(UnpackLeft(), IsEmpty());
  EXPECT_FALSE(sys.dir.exists("inbound/0000FFFA.MO1"));
  EXPECT_EQ(Toss(), status::kOk);
  EXPECT_EQ(Stored(), Once(subjects));
}

// An archiver warning (unzip's exit code 1) is a failed unpack: the bundle
// is renamed once and keeps that name on the next run, and its packets,
// although unzip wrote them whole, are tossed neither time.
TEST_F(UnpackTest, AnArchiverWarningTossesNothingAndRenamesOnce) {
  MakeBundle("0000FFFA.MO5", 2);
  sys.host.programHandler = [this](const std::string& line) {
    EXPECT_EQ(real.runProgram(line).exitCode, 0);
    return ProgramResult{0, 1, false};
  };
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    EXPECT_EQ(Toss(), status::kOk);
    EXPECT_THAT(Stored(), IsEmpty());
    EXPECT_THAT(UnpackLeft(), IsEmpty());
    EXPECT_TRUE(sys.dir.exists("inbound/0000FFFA.MO1"));
    EXPECT_FALSE(sys.dir.exists("inbound/0000FFFA.MO5"));
  }
  EXPECT_THAT(sys.Log(), HasSubstr("0000FFFA.MO5: the archiver ended with exit code 1\n"));
  EXPECT_THAT(sys.Log(), HasSubstr("0000FFFA.MO1 -> kept under its name\n"));
}

// A small zip of zeros that expands beyond MAXUNPACKSIZE: unzip is
// watched while it runs and stopped, its output removed, the bundle
// renamed and reported; the other bundle of the day is tossed.
TEST_F(UnpackTest, ABundleThatExpandsBeyondTheBoundIsAFailedUnpack) {
  sys.config.maxUnpackMb = 2;
  sys.host.watchedProgramHandler = [this](const std::string& line,
                                          const std::function<bool()>& keepGoing) {
    return real.runProgramWatched(line, keepGoing);
  };
  const std::string work = sys.dir.makeDir("bomb");
  {
    std::ofstream zeros(work + "/BOMB0001.PKT", std::ios::binary);
    const std::string block(1 << 20, '\0');
    for (int i = 0; i < 64; ++i) zeros << block;
  }
  ASSERT_EQ(real.runProgram("zip -jqX " + sys.config.inboundDir + "0000FFFA.MO1 " + work +
                            "/BOMB0001.PKT").exitCode, 0);
  std::filesystem::remove(work + "/BOMB0001.PKT");
  ASSERT_LT(std::filesystem::file_size(sys.config.inboundDir + "0000FFFA.MO1"), 200u * 1024);
  const std::set<std::string> subjects = MakeBundle("0000FFFB.MO1", 1);

  EXPECT_EQ(Toss(), status::kOk);
  EXPECT_EQ(Stored(), Once(subjects));
  EXPECT_THAT(UnpackLeft(), IsEmpty());
  EXPECT_TRUE(sys.dir.exists("inbound/0000FFFA.MO1"));
  EXPECT_THAT(sys.Log(), HasSubstr("0000FFFA.MO1: it unpacks to more than MAXUNPACKSIZE 2 MB\n"));
}

// A bundle with a symbolic link named like a packet (zip -y), pointing at
// a packet outside: unzip recreates the link; it is removed, never
// followed, and the bundle's real packet is tossed.
TEST_F(UnpackTest, ALinkInABundleIsRemovedAndNeverFollowed) {
  const std::string work = sys.dir.makeDir("links");
  WriteWholeFile(work + "/OUTSIDE.PKT", PacketBytes(FromSystemA(), {Echo("ECHO.BASE", "Outside")}));
  WriteWholeFile(work + "/INSIDE01.PKT", PacketBytes(FromSystemA(), {Echo("ECHO.BASE", "Inside")}));
  std::filesystem::create_symlink(work + "/OUTSIDE.PKT", work + "/LINK0001.PKT");
  ASSERT_EQ(real.runProgram("zip -jqXy " + sys.config.inboundDir + "0000FFFA.MO1 " + work +
                            "/INSIDE01.PKT " + work + "/LINK0001.PKT").exitCode, 0);
  EXPECT_EQ(Toss(), status::kOk);
  EXPECT_EQ(Stored(), (std::multiset<std::string>{"Inside"}));
  EXPECT_THAT(UnpackLeft(), IsEmpty());
  EXPECT_TRUE(sys.dir.exists("links/OUTSIDE.PKT"));
}

// What a killed run leaves: a folder still being unpacked is removed and
// its bundle unpacked again; a folder of whole packets whose bundle is
// still in the inbound (killed between the two steps) is tossed, and the
// bundle is done with, not unpacked a second time.
TEST_F(UnpackTest, FoldersLeftByAKilledRunAreTossedOnceOrRemoved) {
  const std::set<std::string> first = MakeBundle("0000FFFA.MO1", 2);
  const std::set<std::string> second = MakeBundle("0000FFFB.MO1", 1);
  const std::string ready = sys.dir.makeDir("unpack/0000FFFA.MO1.PACKETS");
  ASSERT_EQ(real.runProgram("unzip -joqqC " + sys.config.inboundDir + "0000FFFA.MO1 *.PKT -d " +
                            ready).exitCode, 0);
  const std::string partial = sys.dir.makeDir("unpack/0000FFFB.MO1.UNPACKING");
  WriteWholeFile(partial + "/AAAA0000.PKT", "cut short");
  EXPECT_EQ(Toss(), status::kOk);
  std::set<std::string> all = first;
  all.insert(second.begin(), second.end());
  EXPECT_EQ(Stored(), Once(all));
  EXPECT_THAT(UnpackLeft(), IsEmpty());
  EXPECT_FALSE(sys.dir.exists("inbound/0000FFFA.MO1"));
  EXPECT_FALSE(sys.dir.exists("inbound/0000FFFB.MO1"));
}

}  // namespace
}  // namespace vmr
