// ExistingBaseCheck against bases damaged in one way each, laid down byte
// by byte from the layouts.
#include <cstdio>
#include <functional>

#include <gtest/gtest.h>

#include "host/fake_host.h"
#include "msgbase/existing_base_check.h"
#include "hudson_test_support.h"

namespace vmr {
namespace {

using namespace vmr::testing;

// Looks for a fragment anywhere in a line, so a case can give only the telling part of a finding
// and leave out what the check prints around it.
bool HasLine(const BaseCheckReport& r, const std::string& part) {
  for (const std::string& line : r.lines) {
    if (line.find(part) != std::string::npos) return true;
  }
  return false;
}

std::string Joined(const BaseCheckReport& r) {
  std::string all;
  for (const std::string& line : r.lines) all += line + "\n";
  return all;
}

// Gives each test its own scratch base with five records and the helpers to damage it and run the
// check on it.
class ExistingBaseCheckTest : public ::testing::Test {
 public:  // the damage table reaches in through a reference
  void SetUp() override {
    dir = scratch.makeDir("base");
    // The pairs are message number and board. The record with -1 keeps its place in the files but
    // is not a message, so five records yield four messages, on boards 1, 2 and 200.
    WriteBase(dir, {{2, 1}, {3, 2}, {-1, 2}, {5, 1}, {6, 200}});
  }
  BaseCheckReport Check() {
    ExistingBaseCheck check(host);
    const BaseSnapshot before = Snapshot(dir);
    BaseCheckReport r = check.check(dir, true);
    // Comparing the snapshots from before and after makes each test that comes through here also
    // prove that the check is read-only.
    EXPECT_EQ(Snapshot(dir), before) << "the check changes nothing";
    return r;
  }
  // Overwrites bytes in place. The file keeps its length only while `off` plus the patch stays
  // inside it; a patch running past the end would make it longer and add a second kind of damage.
  void Patch(const std::string& name, std::size_t off, const std::string& bytes) {
    std::string file = ReadWholeFile(dir + name);
    file.replace(off, bytes.size(), bytes);
    WriteWholeFile(dir + name, file);
  }

