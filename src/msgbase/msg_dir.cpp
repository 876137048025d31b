#include "msgbase/msg_dir.h"

#include <algorithm>
#include <memory>
#include <span>
#include <vector>

#include "core/coding.h"
#include "core/file_replacement.h"
#include "msgbase/msg_header.h"

namespace vmr {

// A message is written under this name's temporary forms ("0.$00")
// before it gets its number; no reader of *.MSG files looks at them, and
// 0 is a number no message has. A name without letters is looked for in
// one letter case only: no directory of thousands of messages is read
// for it.
constexpr char kNewMessageName[] = "0.MSG";

// Messages a run stores in a folder before it reads the folder's names.
constexpr std::uint32_t kStoresBeforeReadingNames = 8;

namespace {

ErrorCode MsgError(ErrorCode kind) { return status::Code(status::kMsgFiles, kind); }

// Reads until `buf` is full or the file ends.
DosError ReadFully(HostFile& file, std::span<std::uint8_t> buf, std::size_t& got) {
  got = 0;
  while (got < buf.size()) {
    std::size_t n = 0;
    const DosError err = file.read(buf.subspan(got), n);
    if (err != dos::kOk) return err;
    if (n == 0) break;
    got += n;
  }
  return dos::kOk;
}

// True when the whole header could be read.
bool ReadHeader(HostFile& file, MsgHeaderBytes& header) {
  std::size_t got = 0;
  return ReadFully(file, header, got) == dos::kOk && got == header.size();
}

std::uint16_t AfterLastUsed(std::uint16_t lastUsed) {
  return lastUsed == 0 ? 0 : static_cast<std::uint16_t>(lastUsed + 1);
}

std::uint16_t LastUsed(std::uint16_t nextToTry) {
  return nextToTry == 0 ? 0 : static_cast<std::uint16_t>(nextToTry - 1);
}

}  // namespace

MsgDirSettings MsgDirSettingsOf(const ProcessorConfig& config) {
  MsgDirSettings s;
  s.mainZone = config.mainAddress.zone;
  s.maxMessageSize = config.maxMessageSize;
  return s;
}

std::string MsgFilePath(const std::string& dir, std::uint16_t number) {
  return NormaliseDir(dir) + std::to_string(number) + ".MSG";
}

std::uint16_t MsgNumberOfName(const std::string& fileName) {
  std::uint32_t value = 0;
  for (const char c : fileName) {
    if (c < '0' || c > '9') break;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
    if (value > 0xFFFF) return 0;
  }
  return static_cast<std::uint16_t>(value);
}

MsgDirStore::MsgDirStore(Host& host, const MsgDirSettings& settings)
    : host_(host), settings_(settings) {}

bool MsgDirStore::fileTime(const std::string& path, std::uint32_t& time) {
  time = 0;
  return host_.fileExists(path) && host_.getFileTime(path, time) == dos::kOk;
}

// ---- directory bookkeeping ----

void MsgDirStore::loadDirInfo(const std::string& dir, MsgDirInfo& info) {
  const std::string d = NormaliseDir(dir);
  bool read = false;
  std::unique_ptr<HostFile> file;
  if (host_.openFile(d + kDirInfoFileName, OpenMode::Read, file) == dos::kOk) {
    std::uint64_t size = 0;
    DirInfoBytes bytes{};
    std::size_t got = 0;
    if (file->size(size) == dos::kOk && size == bytes.size() &&
        ReadFully(*file, bytes, got) == dos::kOk && got == bytes.size()) {
      info = DecodeDirInfo(bytes);
      read = true;
    }
    IgnoreStatus(file->close());
  }
  if (!read) {
    info = MsgDirInfo{};
    info.nextNumberDirty = info.scanMarkDirty = info.netNumberDirty = true;
    info.loaded = true;
    return;
  }

  // Each number stands only while its file is the one it was saved with.
  std::uint32_t t = 0;
  if (info.scanMark != 0) {
    if (fileTime(MsgFilePath(d, info.scanMark), t) && t == info.scanMarkTime) {
      info.scanMarkDirty = false;
    } else {
      info.scanMark = 0;
      info.scanMarkDirty = true;
    }
  }
  if (info.netNumber != 0) {
    if (fileTime(MsgFilePath(d, info.netNumber), t) && t == info.netNumberTime) {
      info.netNumber = AfterLastUsed(info.netNumber);
      info.netNumberDirty = false;
    } else {
      info.netNumber = 0;
      info.netNumberDirty = true;
    }
  }
  if (info.nextNumber != 0) {
    if (fileTime(MsgFilePath(d, info.nextNumber), t) && t == info.nextNumberTime) {
      info.nextNumber = AfterLastUsed(info.nextNumber);
      info.nextNumberDirty = false;
    } else {
      info.nextNumber = 0;
      info.nextNumberDirty = true;
    }
  }
  info.loaded = true;
}

void MsgDirStore::saveDirInfo(const std::string& dir, MsgDirInfo& info) {
  if (!info.loaded || !info.anyDirty()) return;
  const std::string d = NormaliseDir(dir);
  // A changed number gets the time stamp of the file it names now; 0 when
  // that file is missing, which no file time equals, so that the next load
  // drops the number rather than trusting a stamp of another file.
  auto stamp = [&](std::uint16_t number, std::uint32_t& time) {
    if (number == 0 || !fileTime(MsgFilePath(d, number), time)) time = 0;
  };
  if (info.nextNumberDirty) stamp(LastUsed(info.nextNumber), info.nextNumberTime);
  if (info.scanMarkDirty) stamp(info.scanMark, info.scanMarkTime);
  if (info.netNumberDirty) stamp(LastUsed(info.netNumber), info.netNumberTime);
  info.nextNumberDirty = info.scanMarkDirty = info.netNumberDirty = false;

  MsgDirInfo onDisk = info;
  onDisk.loaded = true;
  onDisk.nextNumber = LastUsed(info.nextNumber);
  onDisk.netNumber = LastUsed(info.netNumber);
  const DirInfoBytes bytes = EncodeDirInfo(onDisk);
  std::unique_ptr<HostFile> file;
  if (host_.openFile(d + kDirInfoFileName, OpenMode::Create, file) != dos::kOk) return;
  IgnoreStatus(file->write(bytes));
  IgnoreStatus(file->close());
}

// ---- writing ----

std::uint16_t MsgDirStore::numberAfterHighest(const std::string& dir) {
  std::uint16_t highest = 0;
  for (const std::string& name : host_.findFileNames(dir, "*.MSG")) {
    highest = std::max(highest, MsgNumberOfName(name));
  }
  return static_cast<std::uint16_t>(highest + 1);
}

void MsgDirStore::linkReply(const std::string& dir, std::uint16_t replyTo, std::uint16_t number,
                            bool& linkOk) {
  std::unique_ptr<HostFile> file;
  if (host_.openFile(MsgFilePath(dir, replyTo), OpenMode::ReadWrite, file) != dos::kOk) return;
  MsgHeaderBytes header{};
  if (ReadHeader(*file, header)) {
    PutU16(Bytes(header), msg_layout::kNextReply, number);
    if (file->seek(0) != dos::kOk || file->write(header) != dos::kOk) linkOk = false;
  }
  IgnoreStatus(file->close());
}

ErrorCode MsgDirStore::store(const std::string& dir, PackedMessage& message,
                             const MessageText& text, std::uint16_t& counter, bool& linkOk,
                             std::uint16_t& number, bool namesRead) {
  const std::string d = NormaliseDir(dir);
  number = 0;
  if (counter == 0) counter = numberAfterHighest(d);
  // The message is written whole into a file of its own beside the
  // folder's messages first, and only then given its number by a move that
  // never replaces a file: a second run, the BBS or the mailer may take a
  // number at the same moment, and the one who comes second moves on to
  // the next number instead of writing over the other's message. A run
  // killed or a disk filled in the middle of a message leaves no part of
  // it under a number, where a reader would take it for a message.
  message.forwardedMark = false;
  FileReplacement newFile(host_);
  if (newFile.begin(d + kNewMessageName, FileReplacement::Purpose::kPlaceAsNew) != dos::kOk) return MsgError(status::kCreate);
  const ErrorCode written = writeMsgBody(
      [&newFile](std::span<const std::uint8_t> bytes) { return newFile.write(bytes); }, message,
      text);
  if (written != status::kOk) return written;
  for (;;) {
    // Past 65535 the counter wraps to 0, a number no message may have.
    if (counter == 0) return MsgError(status::kCreate);
    const std::string name = MsgFilePath(d, counter);
    const DosError err = namesRead ? newFile.placeAsNamed(name) : newFile.placeAsNew(name);
    if (err == dos::kOk) break;
    if (err != dos::kFileExists) return MsgError(status::kCreate);
    ++counter;
  }
  number = counter;
  counter = static_cast<std::uint16_t>(number + 1);
  if (message.replyToNum != 0) linkReply(d, message.replyToNum, number, linkOk);
  return status::kOk;
}

ErrorCode MsgDirStore::storeInDirectory(const std::string& dir, PackedMessage& message,
                                        const MessageText& text, std::uint16_t& counter,
                                        bool& linkOk) {
  std::uint16_t number = 0;
  return store(dir, message, text, counter, linkOk, number);
}

void MsgDirStore::prepareFolder(MsgDirArea& folder, MsgCounter which) {
  if (!folder.info.loaded) loadDirInfo(folder.path, folder.info);
  std::uint16_t& counter =
      which == MsgCounter::kNetNumber ? folder.info.netNumber : folder.info.nextNumber;
  if (folder.stamp != 0 && host_.directoryStamp(folder.onDisk) == folder.stamp) return;
  folder.stamp = 0;
  // A few messages cost fewer lookups one by one than reading a directory
  // that may hold thousands.
  if (folder.stores < kStoresBeforeReadingNames) return;
  folder.onDisk = host_.resolveExisting(folder.path);
  if (folder.onDisk.empty()) return;
  folder.onDisk = NormaliseDir(folder.onDisk);
  // Taken before the names are read: a file made while they are read
  // changes it, and the names are read again at the next store.
  const std::uint64_t stamp = host_.directoryStamp(folder.onDisk);
  folder.taken.assign(0x10000, false);
  std::uint16_t highest = 0;
  for (const std::string& name : host_.findFileNames(folder.onDisk, "*.MSG")) {
    const std::uint16_t n = MsgNumberOfName(name);
    folder.taken[n] = true;
    highest = std::max(highest, n);
  }
  if (counter == 0) counter = static_cast<std::uint16_t>(highest + 1);
  folder.stamp = stamp;
}

ErrorCode MsgDirStore::storeNext(MsgDirArea& folder, MsgCounter which, PackedMessage& message,
                                 const MessageText& text, std::uint16_t& number, bool& linkOk,
                                 bool followsOwnStore) {
  if (!followsOwnStore || folder.stamp == 0 || !folder.info.loaded) prepareFolder(folder, which);
  MsgDirInfo& info = folder.info;
  const bool net = which == MsgCounter::kNetNumber;
  std::uint16_t& counter = net ? info.netNumber : info.nextNumber;
  const bool namesRead = folder.stamp != 0 && counter != 0;
  if (namesRead) {
    // Past 65535 the counter wraps to 0, which the store refuses.
    while (counter != 0 && folder.taken[counter]) ++counter;
  }
  const ErrorCode st = store(namesRead ? folder.onDisk : folder.path, message, text, counter,
                             linkOk, number, namesRead);
  (net ? info.netNumberDirty : info.nextNumberDirty) = true;
  ++folder.stores;
  if (st == status::kOk && namesRead) {
    folder.taken[number] = true;
    // The stamp after this message's file: when it is still the stamp at
    // the next store, nobody else has named a file here in between.
    folder.stamp = host_.directoryStamp(folder.onDisk);
  } else {
    folder.stamp = 0;
  }
  return st;
}

ErrorCode MsgDirStore::writeMsgFile(const std::string& dir, const PackedMessage& message,
                                    const MessageText& text, std::uint16_t number) {
  std::unique_ptr<HostFile> file;
  if (host_.openFile(MsgFilePath(dir, number), OpenMode::Create, file) != dos::kOk) {
    return MsgError(status::kCreate);
  }
  ErrorCode st = writeMsgBody(
      [&file](std::span<const std::uint8_t> bytes) { return file->write(bytes); }, message, text);
  if (file->close() != dos::kOk && st == status::kOk) st = MsgError(status::kClose);
  return st;
}

ErrorCode MsgDirStore::writeMsgBody(const ByteWriter& write, const PackedMessage& message,
                                    const MessageText& text) {
  const MsgHeaderBytes header = EncodeMsgHeader(message);
  const std::string prefix = NetmailPrefix(message);
  const std::size_t textLen = std::min<std::size_t>(message.textLength, text.size());
  const auto body = std::span<const std::uint8_t>(text.data(), textLen);
  const std::size_t total = header.size() + prefix.size() + textLen + 1;

  DosError err = dos::kOk;
  if (host_.largestFreeBlock() > total) {
    std::vector<std::uint8_t> all;
    all.reserve(total);
    all.insert(all.end(), header.begin(), header.end());
    all.insert(all.end(), prefix.begin(), prefix.end());
    all.insert(all.end(), body.begin(), body.end());
    all.push_back(0);
    err = write(all);
  } else {
    err = write(header);
    if (err == dos::kOk && !prefix.empty()) {
      const std::vector<std::uint8_t> prefixBytes(prefix.begin(), prefix.end());
      err = write(prefixBytes);
    }
    if (err == dos::kOk) {
      std::vector<std::uint8_t> rest(body.begin(), body.end());
      rest.push_back(0);
      err = write(rest);
    }
  }
  return err == dos::kOk ? status::kOk : MsgError(status::kWrite);
}

ErrorCode MsgDirStore::rewriteHeader(const std::string& dir, std::uint16_t number,
                                     const PackedMessage& message) {
  if (number == 0) return MsgError(status::kCreate);
  std::unique_ptr<HostFile> file;
  if (host_.openFile(MsgFilePath(dir, number), OpenMode::ReadWrite, file) != dos::kOk) {
    return MsgError(status::kOpen);
  }
  const MsgHeaderBytes header = EncodeMsgHeader(message);
  ErrorCode st = status::kOk;
  if (file->seek(0) != dos::kOk) {
    st = MsgError(status::kSeek);
  } else if (file->write(header) != dos::kOk) {
    st = MsgError(status::kWrite);
  }
  if (file->close() != dos::kOk && st == status::kOk) st = MsgError(status::kClose);
  return st;
}

// ---- reading ----

ErrorCode MsgDirStore::readMsgHeader(const std::string& dir, std::uint16_t number,
                                     PackedMessage& message) {
  if (number == 0) return MsgError(status::kOpen);
  std::unique_ptr<HostFile> file;
  if (host_.openFile(MsgFilePath(dir, number), OpenMode::Read, file) != dos::kOk) {
    return MsgError(status::kOpen);
  }
  MsgHeaderBytes header{};
  ErrorCode st = status::kOk;
  if (ReadHeader(*file, header)) {
    DecodeMsgHeader(header, settings_.mainZone, message);
  } else {
    st = MsgError(status::kRead);
  }
  if (file->close() != dos::kOk && st == status::kOk) st = MsgError(status::kClose);
  return st;
}

ErrorCode MsgDirStore::readMsgText(const std::string& dir, std::uint16_t number, bool parse,
                                   TextPreparer* preparer, PackedMessage& message,
                                   MessageText& text) {
  std::unique_ptr<HostFile> file;
  if (host_.openFile(MsgFilePath(dir, number), OpenMode::Read, file) != dos::kOk) {
    return MsgError(status::kOpen);
  }
  const std::size_t bufferSize = settings_.maxMessageSize;
  const std::size_t limit = bufferSize > 256 ? bufferSize - 256 : 0;
  if (text.size() < bufferSize) text.resize(bufferSize);

  ErrorCode st = status::kOk;
  std::size_t got = 0;
  if (file->seek(msg_layout::kHeaderSize) != dos::kOk) {
    st = MsgError(status::kSeek);
  } else if (ReadFully(*file, std::span(text.data(), limit), got) != dos::kOk) {
    st = MsgError(status::kRead);
  } else {
    if (got > 0 && text[got - 1] == 0) --got;
    message.textLength = static_cast<std::uint16_t>(got);
    if (preparer != nullptr) st = preparer->prepareText(message, text, parse, bufferSize);
  }
  if (file->close() != dos::kOk && st == status::kOk) st = MsgError(status::kClose);
  return st;
}

// ---- marking ----

void MsgDirStore::setAttributeBit(const std::string& dir, std::uint16_t number,
                                  std::uint16_t bit) {
  std::unique_ptr<HostFile> file;
  if (host_.openFile(MsgFilePath(dir, number), OpenMode::ReadWrite, file) != dos::kOk) return;
  MsgHeaderBytes header{};
  if (ReadHeader(*file, header)) {
    const Bytes b(header);
    PutU16(b, msg_layout::kAttribute,
           static_cast<std::uint16_t>(GetU16(b, msg_layout::kAttribute) | bit));
    if (file->seek(0) == dos::kOk) IgnoreStatus(file->write(header));
  }
  IgnoreStatus(file->close());
}

void MsgDirStore::markSent(const std::string& dir, std::uint16_t number) {
  setAttributeBit(dir, number, fts_attr::kSent);
}

void MsgDirStore::markReceived(const std::string& dir, std::uint16_t number) {
  setAttributeBit(dir, number, fts_attr::kReceived);
}

ErrorCode MsgDirStore::readWhole(const std::string& dir, std::uint16_t number,
                                 PackedMessage& message, MessageText& text,
                                 std::unique_ptr<HostFile>& file) {
  file.reset();
  if (number == 0) return MsgError(status::kOpen);
  const std::string path = MsgFilePath(dir, number);
  if (host_.openFile(path, OpenMode::ReadWrite, file) != dos::kOk &&
      host_.openFile(path, OpenMode::Read, file) != dos::kOk) {
    file.reset();
    return MsgError(status::kOpen);
  }
  const std::size_t bufferSize = settings_.maxMessageSize;
  const std::size_t limit = bufferSize > 256 ? bufferSize - 256 : 0;
  if (text.size() < bufferSize) text.resize(bufferSize);
  whole_.resize(msg_layout::kHeaderSize + limit);
  // Only as much as the file held when it was opened is asked for: a
  // message is read in one call, without a second one that finds the end.
  std::uint64_t size = 0;
  std::size_t want = whole_.size();
  if (file->sizeWhenOpened(size) == dos::kOk && size < want) want = static_cast<std::size_t>(size);
  std::size_t got = 0;
  if (file->read(std::span(whole_.data(), want), got) != dos::kOk) return MsgError(status::kRead);
  if (got < msg_layout::kHeaderSize) return MsgError(status::kRead);
  MsgHeaderBytes header{};
  std::copy_n(whole_.begin(), msg_layout::kHeaderSize, header.begin());
  DecodeMsgHeader(header, settings_.mainZone, message);
  std::size_t length = got - msg_layout::kHeaderSize;
  std::copy_n(whole_.begin() + msg_layout::kHeaderSize, length, text.begin());
  if (length > 0 && text[length - 1] == 0) --length;
  message.textLength = static_cast<std::uint16_t>(length);
  return status::kOk;
}

void MsgDirStore::markSentIn(HostFile& file, std::uint16_t attribute) {
  std::array<std::uint8_t, 2> word{};
  PutU16(word, 0, static_cast<std::uint16_t>(attribute | fts_attr::kSent));
  IgnoreStatus(file.writeAt(msg_layout::kAttribute, word));
}

std::uint16_t MsgDirStore::findAttach(const std::string& netmailDir, const std::string& fileName,
                                      const NetAddress& dest) {
  const std::string d = NormaliseDir(netmailDir);
  for (const FileInfo& f : host_.findFiles(d, "*.MSG")) {
    std::unique_ptr<HostFile> file;
    if (host_.openFile(d + f.name, OpenMode::Read, file) != dos::kOk) continue;
    MsgHeaderBytes header{};
    const bool full = ReadHeader(*file, header);
    IgnoreStatus(file->close());
    if (!full) continue;
    const ConstBytes b(header);
    if ((GetU16(b, msg_layout::kAttribute) & fts_attr::kFileAttached) == 0) continue;
    // The path of the attached file, compared as it is on disk: Linux names
    // differ by letter case.
    if (GetFixed(b, msg_layout::kSubject, msg_layout::kSubjectSize) == fileName &&
        GetU16(b, msg_layout::kDestNet) == dest.net &&
        GetU16(b, msg_layout::kDestNode) == dest.node) {
      return MsgNumberOfName(f.name);
    }
  }
  return 0;
}

}  // namespace vmr
