#include "datafiles/area_table.h"

#include <algorithm>

#include "datafiles/area_file.h"

namespace vmr {

namespace {

ErrorCode AreaError(ErrorCode kind) { return status::Code(status::kAreaFile, kind); }

// slots_ has 501 elements, so 500 is still a valid index; 0 is refused although its slot exists.
bool ValidNumber(std::uint16_t number) { return number >= 1 && number <= kAreaCount; }

// Names are ordered by their bytes as unsigned values, so the code page
// 437 umlauts sort after 'Z' as they did on DOS.
bool NameLess(const std::string& a, const std::string& b) {
  return std::lexicographical_compare(
      a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        // Where plain char is signed, byte 0x80 would compare as -128 and sort before 'A'.
        return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
      });
}

// insert() and findByName() must build their keys the same way, or the binary search would miss. A
// 45-character name is both stored and sought by its first 40.
std::string NameKey(const std::string& name) {
  return UpperCaseNational(name.substr(0, area_layout::kEchoNameMax));
}

}  // namespace

std::string AreaOriginText(const std::string& originLine, const NetAddress& address,
                           const std::string& domain) {
  // "Home" at 1:2/3.4 with domain "net" gives "Home  (1:2/3.4@net)".
  std::string text = originLine + "  (" + std::to_string(address.zone) + ":" +
                     std::to_string(address.net) + "/" + std::to_string(address.node);
  if (address.point != 0) text += "." + std::to_string(address.point);
  if (!domain.empty()) text += "@" + domain;
  text += ")";
  // The cut takes from the end: a 60-character origin line and the "  (" use 63, leaving 17 for
  // address, domain and closing bracket.
  return text.substr(0, kAreaOriginTextMax);
}

std::string AreaDirectoryText(const std::string& directoryPath) {
  const std::string dir = NormaliseDir(directoryPath.substr(0, kAreaDirectoryMax));
  // The result is never empty, which isDirectoryArea() relies on to tell a directory area from
  // others.
  return dir.empty() ? "/" : dir;
}

