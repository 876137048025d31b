#include <gtest/gtest.h>

#include <string>

#include "core/config.h"
#include "core/config_reader.h"
#include "host/fake_host.h"
#include "setup/setup_config.h"
#include "support/scratch_dir.h"

namespace vmr::setup {
namespace {

struct AddressCase {
  const char* text;
  NetAddress before;
  NetAddress after;
  std::size_t endPos;
};

TEST(SetupAddress, ParsesTheFormsASysopWrites) {
  const NetAddress old{7, 8, 9, 10};
  const AddressCase cases[] = {
      {"1:2/3.4", old, {1, 2, 3, 4}, 7},
      {"1:2/3", old, {1, 2, 3, 0}, 5},
      {"2/3", old, {7, 2, 3, 0}, 3},   // zone kept, point reset
      {"3", old, {7, 8, 3, 0}, 1},     // only the node
      {"3.5", old, {7, 8, 3, 5}, 3},
      {"  2:240/5 rest", old, {2, 240, 5, 0}, 9},
      {"70000/1", old, {7, 4464, 1, 0}, 7},  // 70000 mod 65536
      {"x", old, {7, 8, 9, 0}, 0},           // nothing to read: point still reset
      {"1:", old, {1, 8, 9, 0}, 2},          // a zone without its net
  };
  for (const AddressCase& c : cases) {
    NetAddress a = c.before;
    std::size_t pos = 0;
    ParseSetupAddress(c.text, pos, a);
    EXPECT_EQ(a, c.after) << c.text;
    EXPECT_EQ(pos, c.endPos) << c.text;
  }
  // A number that passes 65535 ends after that digit: "655360" reads
  // 65536 (-> 0 as the node) and stops before the last "0".
  NetAddress a = old;
  std::size_t pos = 0;
  ParseSetupAddress("655360", pos, a);
  EXPECT_EQ(a, (NetAddress{7, 8, 0, 0}));
  EXPECT_EQ(pos, 5u);
}

class SetupConfigTest : public ::testing::Test {
 protected:
  SetupSettings Read(const std::string& text) {
    dir.writeFile("VELMOR.CFG", text);
    SetupSettings s;
    EXPECT_TRUE(ReadSetupSettings(host, dir.path("VELMOR.CFG"), s));
    return s;
  }
  testing::ScratchDir dir;
  FakeHost host;
};

TEST_F(SetupConfigTest, NodeAddressAndOrigin) {
  struct Case {
    const char* file;
    NetAddress address;
    const char* origin;
  };
  const Case cases[] = {
      {"NODEADR 1:2/3\n", {1, 2, 3, 0}, ""},
      // The second line replaces the first.
      {"NODEADR 2:240/5.1\nNODEADR 2:241/7\n", {2, 241, 7, 0}, ""},
      // A tab separates a keyword from its value, as for the processor.
      {"NODEADR\t1:2/3\nORIGIN\tMy BBS\n", {1, 2, 3, 0}, "My BBS"},
      // A ';' ends the value; the blanks before it go.
      {"ORIGIN My BBS ; the board\n", {0, 0, 0, 0}, "My BBS"},
      {"origin  Two  blanks\r\nnodeadr 3:4/5\r\n", {3, 4, 5, 0}, "Two  blanks"},
      {"ORIGIN ;only a comment\n", {0, 0, 0, 0}, ""},
      {"NETMAIL 1\nORIGINX foo\n; NODEADR 1:1/1\n", {0, 0, 0, 0}, ""},
      {"ORIGIN last line without end", {0, 0, 0, 0}, "last line without end"},
      // A line the processor refuses changes nothing.
      {"NODEADR 2:240/5\nNODEADR 2:x/y\n", {2, 240, 5, 0}, ""},
  };
  for (const Case& c : cases) {
    const SetupSettings s = Read(c.file);
    EXPECT_EQ(s.mainAddress, c.address) << c.file;
    EXPECT_EQ(s.defaultOrigin, c.origin) << c.file;
  }
}

// The setup program presets new nodes and areas from NODEADR and ORIGIN;
// what it reads must be what the processor reads from the same file.
TEST_F(SetupConfigTest, ReadsTheFileAsTheProcessorDoes) {
  const std::string file =
      "; Velmor configuration\r\n"
      "\r\n"
      "   NODEADR\t\t2:2/2.0   ; our address\r\n"
      "\tSYSOP   Joe  Sysop\r\n"
      "ORIGIN\t  The  Board, somewhere   ;  comment\r\n"
      "# another kind of comment\r\n"
      "nodeadr    2:2/2\r\n"
      "BADKEYWORD 1\r\n"
      "ORIGIN \t" + std::string(80, 'x') + "\r\n"
      "ORIGIN\tSecond  origin\t\r\n";
  const SetupSettings s = Read(file);
  ProcessorConfig processor;
  SetDefaults(host, processor);
  const ConfigReadResult read = ReadConfig(host, dir.path("VELMOR.CFG"), processor);
  EXPECT_TRUE(read.fileFound);
  EXPECT_EQ(s.mainAddress, processor.mainAddress);
  EXPECT_EQ(s.defaultOrigin, processor.defaultOrigin);
  // And what both read is what the sysop meant.
  EXPECT_EQ(s.mainAddress, (NetAddress{2, 2, 2, 0}));
  EXPECT_EQ(s.defaultOrigin, "Second  origin");
}

TEST_F(SetupConfigTest, MissingFileIsReported) {
  SetupSettings s;
  EXPECT_FALSE(ReadSetupSettings(host, dir.path("VELMOR.CFG"), s));
}

TEST_F(SetupConfigTest, DirectoryIsVelmorElseCurrent) {
  host.environment["VELMOR"] = "/data\\fido";
  EXPECT_EQ(SetupDirectory(host), "/data/fido/");
  host.environment.erase("VELMOR");
  EXPECT_EQ(SetupDirectory(host), NormaliseDir(host.currentDirectory()));
  EXPECT_EQ(SetupDirectory(host).back(), '/');
}

}  // namespace
}  // namespace vmr::setup
