#include "setup/system_info.h"

#include <algorithm>
#include <cstdint>

#include "setup/node_editor.h"

namespace vmr::setup {

std::vector<SystemInfoLine> SystemInformation(Host& host, const SetupState& state) {
  const std::uint64_t largest = host.availableMemory();
  // The free memory as a whole is never less than its largest block; the
  // host's 32-bit figure is only a floor of it on a large machine.
  const std::uint64_t free = std::max<std::uint64_t>(host.freeMemory(), largest);
  const auto nodes = static_cast<std::uint32_t>(state.nodes.size());
  return {
      {2, "Velmor Directory           : " + state.dir},
      {3, "Your Main Nodenumber        : " + FullAddressText(state.settings.mainAddress)},
      {4, "Free Memory                 : " + std::to_string(free)},
      {5, "Max. Memory Block available : " + std::to_string(largest)},
      {7, std::to_string(nodes) + " Nodes, 794 Bytes each, " +
              std::to_string(static_cast<std::uint32_t>(nodes * 794u)) + " Bytes total."},
      {8, "500 Echos, 400 Bytes each, 200000 Bytes total."},
  };
}

}  // namespace vmr::setup
