// The figures of the " General System Information " window.
#include "setup/system_info.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/fake_host.h"

namespace vmr::setup {
namespace {

std::string Line(const std::vector<SystemInfoLine>& lines, int row) {
  for (const auto& l : lines) {
    if (l.row == row) return l.text;
  }
  return "(no line " + std::to_string(row) + ")";
}

TEST(SystemInformation, TheWindowsFigures) {
  struct Case {
    std::size_t nodes;
    std::uint32_t free, largest;  // the host's 32-bit figures
    std::uint64_t available;      // its figure as it is (0: the largest block)
    std::string freeText, largestText, nodesText;
  };
  const Case cases[] = {
      {0, 600000, 500000, 0, "600000", "500000", "0 Nodes, 794 Bytes each, 0 Bytes total."},
      {100, 600000, 500000, 0, "600000", "500000", "100 Nodes, 794 Bytes each, 79400 Bytes total."},
      {200, 600000, 500000, 0, "600000", "500000", "200 Nodes, 794 Bytes each, 158800 Bytes total."},
      // A machine with more than 4 GiB free: its own figure, not the
      // 32-bit clamp of it.
      {1, 0xFFFFFFFFu, 0xFFFFFFFFu, 6ull << 30, "6442450944", "6442450944",
       "1 Nodes, 794 Bytes each, 794 Bytes total."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.nodes);
    FakeHost host;
    host.memoryFree = c.free;
    host.memoryLargestBlock = c.largest;
    host.memoryAvailable = c.available;
    SetupState state;
    state.dir = "/fido/";
    state.settings.mainAddress = {2, 240, 5, 0};
    state.nodes.resize(c.nodes);
    const auto lines = SystemInformation(host, state);
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(Line(lines, 2), "Velmor Directory           : /fido/");
    EXPECT_EQ(Line(lines, 3), "Your Main Nodenumber        : 2:240/5.0");
    EXPECT_EQ(Line(lines, 4), "Free Memory                 : " + c.freeText);
    EXPECT_EQ(Line(lines, 5), "Max. Memory Block available : " + c.largestText);
    EXPECT_EQ(Line(lines, 7), c.nodesText);
    EXPECT_EQ(Line(lines, 8), "500 Echos, 400 Bytes each, 200000 Bytes total.");
  }
}

}  // namespace
}  // namespace vmr::setup
