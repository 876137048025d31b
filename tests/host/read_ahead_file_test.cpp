#include "host/read_ahead_file.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "host/linux_host.h"
#include "support/scratch_dir.h"

namespace vmr {
namespace {

// Reads through the view must give exactly what reads of the file itself
// give, wherever the reader steps: forward in small pieces, back over
// what it did not use, across block ends, past the end of the file.
TEST(ReadAheadFile, GivesWhatTheFileGivesWhereverTheReaderSteps) {
  testing::ScratchDir dir;
  std::string content;
  for (int i = 0; i < 5000; ++i) content += static_cast<char>('A' + (i * 7) % 26);
  dir.writeFile("P.PKT", content);
  LinuxHost host;
  for (const std::size_t block : {std::size_t{1}, std::size_t{7}, std::size_t{512},
                                  std::size_t{4096}, ReadAheadFile::kBlockSize}) {
    SCOPED_TRACE(block);
    std::unique_ptr<HostFile> direct, wrapped;
    ASSERT_EQ(host.openFile(dir.path("P.PKT"), OpenMode::Read, direct), dos::kOk);
    ASSERT_EQ(host.openFile(dir.path("P.PKT"), OpenMode::Read, wrapped), dos::kOk);
    // The view starts where the file stands.
    ASSERT_EQ(direct->seek(58), dos::kOk);
    ASSERT_EQ(wrapped->seek(58), dos::kOk);
    ReadAheadFile view(*wrapped, block);
    std::mt19937 random(static_cast<unsigned>(block));
    for (int step = 0; step < 400; ++step) {
      std::uint64_t at = 0, viewAt = 0;
      ASSERT_EQ(direct->position(at), dos::kOk);
      ASSERT_EQ(view.position(viewAt), dos::kOk);
      ASSERT_EQ(at, viewAt);
      const unsigned kind = random() % 4;
      if (kind == 0) {
        // Back over part of what was read, or anywhere up to past the end.
        const std::uint64_t to = random() % (content.size() + 100);
        ASSERT_EQ(direct->seek(to), dos::kOk);
        ASSERT_EQ(view.seek(to), dos::kOk);
        continue;
      }
      std::vector<std::uint8_t> a(random() % 3000), b(a.size());
      std::size_t gotA = 0, gotB = 0;
      ASSERT_EQ(direct->read(a, gotA), dos::kOk);
      ASSERT_EQ(view.read(b, gotB), dos::kOk);
      ASSERT_EQ(gotA, gotB);
      ASSERT_EQ(a, b);
    }
    EXPECT_EQ(view.write(std::vector<std::uint8_t>{1}), dos::kAccessDenied);
    std::uint64_t size = 0;
    ASSERT_EQ(view.size(size), dos::kOk);
    EXPECT_EQ(size, content.size());
    EXPECT_EQ(direct->close(), dos::kOk);
    EXPECT_EQ(wrapped->close(), dos::kOk);
  }
}

}  // namespace
}  // namespace vmr