  ScratchDir scratch;
  std::string dir;
  FakeHost host;
};

TEST_F(ExistingBaseCheckTest, AConsistentBase) {
  const BaseCheckReport r = Check();
  EXPECT_TRUE(r.found);
  EXPECT_EQ(r.problems, 0u) << Joined(r);
  ASSERT_EQ(r.lines.size(), 2u);
  EXPECT_EQ(r.lines.front(), "Message base " + dir + ": 4 messages in 3 boards, 5 headers, 0 text blocks");
  EXPECT_EQ(r.lines.back(), "Message base check: no problems found");
}

TEST_F(ExistingBaseCheckTest, NoBase) {
  ScratchDir empty;
  ExistingBaseCheck check(host);
  const BaseCheckReport r = check.check(empty.path(""), false);
  EXPECT_FALSE(r.found);
  ASSERT_EQ(r.lines.size(), 1u);
  EXPECT_NE(r.lines[0].find("No message base"), std::string::npos);
}

TEST_F(ExistingBaseCheckTest, EachKindOfDamageIsNamed) {
  // `problems` is the exact total, including findings that follow from the damage, so a new case
  // must count those too.
  struct Case {
    const char* what;
    std::function<void(ExistingBaseCheckTest&)> damage;
    const char* line;
    std::size_t problems;
  };
  // Offsets count records from 0: 3 bytes each in MSGIDX.BBS, 187 in MSGHDR.BBS. MSGINFO.BBS has
  // highMsg at 2, the total at 4 and board b at 6 + 2 * (b - 1), which puts board 200 at 404, the
  // last word of 406 bytes. The first two bytes of IndexBytes serve as a plain 16-bit value.
  const Case cases[] = {
      {"index one record short",
       [](ExistingBaseCheckTest& t) {
         const std::string idx = ReadWholeFile(t.dir + "MSGIDX.BBS");
         WriteWholeFile(t.dir + "MSGIDX.BBS", idx.substr(0, idx.size() - 3));
       },
       "MSGIDX.BBS holds 4 records, MSGHDR.BBS 5", 3},  // also board 200 and total count
      {"partial text block",
       [](ExistingBaseCheckTest& t) { WriteWholeFile(t.dir + "MSGTXT.BBS", std::string(300, 'x')); },
       "MSGTXT.BBS: 300 bytes is not a whole number of 256-byte records (44 bytes left over)", 1},
      {"total count off",
       [](ExistingBaseCheckTest& t) { t.Patch("MSGINFO.BBS", 4, IndexBytes(5, 0).substr(0, 2)); },
       "MSGINFO.BBS counts 5 messages, the index holds 4", 1},
      {"board count off",
       [](ExistingBaseCheckTest& t) { t.Patch("MSGINFO.BBS", 6 + 2 * 199, IndexBytes(0, 0).substr(0, 2)); },
       "Board 200: MSGINFO.BBS counts 0 messages, the index holds 1", 1},
      {"highMsg behind the stored numbers",
       [](ExistingBaseCheckTest& t) { t.Patch("MSGINFO.BBS", 2, IndexBytes(4, 0).substr(0, 2)); },
       "highMsg 4 is below the highest stored number 6", 1},
      {"index and header disagree",
       [](ExistingBaseCheckTest& t) { t.Patch("MSGIDX.BBS", 3, IndexBytes(3, 9)); },
       "MSGIDX.BBS says number 3 board 9, MSGHDR.BBS number 3 board 2", 3},  // and two board counts
      {"a number stored twice",
       [](ExistingBaseCheckTest& t) {
         // Record 3 held number 5 on board 1. Index and header both change to number 2, so they
         // still agree and the duplicate is the only finding.
         t.Patch("MSGIDX.BBS", 9, IndexBytes(2, 1));
         HeaderFixture h;
         h.msgNum = 2;
         t.Patch("MSGHDR.BBS", 3 * 187, HeaderBytes(h));
       },
       "message 2 (record 3): the number is stored twice", 1},
      {"text beyond MSGTXT.BBS",
       [](ExistingBaseCheckTest& t) {
         HeaderFixture h;
         h.msgNum = 5;
         h.startBlock = 1;
         h.numBlocks = 2;
         t.Patch("MSGHDR.BBS", 3 * 187, HeaderBytes(h));
         // Two whole blocks, numbered 0 and 1, so block 2 is the one out of reach and no partial
         // block is reported as well.
         WriteWholeFile(t.dir + "MSGTXT.BBS", std::string(2 * 256, '\0'));
       },
       "its text blocks 1..2 reach past the 2 blocks of MSGTXT.BBS", 1},
      {"board outside 1..200",
       [](ExistingBaseCheckTest& t) {
         // Index and header move together to board 201; otherwise their disagreement would be
         // counted too.
         t.Patch("MSGIDX.BBS", 12, IndexBytes(6, 201));
         HeaderFixture h;
         h.msgNum = 6;
         h.board = 201;
         t.Patch("MSGHDR.BBS", 4 * 187, HeaderBytes(h));
       },
       "board 201 is outside 1..200", 2},  // and board 200's count
      {"MSGINFO.BBS short",
       [](ExistingBaseCheckTest& t) {
         WriteWholeFile(t.dir + "MSGINFO.BBS", ReadWholeFile(t.dir + "MSGINFO.BBS").substr(0, 100));
       },
       "MSGINFO.BBS: 100 bytes, its record has 406", 1},
      {"name index missing",
       [](ExistingBaseCheckTest& t) { std::remove((t.dir + "MSGTOIDX.BBS").c_str()); },
       "MSGTOIDX.BBS is missing", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Lays the base down again, because damage left from the previous case would spoil the exact
    // problem count.
    SetUp();
    c.damage(*this);
    const BaseCheckReport r = Check();
    EXPECT_TRUE(HasLine(r, c.line)) << Joined(r);
    EXPECT_EQ(r.problems, c.problems) << Joined(r);
    // The fragment stops before a plural ending, so it fits both one problem and several.
    EXPECT_NE(r.lines.back().find(std::to_string(c.problems) + " problem"), std::string::npos);
  }
}

TEST_F(ExistingBaseCheckTest, ManyFindingsOfOneKindAreSummed) {
  std::vector<std::pair<int, unsigned>> records;
  for (int i = 0; i < 30; ++i) records.push_back({i + 2, 1});
  WriteBase(dir, records);
  std::string hdr = ReadWholeFile(dir + "MSGHDR.BBS");
  for (int i = 0; i < 30; ++i) {
    HeaderFixture h;
    h.msgNum = i + 2;
    h.numBlocks = 1;  // MSGTXT.BBS is empty
    hdr.replace(static_cast<std::size_t>(i) * 187, 187, HeaderBytes(h));
  }
  WriteWholeFile(dir + "MSGHDR.BBS", hdr);
  ExistingBaseCheck check(host);
  // Limits the lines printed, not the problems counted: of 30 findings 4 are listed and the other
  // 26 go into one summing line.
  check.setMaxDetails(4);
  const BaseCheckReport r = check.check(dir, false);
  EXPECT_EQ(r.problems, 30u);
  EXPECT_TRUE(HasLine(r, "... and 26 more: text places")) << Joined(r);
  // Opening line, four details, the summing line and the closing line.
  EXPECT_EQ(r.lines.size(), 1 + 4 + 1 + 1u);
}

}  // namespace
}  // namespace vmr
