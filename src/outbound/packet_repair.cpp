#include "outbound/packet_repair.h"

#include <array>
#include <memory>
#include <vector>

#include "core/coding.h"
#include "core/utils.h"

namespace vmr {

namespace {

constexpr std::size_t kHeaderSize = 58;
constexpr std::size_t kFixedPart = 12;
constexpr int kTexts = 5;  // date, to name, from name, subject, text

// Where the packet's whole part ends: the offset of its end mark when it
// has one (`whole`), else the offset behind its last whole message.
std::size_t WholeEnd(const std::vector<std::uint8_t>& bytes, bool& whole) {
  // `pos` moves only past a message whose five texts all end inside the data, so every early
  // return gives a clean cut. With a message at 58, its texts start at 58 + 2 + 12 = 72; five
  // empty ones end at 77, the next `pos`.
  whole = false;
  std::size_t pos = kHeaderSize;
  while (pos + 2 <= bytes.size()) {
    const std::uint16_t mark = static_cast<std::uint16_t>(bytes[pos] | (bytes[pos + 1] << 8));
    if (mark == 0) {
      whole = true;
      return pos;
    }
    if (mark != 2) return pos;
    std::size_t p = pos + 2 + kFixedPart;
    for (int i = 0; i < kTexts && p <= bytes.size(); ++i) {
      while (p < bytes.size() && bytes[p] != 0) ++p;
      // No NUL before the end of the data: the message is cut, so the answer is its own start.
      if (p >= bytes.size()) return pos;
      ++p;
    }
    // Reached when the data ends inside the fixed part, since the text loop then never runs.
    if (p > bytes.size()) return pos;
    pos = p;
  }
  return pos;
}

}  // namespace

bool PacketReadsToItsEnd(Host& host, const std::string& path) {
  std::unique_ptr<HostFile> file;
  if (host.openFile(path, OpenMode::Read, file) != dos::kOk) return false;
  std::uint64_t size = 0;
  bool whole = false;
  if (file->size(size) == dos::kOk && size >= kHeaderSize) {
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
    std::size_t got = 0;
    if (file->read(bytes, got) == dos::kOk && got == bytes.size()) WholeEnd(bytes, whole);
  }
  IgnoreStatus(file->close());
  return whole;
}

PacketState RepairOutboundPacket(Host& host, const std::string& path) {
  std::unique_ptr<HostFile> file;
  if (host.openFile(path, OpenMode::ReadWrite, file) != dos::kOk) return PacketState::kUnreadable;
  std::uint64_t size = 0;
  if (file->size(size) != dos::kOk) return PacketState::kUnreadable;
  if (size < kHeaderSize) {
    IgnoreStatus(file->close());
    return host.removeFile(path) == dos::kOk ? PacketState::kRemoved : PacketState::kUnreadable;
  }
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
  std::size_t got = 0;
  if (file->seek(0) != dos::kOk || file->read(bytes, got) != dos::kOk || got != bytes.size()) {
    IgnoreStatus(file->close());
    return PacketState::kUnreadable;
  }
  bool whole = false;
  const std::size_t end = WholeEnd(bytes, whole);
  if (whole) {
    IgnoreStatus(file->close());
    return PacketState::kWhole;
  }
  const std::array<std::uint8_t, 2> packetEnd{};
  // The steps stop at the first failure. The cut comes first, so that no bytes of a half message
  // remain behind the new end.
  const bool ok = file->truncate(end) == dos::kOk && file->seek(end) == dos::kOk &&
                  file->write(packetEnd) == dos::kOk && file->commit() == dos::kOk;
  IgnoreStatus(file->close());
  return ok ? PacketState::kMended : PacketState::kUnreadable;
}

int RepairOutboundPackets(Host& host, const std::string& dir, LogWriter& log) {
  const std::string directory = NormaliseDir(dir);
  int changed = 0;
  for (const FileInfo& f : host.findFiles(directory, "*.PKT")) {
    switch (RepairOutboundPacket(host, directory + f.name)) {
      case PacketState::kMended:
        log.Line('-', "Packet " + f.name + " mended after an interrupted run");
        ++changed;
        break;
      case PacketState::kRemoved:
        log.Line('-', "Packet " + f.name + " removed after an interrupted run");
        ++changed;
        break;
      case PacketState::kWhole:
      case PacketState::kUnreadable:
        break;
    }
  }
  return changed;
}

}  // namespace vmr
