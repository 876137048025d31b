/*
 * Moves runs of TextRecords between memory and an open file through one buffer, so each run costs
 * one seek and one read or write.
 */
#include "datafiles/text_record_io.h"

#include <vector>

namespace vmr::text_record_io {

DosError ReadRecords(HostFile& file, std::uint32_t first, std::span<TextRecord> records) {
  // The cast keeps the byte offset in 64 bits even where size_t has only 32.
  if (DosError e = file.seek(static_cast<std::uint64_t>(first) * kTextRecordSize)) return e;
  std::vector<std::uint8_t> buffer(records.size() * kTextRecordSize);
  std::size_t got = 0;
  if (DosError e = file.read(buffer, got)) return e;
  // Decoding starts only after the full length has arrived, so a failed or short read leaves the
  // caller's records unchanged.
  if (got != buffer.size()) return dos::kReadFault;
  const std::span<const std::uint8_t> all(buffer);
  for (std::size_t i = 0; i < records.size(); ++i) {
    records[i] = TextRecord::decode(all.subspan(i * kTextRecordSize).first<kTextRecordSize>());
  }
  return dos::kOk;
}

DosError WriteRecords(HostFile& file, std::uint32_t first,
                      std::span<const TextRecord> records) {
  if (DosError e = file.seek(static_cast<std::uint64_t>(first) * kTextRecordSize)) return e;
  std::vector<std::uint8_t> buffer(records.size() * kTextRecordSize);
  const std::span<std::uint8_t> all(buffer);
  for (std::size_t i = 0; i < records.size(); ++i) {
    records[i].encode(all.subspan(i * kTextRecordSize).first<kTextRecordSize>());
  }
  return file.write(buffer);
}

DosError WriteEmptyRecords(HostFile& file, std::uint32_t count) {
  if (DosError e = file.seek(0)) return e;
  // A zero length byte makes each of these records decode as an empty text.
  const std::vector<std::uint8_t> zeros(count * kTextRecordSize, 0);
  return file.write(zeros);
}

}  // namespace vmr::text_record_io
