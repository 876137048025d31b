#include "msgbase/existing_base_check.h"

#include <array>
#include <map>
#include <memory>
#include <optional>

#include "core/utils.h"
#include "msgbase/hudson_format.h"

namespace vmr {

using namespace hudson;

namespace {

std::string Num(std::uint64_t n) { return std::to_string(n); }

// Findings grouped by kind, so that a base damaged in one way does not
// bury the other kinds under thousands of lines of the same kind.
class Findings {
 public:
  explicit Findings(std::size_t maxDetails) : maxDetails_(maxDetails) {}

  // Past the limit a finding is only counted, which bounds the memory a badly damaged base can
  // take while the totals stay exact.
  void add(const std::string& kind, const std::string& line) {
    auto [it, inserted] = kinds_.try_emplace(kind);
    if (inserted) order_.push_back(kind);
    Kind& k = it->second;
    if (k.lines.size() < maxDetails_) k.lines.push_back(line);
    ++k.count;
    ++total_;
  }

  std::size_t total() const { return total_; }

  // Follows the order in which the kinds first turned up, since the map itself would sort them by
  // name. With a limit of 10, a kind with 13 findings gives its first 10 lines and then "... and 3
  // more".
  void appendTo(std::vector<std::string>& out) const {
    for (const std::string& kind : order_) {
      const Kind& k = kinds_.at(kind);
      out.insert(out.end(), k.lines.begin(), k.lines.end());
      if (k.count > k.lines.size()) {
        out.push_back("... and " + Num(k.count - k.lines.size()) + " more: " + kind);
      }
    }
  }

