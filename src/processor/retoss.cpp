#include "processor/retoss.h"

#include <algorithm>
#include <charconv>
#include <map>
#include <memory>
#include <sstream>

#include "core/file_replacement.h"
#include "import/packet_header.h"
#include "msgbase/msg_header.h"
#include "outbound/outbound_packets.h"

namespace vmr {

namespace {

constexpr char kHeaderStart[] = "=== AREA:";
constexpr char kBlockEnd[] = "\r\n\r\n";
constexpr char kJournalFirstLine[] = "VELMOR RETOSS 1";
constexpr char kUnplacedName[] = "RETOSS.$PK";
constexpr char kPlacedPattern[] = "RETOSS??.$PK";
// At most this many messages go into one packet; a sender with more gets
// several.
constexpr std::size_t kMessagesPerPacket = 200;

ErrorCode PacketWriteFault() { return status::Code(status::kInPackets, status::kWrite); }

// "2:250/200" or "2:250/200.1"; false for anything else.
bool ParseFullAddress(const std::string& text, NetAddress& out) {
  unsigned values[4] = {0, 0, 0, 0};
  const char separators[] = {':', '/', '.'};
  std::size_t pos = 0;
  for (int i = 0; i < 4; ++i) {
    const char* begin = text.data() + pos;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(begin, end, values[i]);
    if (ec != std::errc() || ptr == begin || values[i] > 0xFFFF) return false;
    pos = static_cast<std::size_t>(ptr - text.data());
    if (pos == text.size()) {
      if (i < 2) return false;
      break;
    }
    if (i == 3 || text[pos] != separators[i]) return false;
    ++pos;
  }
  out = NetAddress{static_cast<std::uint16_t>(values[0]), static_cast<std::uint16_t>(values[1]),
                   static_cast<std::uint16_t>(values[2]), static_cast<std::uint16_t>(values[3])};
  return true;
}

struct Journal {
  std::string unplaced;  // the packet under its RETOSSnn.$PK name
  std::string packet;    // the name the toss reads it under
  std::vector<std::pair<std::uint64_t, std::string>> badFiles;  // size, path
};

std::string EncodeJournal(const Journal& j) {
  std::string out = std::string(kJournalFirstLine) + "\n";
  out += "T " + j.unplaced + "\n";
  out += "P " + j.packet + "\n";
  for (const auto& [size, path] : j.badFiles) out += "B " + std::to_string(size) + " " + path + "\n";
  return out;
}

bool DecodeJournal(const std::string& text, Journal& j) {
  std::istringstream in(text);
  std::string line;
  if (!std::getline(in, line) || line != kJournalFirstLine) return false;
  while (std::getline(in, line)) {
    if (line.size() < 3 || line[1] != ' ') return false;
    const std::string rest = line.substr(2);
    if (line[0] == 'T') {
      j.unplaced = rest;
    } else if (line[0] == 'P') {
      j.packet = rest;
    } else if (line[0] == 'B') {
      const std::size_t blank = rest.find(' ');
      if (blank == std::string::npos) return false;
      std::uint64_t size = 0;
      const auto [ptr, ec] = std::from_chars(rest.data(), rest.data() + blank, size);
      if (ec != std::errc() || ptr != rest.data() + blank) return false;
      j.badFiles.emplace_back(size, rest.substr(blank + 1));
    } else {
      return false;
    }
  }
  return !j.unplaced.empty() && !j.packet.empty();
}

bool ReadSmallFile(Host& host, const std::string& path, std::string& out) {
  std::unique_ptr<HostFile> file;
  if (host.openFile(path, OpenMode::Read, file) != dos::kOk) return false;
  std::uint64_t size = 0;
  if (file->size(size) != dos::kOk || size > 16u * 1024 * 1024) return false;
  std::vector<std::uint8_t> bytes(size);
  std::size_t got = 0;
  const bool ok = file->read(bytes, got) == dos::kOk && got == size;
  IgnoreStatus(file->close());
  out.assign(bytes.begin(), bytes.end());
  return ok;
}

std::uint64_t FileSize(Host& host, const std::string& path) {
  std::unique_ptr<HostFile> file;
  std::uint64_t size = 0;
  if (host.openFile(path, OpenMode::Read, file) != dos::kOk) return UINT64_MAX;
  if (file->size(size) != dos::kOk) size = UINT64_MAX;
  IgnoreStatus(file->close());
  return size;
}

// The bytes of a written file, appended.
void Append(std::vector<std::uint8_t>& out, const std::vector<std::uint8_t>& bytes) {
  out.insert(out.end(), bytes.begin(), bytes.end());
}

// One message of a bad folder whose cause is gone.
struct Candidate {
  std::string dir;
  std::uint16_t number = 0;
  std::size_t sender = 0;  // index into the node list
};

class Retosser {
 public:
  explicit Retosser(RetossRun& run) : run_(run) {}

