// Replays the inputs kept in fuzz/corpus/control_lines/ through the
// control-line fuzzer's own entry, so that every input that once broke
// the module keeps being checked by the ordinary test suite.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "../../fuzz/control_lines_input.h"

namespace vmr {
namespace {

TEST(ControlLinesCorpusTest, EveryKeptInputHoldsTheContract) {
  const std::filesystem::path dir =
      std::filesystem::path(VMR_SOURCE_DIR) / "fuzz" / "corpus" / "control_lines";
  ASSERT_TRUE(std::filesystem::is_directory(dir)) << dir;
  int replayed = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ("", fuzz::ExerciseControlLines(
                      reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()))
        << entry.path().filename();
    ++replayed;
  }
  EXPECT_GT(replayed, 0) << "no inputs in " << dir;
}

}  // namespace
}  // namespace vmr