 private:
  struct Kind {
    std::size_t count = 0;
    std::vector<std::string> lines;
  };
  std::size_t maxDetails_;
  std::size_t total_ = 0;
  std::map<std::string, Kind> kinds_;
  std::vector<std::string> order_;
};

// One file of the base. If the open fails, `file` must not be used and `bytes` stays 0, so record
// counts derived from it come out as 0.
struct BaseFile {
  const char* name;
  std::size_t recordSize;
  std::unique_ptr<HostFile> file;
  std::uint64_t bytes = 0;
  bool present = false;
};

// Reads `count` records of `size` bytes from record `first` on; fewer when
// the file ends or a read fails.
std::vector<std::uint8_t> ReadRecords(HostFile& file, std::uint64_t first, std::size_t count,
                                      std::size_t size) {
  std::vector<std::uint8_t> bytes(count * size);
  std::size_t got = 0;
  // A failed seek or read counts as nothing read, so callers judge by the size of the result and
  // get no error code.
  if (file.seek(first * size) != dos::kOk || file.read(bytes, got) != dos::kOk) got = 0;
  // Drops a record cut off by the end of the file: with 3-byte records, 10 bytes read are trimmed
  // to 9.
  bytes.resize(got - got % size);
  return bytes;
}

}  // namespace

BaseCheckReport ExistingBaseCheck::check(const std::string& path, bool lockBase) {
  BaseCheckReport report;
  const std::string dir = NormaliseDir(path);
  Findings findings(maxDetails_);

  std::array<BaseFile, 5> files = {{{kInfoFile, kInfoSize, nullptr},
                                    {kHeaderFile, kHeaderSize, nullptr},
                                    {kTextFile, kBlockSize, nullptr},
                                    {kToIdxFile, kToIdxSize, nullptr},
                                    {kIdxFile, kIdxSize, nullptr}}};
  BaseFile& info = files[0];
  BaseFile& hdr = files[1];
  BaseFile& txt = files[2];
  BaseFile& toIdx = files[3];
  BaseFile& idx = files[4];

  for (BaseFile& f : files) {
    f.present = host_.openFile(dir + f.name, OpenMode::Read, f.file) == dos::kOk;
  }
  if (!hdr.present) {
    report.lines.push_back("No message base in " + dir + " (" + kHeaderFile + " is missing)");
    return report;
  }
  report.found = true;

  // A read lock on the lock byte keeps writers out while the files are
  // read, and lets other readers (another check) in.
  bool locked = false;
  if (lockBase && info.present) {
    locked = info.file->lockRegionWaiting(kLockOffset, kLockLength, lockRetry_.waitMs) ==
             dos::kOk;
    if (!locked) {
      report.lines.push_back("The message base is locked by another program;"
                             " its files may change while they are checked");
    }
  }

  for (BaseFile& f : files) {
    if (!f.present) {
      findings.add("missing files", std::string(f.name) + " is missing");
      continue;
    }
    if (f.file->size(f.bytes) != dos::kOk) f.bytes = 0;
    if (&f == &info) {
      if (f.bytes != kInfoSize) {
        findings.add("file sizes", std::string(f.name) + ": " + Num(f.bytes) +
                                       " bytes, its record has " + Num(kInfoSize));
      }
    } else if (f.bytes % f.recordSize != 0) {
      findings.add("file sizes", std::string(f.name) + ": " + Num(f.bytes) +
                                     " bytes is not a whole number of " + Num(f.recordSize) +
                                     "-byte records (" + Num(f.bytes % f.recordSize) +
                                     " bytes left over)");
    }
  }

  const std::uint64_t headers = hdr.bytes / kHeaderSize;
  const std::uint64_t indexRecords = idx.bytes / kIdxSize;
  const std::uint64_t textBlocks = txt.bytes / kBlockSize;
  for (const BaseFile* f : {&idx, &toIdx}) {
    const std::uint64_t n = f->bytes / f->recordSize;
    if (f->present && n != headers) {
      findings.add("record counts", std::string(f->name) + " holds " + Num(n) + " records, " +
                                        kHeaderFile + " " + Num(headers) +
                                        ": the base cannot be opened");
    }
  }

  // The index, the headers beside it and the text places.
  std::array<std::uint32_t, kBoards + 1> perBoard{};  // [b] = board b
  std::vector<bool> seen(32768, false);
  std::uint64_t active = 0;
  std::int32_t highest = 0;
  constexpr std::size_t kBatch = 512;
  for (std::uint64_t first = 0; idx.present && first < indexRecords; first += kBatch) {
    const std::size_t want =
        static_cast<std::size_t>(std::min<std::uint64_t>(kBatch, indexRecords - first));
    const std::vector<std::uint8_t> ib = ReadRecords(*idx.file, first, want, kIdxSize);
    const std::vector<std::uint8_t> hb = ReadRecords(*hdr.file, first, want, kHeaderSize);
    const std::size_t got = ib.size() / kIdxSize;
    for (std::size_t i = 0; i < got; ++i) {
      const std::uint64_t pos = first + i;
      const HudsonIndexRecord r = DecodeIndexRecord(ConstBytes(ib).subspan(i * kIdxSize, kIdxSize));
      if (r.msgNum == kDeletedMsgNum) continue;
      const std::string where = "message " + std::to_string(r.msgNum) + " (record " + Num(pos) + ")";
      if (r.msgNum < 0) {
        findings.add("message numbers", where + ": a negative number in " + kIdxFile);
        continue;
      }
      ++active;
      highest = std::max<std::int32_t>(highest, r.msgNum);
      if (seen[static_cast<std::size_t>(r.msgNum)]) {
        findings.add("message numbers", where + ": the number is stored twice");
      }
      seen[static_cast<std::size_t>(r.msgNum)] = true;
      if (r.board < 1 || r.board > kBoards) {
        findings.add("boards", where + ": board " + Num(r.board) + " is outside 1..200");
      } else {
        ++perBoard[r.board];
      }
      if ((i + 1) * kHeaderSize > hb.size()) continue;  // no header at this position
      const HudsonHeader h = DecodeHeader(ConstBytes(hb).subspan(i * kHeaderSize, kHeaderSize));
      if (h.msgNum != r.msgNum || h.board != r.board) {
        findings.add("index and headers",
                     where + ": " + kIdxFile + " says number " + std::to_string(r.msgNum) +
                         " board " + Num(r.board) + ", " + kHeaderFile + " number " +
                         std::to_string(h.msgNum) + " board " + Num(h.board));
      }
      const std::uint64_t end = static_cast<std::uint64_t>(h.startBlock) + h.numBlocks;
      if (end > textBlocks) {
        findings.add("text places", where + ": its text blocks " + Num(h.startBlock) + ".." +
                                        Num(end == 0 ? 0 : end - 1) + " reach past the " +
                                        Num(textBlocks) + " blocks of " + kTextFile);
      }
    }
  }

  // MSGINFO.BBS against the index.
  std::optional<HudsonInfo> counts;
  if (info.present && info.bytes >= kInfoSize) {
    std::array<std::uint8_t, kInfoSize> bytes{};
    std::size_t got = 0;
    if (info.file->seek(0) == dos::kOk && info.file->read(bytes, got) == dos::kOk &&
        got == kInfoSize) {
      counts = DecodeInfo(bytes);
    }
  }
  if (counts && idx.present) {
    if (counts->totalMsgs != active) {
      findings.add("MSGINFO.BBS counts", std::string(kInfoFile) + " counts " +
                                             Num(counts->totalMsgs) + " messages, the index holds " +
                                             Num(active));
    }
    for (int b = 1; b <= kBoards; ++b) {
      if (counts->active(b) != perBoard[static_cast<std::size_t>(b)]) {
        findings.add("MSGINFO.BBS counts",
                     "Board " + std::to_string(b) + ": " + kInfoFile + " counts " +
                         Num(counts->active(b)) + " messages, the index holds " +
                         Num(perBoard[static_cast<std::size_t>(b)]));
      }
    }
    if (counts->highMsg < highest) {
      findings.add("MSGINFO.BBS counts",
                   std::string(kInfoFile) + ": highMsg " + Num(counts->highMsg) +
                       " is below the highest stored number " + std::to_string(highest) +
                       "; new messages would reuse numbers");
    }
  }

  if (locked) IgnoreStatus(info.file->unlockRegion(kLockOffset, kLockLength));
  for (BaseFile& f : files) {
    if (f.file) IgnoreStatus(f.file->close());
  }

  std::size_t boardsUsed = 0;
  for (int b = 1; b <= kBoards; ++b) boardsUsed += perBoard[static_cast<std::size_t>(b)] > 0;
  report.lines.insert(report.lines.begin(),
                      "Message base " + dir + ": " + Num(active) + " messages in " +
                          Num(boardsUsed) + " boards, " + Num(headers) + " headers, " +
                          Num(textBlocks) + " text blocks");
  findings.appendTo(report.lines);
  report.problems = findings.total();
  report.lines.push_back(report.problems == 0
                             ? "Message base check: no problems found"
                             : "Message base check: " + Num(report.problems) +
                                   (report.problems == 1 ? " problem" : " problems") + " found");
  return report;
}

}  // namespace vmr
