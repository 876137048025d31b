// The node and area records of the previous version of the system, and
// their conversion into today's NodeRecord and AreaRecord layouts.
//
// There is no version mark in either file: a file is taken as the
// previous version when its size is a multiple of the old record size.
//
// Previous node record, 641 bytes:
//
//   offset size
//        0  135  the fields of NodeRecord bytes 0..134, same layout
//      135    6  settings this version no longer has: dropped
//      141  500  link flag of area a (1..500) at 140 + a
//
// It becomes a 794-byte NodeRecord: bytes 0..134 as they were, 135..293
// zero (the reserved block that took the place of the dropped bytes),
// 294..793 the link flags.
//
// Previous area record, 260 bytes: AreaRecord bytes 0..259, from echoName
// to conference. The purge limits and totals came later: converted, the
// record gets zeros from 260 to 399.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "datafiles/area_record.h"
#include "datafiles/node_record.h"

namespace vmr {

inline constexpr std::size_t kPreviousNodeRecordSize = 641;
inline constexpr std::size_t kPreviousAreaRecordSize = 260;

namespace previous_node_layout {
// Bytes 0..134 keep their place and meaning.
inline constexpr std::size_t kKeptSize = 135;
inline constexpr std::size_t kDropped = 135;
inline constexpr std::size_t kDroppedSize = 6;
// The link flag of area a lies at kLinkFlagBase + a, a = 1..500.
inline constexpr std::size_t kLinkFlagBase = 140;
inline constexpr std::size_t kLinkFlags = kLinkFlagBase + 1;
inline constexpr std::size_t kLinkFlagCount = 500;
}  // namespace previous_node_layout

namespace previous_area_layout {
// Bytes 0..259 keep their place and meaning.
inline constexpr std::size_t kKeptSize = 260;
}  // namespace previous_area_layout

NodeRecordBytes ConvertPreviousNodeRecord(
    std::span<const std::uint8_t, kPreviousNodeRecordSize> old);
AreaRecordBytes ConvertPreviousAreaRecord(
    std::span<const std::uint8_t, kPreviousAreaRecordSize> old);

}  // namespace vmr