  void Collect(const std::string& dir, RetossCounts& counts);
  [[nodiscard]] ErrorCode MoveAll(RetossCounts& counts);

 private:
  // Whether the message's cause is gone; `sender` is set then.
  bool CauseGone(const PutAsideHeader& header, std::size_t& sender) const;
  [[nodiscard]] ErrorCode MoveBatch(std::size_t sender, const std::vector<const Candidate*>& batch,
                                    std::uint32_t& moved);
  [[nodiscard]] bool ReadMessage(const Candidate& c, PackedMessage& message, MessageText& payload,
                                 std::uint64_t& fileSize, PutAsideHeader& header);
  std::string FreePacketName();

  RetossRun& run_;
  std::vector<Candidate> candidates_;
};

bool Retosser::CauseGone(const PutAsideHeader& header, std::size_t& sender) const {
  if (header.word != "BAD MESSAGE" && header.word != "ILLEGAL IMPORT") return false;
  const NodeList& nodes = run_.nodes;
  const auto it = std::find_if(nodes.begin(), nodes.end(),
                               [&](const NodeLink& l) { return l.address == header.sender; });
  if (it == nodes.end()) return false;
  sender = static_cast<std::size_t>(it - nodes.begin());
  const std::uint16_t number = run_.areas.findByName(header.areaTag);
  const AreaEntry* area = number == kNoArea ? nullptr : run_.areas.entry(number);
  if (area == nullptr) return it->record.createUnknownEchos;
  if (!run_.config.checkIllegal) return true;
  return std::find(area->links.begin(), area->links.end(), sender) != area->links.end();
}

bool Retosser::ReadMessage(const Candidate& c, PackedMessage& message, MessageText& payload,
                           std::uint64_t& fileSize, PutAsideHeader& header) {
  fileSize = FileSize(run_.host, MsgFilePath(c.dir, c.number));
  MessageText text;
  if (run_.msgStore.readMsgHeader(c.dir, c.number, message) != status::kOk ||
      run_.msgStore.readMsgText(c.dir, c.number, false, nullptr, message, text) != status::kOk) {
    return false;
  }
  // A text cut short by the reader's limit would be sent on cut: such a
  // message stays.
  if (fileSize == UINT64_MAX || fileSize > msg_layout::kHeaderSize + message.textLength + 1u) return false;
  header = ReadPutAsideHeader(text, message.textLength);
  if (!header.ok) return false;
  payload.assign(text.begin() + static_cast<std::ptrdiff_t>(header.textStart),
                 text.begin() + message.textLength);
  message.textLength = static_cast<std::uint16_t>(payload.size());
  message.areaTag = header.areaTag;
  message.isNetmail = false;
  ClearSentAttributes(message);
  return true;
}

void Retosser::Collect(const std::string& dir, RetossCounts& counts) {
  for (const FileInfo& f : run_.host.findFiles(dir, "*.MSG")) {
    const std::uint16_t number = MsgNumberOfName(f.name);
    if (number == 0) continue;
    PackedMessage message;
    MessageText text;
    std::uint64_t size = 0;
    Candidate c{dir, number, 0};
    PutAsideHeader header;
    header.ok = ReadMessage(c, message, text, size, header);
    if (header.ok && CauseGone(header, c.sender)) {
      candidates_.push_back(c);
    } else {
      ++counts.kept;
    }
  }
}

std::string Retosser::FreePacketName() {
  std::uint32_t number = PacketNumber(run_.host.now());
  const std::string& dir = run_.config.unpackDir;
  while (!run_.host.resolveExisting(dir + PacketFileName(number)).empty()) ++number;
  return dir + PacketFileName(number);
}

ErrorCode Retosser::MoveBatch(std::size_t sender, const std::vector<const Candidate*>& batch,
                              std::uint32_t& moved) {
  Host& host = run_.host;
  const ProcessorConfig& config = run_.config;
  NodeLink& link = run_.nodes[sender];
  // 1. The packet, from the sender to us, whole under a name the toss
  // does not read.
  PacketHeader header = OutboundPacketHeader(link, host.now());
  std::swap(header.origNode, header.destNode);
  std::swap(header.origNet, header.destNet);
  std::swap(header.origZone, header.destZone);
  std::swap(header.qOrigZone, header.qDestZone);
  std::swap(header.origPoint, header.destPoint);
  header.netmailFlag = 0;
  header.echomailFlag = 1;
  std::vector<std::uint8_t> bytes(kPacketHeaderSize);
  EncodePacketHeader(header, bytes);
  Journal journal;
  for (const Candidate* c : batch) {
    PackedMessage message;
    MessageText payload;
    std::uint64_t size = 0;
    PutAsideHeader again;
    if (!ReadMessage(*c, message, payload, size, again)) continue;  // gone since
    Append(bytes, EncodePackedMessage(message, payload));
    journal.badFiles.emplace_back(size, MsgFilePath(c->dir, c->number));
  }
  if (journal.badFiles.empty()) return status::kOk;
  bytes.push_back(0);
  bytes.push_back(0);
  FileReplacement packet(host);
  if (packet.begin(config.unpackDir + kUnplacedName, FileReplacement::Purpose::kPlaceAsNew) != dos::kOk ||
      packet.write(bytes) != dos::kOk) {
    run_.log.Line('!', "Retoss: can't write a packet into " + config.unpackDir);
    return PacketWriteFault();
  }
  std::string unplaced;
  for (int n = 0; n < 100 && unplaced.empty(); ++n) {
    const std::string name = "RETOSS" + std::string(n < 10 ? "0" : "") + std::to_string(n) + ".$PK";
    const DosError placed = packet.placeAsNew(config.unpackDir + name);
    if (placed == dos::kOk) {
      unplaced = config.unpackDir + name;
    } else if (placed != dos::kFileExists) {
      break;
    }
  }
  if (unplaced.empty() || (config.flushAfterWrite && packet.commit() != dos::kOk)) {
    run_.log.Line('!', "Retoss: can't write a packet into " + config.unpackDir);
    return PacketWriteFault();
  }
  // 2. The journal names the packet and the files it holds.
  journal.unplaced = unplaced;
  journal.packet = FreePacketName();
  const std::string text = EncodeJournal(journal);
  FileReplacement record(host);
  const std::string journalPath = config.messageBaseDir + kRetossJournalName;
  if (record.begin(journalPath) != dos::kOk ||
      record.write(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size())) != dos::kOk ||
      record.finish() != dos::kOk) {
    IgnoreStatus(host.removeFile(unplaced));
    run_.log.Line('!', "Retoss: can't write " + journalPath);
    return status::Code(status::kInPackets, status::kCreate);
  }
  // 3. The packet under its name; 4. and 5. as the next retoss would.
  if (host.moveFile(unplaced, journal.packet) != dos::kOk) {
    run_.log.Line('!', "Retoss: can't rename " + unplaced + " to " + journal.packet);
    return status::Code(status::kInPackets, status::kAccess);
  }
  RetossRun& run = run_;
  if (const ErrorCode st = FinishRetoss(run); st != status::kOk) return st;
  moved += static_cast<std::uint32_t>(journal.badFiles.size());
  const std::string name = journal.packet.substr(config.unpackDir.size());
  run_.log.Line('-', "Retoss: " + std::to_string(journal.badFiles.size()) + " messages from " +
                         FormatAddress(link.address) + " into " + name);
  return status::kOk;
}

ErrorCode Retosser::MoveAll(RetossCounts& counts) {
  // Sender by sender, each in the order of its folder.
  std::map<std::size_t, std::vector<const Candidate*>> bySender;
  for (const Candidate& c : candidates_) bySender[c.sender].push_back(&c);
  for (const auto& [sender, all] : bySender) {
    for (std::size_t start = 0; start < all.size(); start += kMessagesPerPacket) {
      const std::size_t end = std::min(all.size(), start + kMessagesPerPacket);
      const std::vector<const Candidate*> batch(all.begin() + static_cast<std::ptrdiff_t>(start),
                                                all.begin() + static_cast<std::ptrdiff_t>(end));
      if (const ErrorCode st = MoveBatch(sender, batch, counts.retossed); st != status::kOk) return st;
    }
  }
  return status::kOk;
}

}  // namespace

