// One input of the packet-reader fuzzer, shared by the libFuzzer target
// (fuzz/packet_reader_fuzz.cpp) and the test that replays the kept inputs
// of fuzz/corpus/packet_reader/ in the ordinary test suite.
//
// Input layout: byte 0 holds the settings (bits 0-5: maxMessageSize =
// 256 + 8 * value, so that texts are cut at 0 to 504 bytes; bit 6: a point
// net 201; bit 7: the password check on), byte 1 the free memory (below
// 128: value * 16 bytes, so that texts are read in small portions; else
// plenty); the rest is the packet file. Shorter inputs are padded with
// zeros.
//
// The packet goes through ImportPacket, as the toss would import it, with
// two linked systems (one with a packet password), on a host that serves
// the packet from memory. The result names the first broken promise of
// the reader's contract, empty when all held.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/config.h"
#include "core/log.h"
#include "host/memory_file.h"
#include "import/message_handler.h"
#include "import/packet_reader.h"

namespace vmr::fuzz {

inline constexpr const char* kFuzzPacketPath = "FUZZ.PKT";

// A machine with nothing on it but the packet.
class PacketOnlyHost : public Host {
 public:
  PacketOnlyHost(std::string packet, std::uint32_t freeMemory)
      : packet_(std::move(packet)), freeMemory_(freeMemory) {}
  DosError openFile(const std::string& path, OpenMode mode,
                    std::unique_ptr<HostFile>& out) override {
    if (path != kFuzzPacketPath || mode != OpenMode::Read) return dos::kAccessDenied;
    auto file = std::make_unique<MemoryFile>(packet_);
    file->refuseSeeksPastEnd = true;
    out = std::move(file);
    return dos::kOk;
  }
  std::string resolveExisting(const std::string&) override { return std::string(); }
  bool fileExists(const std::string&) override { return false; }
  bool directoryExists(const std::string&) override { return false; }
  DosError removeFile(const std::string&) override { return dos::kAccessDenied; }
  DosError moveFile(const std::string&, const std::string&) override { return dos::kAccessDenied; }
  DosError placeFile(const std::string&, const std::string&) override { return dos::kAccessDenied; }
  std::uint64_t directoryStamp(const std::string&) override { return 0; }
  DosError replaceFile(const std::string&, const std::string&) override {
    return dos::kAccessDenied;
  }
  bool sameDirectory(const std::string& a, const std::string& b) override { return a == b; }
  DosError makeDirectory(const std::string&) override { return dos::kAccessDenied; }
  std::vector<FileInfo> findFiles(const std::string&, const std::string&) override { return {}; }
  DosError getFileTime(const std::string&, std::uint32_t&) override { return dos::kFileNotFound; }
  DosError setFileTime(const std::string&, std::uint32_t) override { return dos::kFileNotFound; }
  std::string currentDirectory() override { return std::string(); }
  DateTime now() override { return DateTime{}; }
  std::uint32_t ticks() override { return 0; }
  void sleepMs(std::uint32_t) override {}
  std::uint64_t freeDiskBytes(const std::string&) override { return 0; }
  std::uint32_t freeMemory() override { return freeMemory_; }
  std::uint32_t largestFreeBlock() override { return 1u << 20; }
  int freeFileHandles() override { return 10; }
  std::optional<std::string> getEnv(const std::string&) override { return std::nullopt; }
  CountryInfo country() override { return CountryInfo{}; }
  bool fileSharingLoaded() override { return false; }
  int stopRequested() override { return 0; }
  ProgramResult runProgram(const std::string&) override { return ProgramResult{2, 0, false}; }
  ProgramResult runShellCommand(const std::string&) override { return ProgramResult{2, 0, false}; }

