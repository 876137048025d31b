/*
 * Carries the bytes worth keeping from an old record into a zero-filled new one, so whatever has
 * no old counterpart reads as zero. The static_asserts tie the layout constants together: a size
 * changed alone stops the build instead of shifting fields.
 */
#include "tools/previous_version.h"

#include <algorithm>

namespace vmr {

static_assert(previous_node_layout::kLinkFlags + previous_node_layout::kLinkFlagCount ==
              kPreviousNodeRecordSize);
static_assert(previous_node_layout::kDropped + previous_node_layout::kDroppedSize ==
              previous_node_layout::kLinkFlags);
static_assert(previous_node_layout::kLinkFlagCount == kNodeAreaCount);
static_assert(previous_area_layout::kKeptSize == area_layout::kMaxDays);

NodeRecordBytes ConvertPreviousNodeRecord(
    std::span<const std::uint8_t, kPreviousNodeRecordSize> old) {
  namespace P = previous_node_layout;
  NodeRecordBytes out{};
  std::copy_n(old.begin(), P::kKeptSize, out.begin());
  // The + 1 is there because areas count from 1: area 1's flag moves from byte 141 to 294.
  std::copy_n(old.begin() + P::kLinkFlags, P::kLinkFlagCount,
              out.begin() + node_layout::kActiveEchosBase + 1);
  return out;
}

AreaRecordBytes ConvertPreviousAreaRecord(
    std::span<const std::uint8_t, kPreviousAreaRecordSize> old) {
  AreaRecordBytes out{};
  std::copy_n(old.begin(), previous_area_layout::kKeptSize, out.begin());
  return out;
}

}  // namespace vmr