PutAsideHeader ReadPutAsideHeader(const MessageText& text, std::size_t length) {
  PutAsideHeader h;
  const std::string s(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(std::min(length, text.size())));
  if (s.rfind(kHeaderStart, 0) != 0) return h;
  const std::size_t tagEnd = s.find(kBlockEnd);
  if (tagEnd == std::string::npos) return h;
  h.areaTag = s.substr(sizeof kHeaderStart - 1, tagEnd - (sizeof kHeaderStart - 1));
  std::size_t pos = tagEnd + 4;
  bool reasonRead = false;
  // The reason line, and whatever further "=== ..." lines a header may
  // carry; the message's own lines end in CR alone.
  while (s.compare(pos, 4, "=== ") == 0) {
    // A header line ends in CR LF CR LF at its first CR.
    const std::size_t end = s.find('\r', pos);
    if (end == std::string::npos || s.compare(end, 4, kBlockEnd) != 0) break;
    if (!reasonRead) {
      const std::string line = s.substr(pos + 4, end - pos - 4);
      const std::size_t from = line.find(" from ");
      if (from == std::string::npos) return PutAsideHeader{};
      h.word = line.substr(0, from);
      std::string address = line.substr(from + 6);
      address = address.substr(0, address.find_first_of(" :;,", address.find('/')));
      if (!ParseFullAddress(address, h.sender)) return PutAsideHeader{};
      reasonRead = true;
    }
    pos = end + 4;
  }
  if (!reasonRead) return PutAsideHeader{};
  h.textStart = pos;
  h.ok = true;
  return h;
}