 private:
  std::string packet_;
  std::uint32_t freeMemory_;
};

inline std::string CheckHandedMessage(const PackedMessage& m, const MessageText& text,
                                      std::size_t limit) {
  using namespace message_limits;
  if (m.textLength > text.size()) return "textLength beyond the buffer";
  if (m.textLength > limit + 2) return "text beyond the limit";
  if (m.textLength == 1) return "a text of one byte";
  if (m.textLength >= 2) {
    if (text[m.textLength - 2] != '\r' || text[m.textLength - 1] != '\n') {
      return "text does not end in CR LF";
    }
    if (m.textLength >= 3 && text[m.textLength - 3] < ' ') return "text ends in two line ends";
  }
  // Visible characters are counted from lines while they are in the
  // buffer; the final strip may take control characters off the end
  // again, so they are bounded by the limit, not by textLength.
  if (m.visibleChars > limit) return "more visible characters than the text can hold";
  if (m.toName.size() > kMaxName || m.fromName.size() > kMaxName) return "name too long";
  if (m.subject.size() > kMaxSubject) return "subject too long";
  if (m.areaTag.size() > kMaxAreaTag) return "areaTag too long";
  if (!m.areaTag.empty() && (m.areaTag.front() == ' ' || m.areaTag.back() == ' ')) {
    return "areaTag not trimmed";
  }
  // An AREA line that names no usable area (empty, or a tag too long)
  // leaves the tag empty and is echomail all the same: a bad message.
  if (m.isNetmail != (m.areaTag.empty() && m.areaFault.empty())) {
    return "isNetmail disagrees with areaTag";
  }
  if (m.path.size() > kMaxPath) return "path too long";
  if (m.intlText.size() > kMaxIntl) return "intlText too long";
  if (m.seenByCount > kMaxSeenBy) return "SEEN-BY table overflow";
  if (m.replyToNum != 0 || m.replyToPos != 0 || m.nextReplyNum != 0) return "reply words set";
  return std::string();
}

// Checks every message as the toss would get it.
class CheckingHandler : public MessageHandler {
 public:
  explicit CheckingHandler(std::size_t limit) : limit_(limit) {}
  ErrorCode HandleMessage(ImportedPacket& packet, PackedMessage& message,
                          MessageText& text) override {
    ++messages;
    if (broken.empty()) broken = CheckHandedMessage(message, text, limit_);
    if (broken.empty() && packet.name != kFuzzPacketPath) broken = "packet name changed";
    return status::kOk;
  }
  std::string broken;
  std::size_t messages = 0;

 private:
  std::size_t limit_;
};

inline std::string ExercisePacketReader(const std::uint8_t* data, std::size_t size) {
  std::uint8_t head[2] = {0, 0};
  for (std::size_t i = 0; i < 2 && i < size; ++i) head[i] = data[i];
  const std::string packet =
      size > 2 ? std::string(reinterpret_cast<const char*>(data) + 2, size - 2) : std::string();

  ProcessorConfig config;
  config.mainAddress = NetAddress{2, 201, 100, 0};
  config.maxMessageSize = static_cast<std::uint16_t>(256 + 8 * (head[0] & 0x3F));
  config.pointNet = (head[0] & 0x40) != 0 ? 201 : 0;
  config.showDetails = true;
  const bool checkPassword = (head[0] & 0x80) != 0;
  const std::uint32_t freeMemory = head[1] < 128 ? head[1] * 16u : 600000u;

  PacketOnlyHost host(packet, freeMemory);
  NodeList nodes(2);
  nodes[0].address = nodes[0].altAddress = NetAddress{2, 201, 300, 0};
  nodes[0].packetPassword = "SECRET";
  nodes[1].address = nodes[1].altAddress = NetAddress{2, 201, 301, 0};
  LogWriter log(host);  // never opened: lines go nowhere
  RunCounters counters;
  std::ostream screen(nullptr);  // output is dropped
  const std::size_t limit = TextReadLimitsFor(config, freeMemory).limit;
  CheckingHandler handler(limit);
  PacketImportContext context{host, config, nodes, log, counters, screen, handler};

  bool packetOk = false;
  const ErrorCode st = ImportPacket(context, kFuzzPacketPath, checkPassword, packetOk);
  if (!handler.broken.empty()) return handler.broken;
  if (st != status::kOk && !(st >= packet_status::kCantReadHeader && st <= packet_status::kNoMark)) {
    return "unexpected status " + std::to_string(st);
  }
  if (packetOk != (st == status::kOk && counters.securityViolations == 0)) {
    return "packetOk disagrees with the status";
  }
  if (counters.securityViolations > 1) return "more than one security violation";
  if (counters.securityViolations == 1 && handler.messages != 0) {
    return "messages read from a refused packet";
  }
  if (nodes[0].importCount + nodes[1].importCount > handler.messages) {
    return "more messages counted than handed on";
  }
  if (packet.size() < kPacketHeaderSize && st != packet_status::kCantReadHeader) {
    return "a short header was read";
  }
  return std::string();
}

}  // namespace vmr::fuzz
