// Replays the inputs kept in fuzz/corpus/packet_reader/ through the
// packet-reader fuzzer's own entry, so that every input that once broke
// the reader keeps being checked by the ordinary test suite.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "../../fuzz/packet_reader_input.h"
#include "support/scratch_dir.h"

namespace vmr {
namespace {

TEST(PacketReaderFuzzCorpus, EveryKeptInputHoldsTheContract) {
  const std::filesystem::path dir =
      std::filesystem::path(VMR_SOURCE_DIR) / "fuzz" / "corpus" / "packet_reader";
  ASSERT_TRUE(std::filesystem::is_directory(dir)) << dir;
  int replayed = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (!entry.is_regular_file()) continue;
    const std::string bytes = testing::ReadWholeFile(entry.path().string());
    EXPECT_EQ("", fuzz::ExercisePacketReader(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                             bytes.size()))
        << entry.path().filename();
    ++replayed;
  }
  EXPECT_GT(replayed, 0) << "no inputs in " << dir;
}

// The entry itself must be able to fail, or the replay proves nothing.
TEST(PacketReaderFuzzCorpus, TheEntryNoticesABrokenPromise) {
  PackedMessage m;
  MessageText text(10, ' ');
  m.textLength = 11;
  EXPECT_EQ("textLength beyond the buffer", fuzz::CheckHandedMessage(m, text, 100));
  m.textLength = 4;
  EXPECT_EQ("text does not end in CR LF", fuzz::CheckHandedMessage(m, text, 100));
  text[2] = '\r';
  text[3] = '\n';
  m.isNetmail = true;
  EXPECT_EQ("", fuzz::CheckHandedMessage(m, text, 100));
  m.areaTag = "AREA ";
  m.isNetmail = false;
  EXPECT_EQ("areaTag not trimmed", fuzz::CheckHandedMessage(m, text, 100));
}

}  // namespace
}  // namespace vmr