std::string AreaJamBaseText(const std::string& directoryPath) {
  std::string path = directoryPath.substr(0, kAreaDirectoryMax);
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

std::string AreaFilePath(const std::string& systemDir) {
  return NormaliseDir(systemDir) + kAreaFileName;
}

void AreaTable::clear() {
  // The pointers go before the entries they point at are freed. defaultOrigin_ is left alone.
  byName_.clear();
  for (auto& slot : slots_) slot.reset();
}

ErrorCode AreaTable::load(Host& host, const std::string& systemDir,
                          const std::string& defaultOrigin) {
  clear();
  // Remembered before the file is looked at, so addArea() has it even when the load fails.
  defaultOrigin_ = defaultOrigin.substr(0, area_layout::kOriginLineMax);
  const std::string path = AreaFilePath(systemDir);
  // A file that cannot be opened passes this test; the open below says why.
  if (!RecordFileFits(host, path, kAreaRecordSize)) return AreaError(status::kFormat);

  AreaFile file(host);
  if (ErrorCode e = file.open(path, OpenMode::Read)) return e;
  std::uint32_t count = 0;
  if (ErrorCode e = file.count(count)) return e;
  // A file longer than 500 records has nowhere to put the rest: it is not
  // read, however long it is.
  count = std::min<std::uint32_t>(count, kAreaCount);
  std::vector<AreaRecord> block;
  // 250 records are read as blocks starting at 0, 100 and 200, the last one of 50.
  for (std::uint32_t first = 0; first < count; first += kAreaBlockRecords) {
    if (file.readBlock(first, std::min(kAreaBlockRecords, count - first), block) !=
        status::kOk) {
      // Areas from earlier blocks stay in the table here, unlike in the format failure below.
      return AreaError(status::kRead);
    }
    for (std::size_t i = 0; i < block.size(); ++i) {
      AreaRecord& record = block[i];
      // A previous-version file has the size of one of this version; its
      // records read in 400-byte steps give themselves away.
      if (!AreaRecordPlausible(record.stored)) {
        // Earlier records may already have been inserted; they came from the same misread file and
        // must go too.
        clear();
        return AreaError(status::kFormat);
      }
      if (record.isFree()) continue;
      // Position 4 in the block starting at 100 is area 105.
      const std::uint32_t number = first + static_cast<std::uint32_t>(i) + 1;
      if (record.originLine.empty()) record.originLine = defaultOrigin_;
      if (ErrorCode e = insert(host, record, static_cast<std::uint16_t>(number))) return e;
    }
  }
  // Everything has been read; a file only read loses nothing when its
  // close fails, so the run goes on with the table.
  IgnoreStatus(file.close());
  return status::kOk;
}

ErrorCode AreaTable::insert(Host& host, const AreaRecord& record, std::uint16_t number) {
  if (!ValidNumber(number)) return AreaError(status::kSeek);
  if (host.largestFreeBlock() <= kAreaEntryMemory) return status::kNotEnoughMemory;

  auto entry = std::make_unique<AreaEntry>();
  entry->name = NameKey(record.echoName);
  entry->kind = AreaKindOf(record.mailType);
  entry->recordIndex = static_cast<std::uint16_t>(number - 1);
  entry->number = number;
  entry->readSecurity = record.readSecurity;
  entry->writeSecurity = record.writeSecurity;
  entry->conference = record.conference;
  entry->originAddress = record.originAddress();
  entry->originDomain = record.originDomain;
  entry->originText = AreaOriginText(record.originLine, entry->originAddress, record.originDomain);
  if (record.isJam()) {
    entry->jamBase = AreaJamBaseText(record.directoryPath);
  } else if (record.exportToDirectory) {
    entry->directory = AreaDirectoryText(record.directoryPath);
  }

  if (slots_[number]) {
    byName_.erase(std::find(byName_.begin(), byName_.end(), slots_[number].get()));
  }
  const auto at = std::lower_bound(
      byName_.begin(), byName_.end(), entry->name,
      [](const AreaEntry* e, const std::string& name) { return NameLess(e->name, name); });
  byName_.insert(at, entry.get());
  slots_[number] = std::move(entry);
  return status::kOk;
}

ErrorCode AreaTable::addArea(Host& host, const std::string& systemDir, std::uint16_t number,
                             const AreaRecord& record) {
  if (!ValidNumber(number)) return AreaError(status::kSeek);
  // Record positions count from 0, hence number - 1. If insert() then fails for lack of memory,
  // the area is in the file but not in the table.
  if (ErrorCode e = WriteAreaRecord(host, AreaFilePath(systemDir), number - 1u, record)) {
    return e;
  }
  // A copy takes the default origin, so neither the caller's record nor the file gets it.
  AreaRecord inMemory = record;
  if (inMemory.originLine.empty()) inMemory.originLine = defaultOrigin_;
  return insert(host, inMemory, number);
}

// The counts are not reset here, so a second call in the same run would add them again.
ErrorCode AreaTable::saveTotals(Host& host, const std::string& systemDir) const {
  AreaFile file(host);
  if (ErrorCode e = file.open(AreaFilePath(systemDir), OpenMode::ReadWrite)) return e;
  std::uint32_t count = 0;
  if (ErrorCode e = file.count(count)) return e;
  // Only the 500 slots hold totals, however long the file is.
  count = std::min<std::uint32_t>(count, kAreaCount);
  std::vector<AreaRecord> block;
  for (std::uint32_t first = 0; first < count; first += kAreaBlockRecords) {
    if (file.readBlock(first, std::min(kAreaBlockRecords, count - first), block) !=
        status::kOk) {
      return AreaError(status::kRead);
    }
    bool changed = false;
    for (std::size_t i = 0; i < block.size(); ++i) {
      const std::uint32_t number = first + static_cast<std::uint32_t>(i) + 1;
      const AreaEntry* e = slots_[number].get();
      if (e == nullptr) continue;
      if (e->importedThisRun == 0 && e->exportedThisRun == 0) continue;
      // The totals are words on disk and wrap, as they always have.
      block[i].totalImport = static_cast<std::uint16_t>(block[i].totalImport + e->importedThisRun);
      // The sum is cut to 16 bits: a total of 65530 plus 10 is stored as 4.
      block[i].totalExport = static_cast<std::uint16_t>(block[i].totalExport + e->exportedThisRun);
      changed = true;
    }
    if (changed && file.writeBlock(first, block) != status::kOk) return AreaError(status::kWrite);
  }
  // Unlike in load(), a failed close is reported, because this file was written to.
  return file.close();
}

AreaEntry* AreaTable::entry(std::uint16_t number) {
  return ValidNumber(number) ? slots_[number].get() : nullptr;
}

const AreaEntry* AreaTable::entry(std::uint16_t number) const {
  return ValidNumber(number) ? slots_[number].get() : nullptr;
}

std::uint16_t AreaTable::findByName(const std::string& name) const {
  const std::string key = NameKey(name);
  const auto at = std::lower_bound(
      byName_.begin(), byName_.end(), key,
      [](const AreaEntry* e, const std::string& k) { return NameLess(e->name, k); });
  // lower_bound gives the first name not smaller than the key, which may be a different, larger
  // one, so equality is checked too.
  if (at == byName_.end() || (*at)->name != key) return kNoArea;
  return (*at)->number;
}

std::string AreaTable::nameOf(std::uint16_t number) const {
  const AreaEntry* e = entry(number);
  return e ? e->name : std::string();
}

bool AreaTable::isEchomail(std::uint16_t number) const {
  const AreaEntry* e = entry(number);
  return e && e->kind == AreaKind::kEchomail;
}

bool AreaTable::isNetmail(std::uint16_t number) const {
  const AreaEntry* e = entry(number);
  return e && e->kind == AreaKind::kNetmail;
}

bool AreaTable::isNewmail(std::uint16_t number) const {
  const AreaEntry* e = entry(number);
  return e && e->kind == AreaKind::kNewmail;
}

bool AreaTable::isDirectoryArea(std::uint16_t number) const {
  const AreaEntry* e = entry(number);
  return e && !e->directory.empty();
}

bool AreaTable::isJamArea(std::uint16_t number) const {
  const AreaEntry* e = entry(number);
  return e && !e->jamBase.empty();
}

std::uint16_t AreaTable::netmailAreaFor(const NetAddress& address) const {
  // Goes by number, not name order, so the lowest number wins. The domain is not compared.
  for (std::uint16_t n = 1; n <= kAreaCount; ++n) {
    const AreaEntry* e = slots_[n].get();
    if (e && e->kind == AreaKind::kNetmail && e->originAddress == address) return n;
  }
  return kNoArea;
}

std::uint16_t AreaTable::firstFreeNumber(std::uint16_t start) const {
  for (std::uint32_t n = std::max<std::uint32_t>(start, 1); n <= kAreaCount; ++n) {
    if (!slots_[n]) return static_cast<std::uint16_t>(n);
  }
  return kNoArea;
}

}  // namespace vmr
