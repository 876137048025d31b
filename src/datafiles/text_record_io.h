// Reading and writing runs of TextRecords at a record position, shared by
// the conference and user-key files. Internal to datafiles/.
#pragma once

#include <cstdint>
#include <span>

#include "datafiles/text_record.h"
#include "host/host.h"

namespace vmr::text_record_io {

// Reads records first, first + 1, ... into `records`; a short read is
// dos::kReadFault.
[[nodiscard]] DosError ReadRecords(HostFile& file, std::uint32_t first, std::span<TextRecord> records);
// Writes `records` from record `first` on in one write.
[[nodiscard]] DosError WriteRecords(HostFile& file, std::uint32_t first,
                      std::span<const TextRecord> records);
// Writes `count` all-zero records from the start of the file.
[[nodiscard]] DosError WriteEmptyRecords(HostFile& file, std::uint32_t count);

}  // namespace vmr::text_record_io