ErrorCode FinishRetoss(RetossRun& run) {
  Host& host = run.host;
  const std::string journalPath = run.config.messageBaseDir + kRetossJournalName;
  if (host.fileExists(journalPath)) {
    std::string text;
    Journal journal;
    if (!ReadSmallFile(host, journalPath, text) || !DecodeJournal(text, journal)) {
      // Written in one step, so never cut: someone else's file, or one
      // damaged on the disk. The sysop must look at it.
      run.log.Line('!', "Retoss: " + journalPath + " can't be read; it is left for the sysop");
      return status::Code(status::kInPackets, status::kFormat);
    }
    if (host.fileExists(journal.unplaced)) {
      if (host.moveFile(journal.unplaced, journal.packet) != dos::kOk) {
        run.log.Line('!', "Retoss: can't rename " + journal.unplaced + " to " + journal.packet);
        return status::Code(status::kInPackets, status::kAccess);
      }
    }
    for (const auto& [size, path] : journal.badFiles) {
      // A file of another size under the name is a message stored since.
      if (host.fileExists(path) && FileSize(host, path) == size) {
        if (host.removeFile(path) != dos::kOk) {
          run.log.Line('!', "Retoss: can't remove " + path);
          return status::Code(status::kMsgFiles, status::kAccess);
        }
      }
    }
    if (host.removeFile(journalPath) != dos::kOk) {
      run.log.Line('!', "Retoss: can't remove " + journalPath);
      return status::Code(status::kInPackets, status::kAccess);
    }
  }
  // A packet that never got its journal: its messages are all still in
  // the bad folders.
  for (const FileInfo& f : host.findFiles(run.config.unpackDir, kPlacedPattern)) {
    IgnoreStatus(host.removeFile(run.config.unpackDir + f.name));
  }
  return status::kOk;
}

ErrorCode RetossBadFolders(RetossRun& run, RetossCounts& counts) {
  const ProcessorConfig& config = run.config;
  Retosser retosser(run);
  std::vector<std::string> dirs;
  for (const MessageDestination* d : {&config.badDest, &config.illegalDest}) {
    if (d->board >= 1 && d->board <= 200) {
      run.log.Line('-', "Retoss: board " + std::to_string(d->board) +
                            " of the message base is not retossed, only a *.MSG folder");
      continue;
    }
    if (d->dir.empty()) continue;
    const bool seen = std::any_of(dirs.begin(), dirs.end(), [&](const std::string& other) {
      return run.host.sameDirectory(other, d->dir);
    });
    if (!seen) dirs.push_back(d->dir);
  }
  for (const std::string& dir : dirs) retosser.Collect(dir, counts);
  const ErrorCode st = retosser.MoveAll(counts);
  const std::string line = "Retoss: " + std::to_string(counts.retossed) + " messages back to the toss, " +
                           std::to_string(counts.kept) + " kept";
  run.log.Line('-', line);
  run.screen << line << "\n\n";
  return st;
}

}  // namespace vmr
