/*
 * Checks that a change to NODE.VMR either happens whole or leaves the file as it was. The fixture
 * lays a file of known records in a scratch directory and keeps the same records in memory, so
 * each test can compare the file byte for byte after a call on the store. Failures come in two
 * ways: FakeHost refuses a write, or the kernel kills a forked child halfway through one. NODE.$$$
 * is the name of the new file during a change, so the tests also look at whether it stays behind.
 */
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <string>
#include <vector>

#include "datafiles/record_bytes.h"
#include "host/fake_host.h"
#include "setup/node_store.h"
#include "support/scratch_dir.h"

namespace vmr::setup {
namespace {

// The seed alone picks the bytes, so calling this again with the same seed gives the record to
// compare with.
NodeRecordBytes Numbered(std::uint32_t seed) {
  const std::vector<std::uint8_t> b = testing::RandomBytes(kNodeRecordSize, seed);
  NodeRecordBytes r{};
  std::copy(b.begin(), b.end(), r.begin());
  return r;
}

std::string Join(const std::vector<NodeRecordBytes>& records) {
  std::string s;
  for (const auto& r : records) s.append(r.begin(), r.end());
  return s;
}

class NodeStoreTest : public ::testing::Test {
 protected:
  // Seeds start at 100, so no record laid here shares a seed with the replacements 7 and 9 used in
  // the tests.
  void Fill(std::uint32_t n) {
    records.clear();
    for (std::uint32_t i = 0; i < n; ++i) records.push_back(Numbered(100 + i));
    dir.writeFile("NODE.VMR", Join(records));
  }
  testing::ScratchDir dir;
  FakeHost host;
  NodeStore store{host, dir.root() + "/"};
  std::vector<NodeRecordBytes> records;
};

TEST_F(NodeStoreTest, RewriteAppendRemoveGiveTheExpectedFile) {
  Fill(3);
  const NodeRecordBytes other = Numbered(7);
  ASSERT_EQ(store.rewrite(1, other), status::kOk);
  EXPECT_EQ(dir.readFile("NODE.VMR"), Join({records[0], other, records[2]}));
  std::uint32_t k = 0;
  ASSERT_EQ(store.append(records[1], k), status::kOk);
  // Records count from 0: after three records the appended one is number 3.
  EXPECT_EQ(k, 3u);
  ASSERT_EQ(store.remove(0), status::kOk);
  EXPECT_EQ(dir.readFile("NODE.VMR"), Join({other, records[2], records[1]}));
  ASSERT_EQ(store.remove(2), status::kOk);  // the last one: only shorter
  EXPECT_EQ(dir.readFile("NODE.VMR"), Join({other, records[2]}));
  EXPECT_NE(store.remove(2), status::kOk);  // past the end
  EXPECT_EQ(dir.readFile("NODE.VMR"), Join({other, records[2]}));
  EXPECT_FALSE(dir.exists("NODE.$$$"));
}

TEST_F(NodeStoreTest, WrongSizeIsRefusedAndNotWritten) {
  // 641 bytes are no whole number of 794-byte records.
  dir.writeFile("NODE.VMR", std::string(641, 'x'));
  std::uint32_t k = 0;
  EXPECT_EQ(store.append(Numbered(1), k), status::Code(status::kNodeFile, status::kFormat));
  EXPECT_EQ(dir.readFile("NODE.VMR"), std::string(641, 'x'));
}

TEST_F(NodeStoreTest, AFailingWriteLeavesTheFileAsItWas) {
  Fill(5);
  const std::string before = dir.readFile("NODE.VMR");
  struct Step {
    const char* what;
    std::function<ErrorCode()> run;
  };
  std::uint32_t k = 0;
  const Step steps[] = {
      {"rewrite", [&] { return store.rewrite(2, Numbered(9)); }},
      {"append", [&] { return store.append(Numbered(9), k); }},
      {"remove", [&] { return store.remove(0); }},
  };
  for (const Step& s : steps) {
    // First a single failing write, then a disk that fails from that write on.
    for (bool all : {false, true}) {
      host.failWriteNumber(1, all);
      EXPECT_EQ(s.run(), status::Code(status::kNodeFile, status::kWrite)) << s.what;
      host.failWriteNumber(0);
      EXPECT_EQ(dir.readFile("NODE.VMR"), before) << s.what;
      EXPECT_FALSE(dir.exists("NODE.$$$")) << s.what;
    }
  }
}

TEST_F(NodeStoreTest, ADiskThatFillsUpKillsTheWriterButNotTheFile) {
  // A child process saves a 150-record file with a file-size limit below
  // it: the kernel stops the child with SIGXFSZ in the middle of writing
  // the new file, as a full disk or a crash would.
  Fill(150);
  const std::string before = dir.readFile("NODE.VMR");
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    struct rlimit limit {};
    // 150 records of 794 bytes make 119100, so the limit falls inside the new file.
    limit.rlim_cur = limit.rlim_max = 50000;
    ::setrlimit(RLIMIT_FSIZE, &limit);
    // An ignored signal stays ignored across fork, and the write would then fail with an error
    // instead of ending the child.
    std::signal(SIGXFSZ, SIG_DFL);
    LinuxHost real;
    NodeStore childStore(real, dir.root() + "/");
    IgnoreStatus(childStore.rewrite(149, Numbered(9)));
    ::_exit(0);  // not reached when the limit stops the write
  }
  // This variable does not get in the way of status::kOk below, since a name before :: is looked
  // up among namespaces and types only.
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGXFSZ);
  EXPECT_EQ(dir.readFile("NODE.VMR"), before);
  // The half-written file left behind is not NODE.VMR and the next save
  // goes through over it.
  EXPECT_TRUE(dir.exists("NODE.$$$"));
  ASSERT_EQ(store.rewrite(149, Numbered(9)), status::kOk);
  records[149] = Numbered(9);
  EXPECT_EQ(dir.readFile("NODE.VMR"), Join(records));
}

TEST_F(NodeStoreTest, CreateMakesAnEmptyFile) {
  ASSERT_EQ(store.create(), status::kOk);
  EXPECT_TRUE(dir.exists("NODE.VMR"));
  EXPECT_EQ(dir.readFile("NODE.VMR"), "");
}

}  // namespace
}  // namespace vmr::setup
