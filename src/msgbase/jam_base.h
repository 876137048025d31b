// JamBase: one JAM message base (one echo area), shared with the BBS and
// the message readers that keep their mail in it.
//
// The base is the four files of jam_format.h behind one path. Missing files
// are created at open (the header file with a new base header). Every
// change is made under the lock every JAM program takes: a one-byte record
// lock on byte 0 of the .jhr file, waited for in the system up to a
// bound (LockWait); readers do not lock. After the lock is taken the base
// header and the file sizes are read again, so a message that another
// writer appended a moment before is never written over and no number is
// handed out twice.
//
// Order of writes of an append (all under the lock):
//   1. the text at the end of .jdt
//   2. the header with its subfields at the end of .jhr
//   3. the index record at the end of .jdx: the message exists from here on
//   4. the base header: activeMsgs and modCounter raised
//   5. the reply links of the message it answers (rewritten in place)
//   6. with commit, every file flushed; then the lock is released
// A run killed after 1 or 2 leaves bytes that no index record names: they
// are never read, and the next append writes behind them. Killed after 3,
// the message is whole but the base header counts one message too few and
// the answer it is may lack its link; both are what other JAM programs
// expect after a crash (activeMsgs is counted afresh here when it claims
// more messages than the index holds). A write that fails (a full disk)
// cuts .jdt, .jhr and .jdx back to their lengths before the append, so the
// base is as it was.
//
// At open, under the lock, the end of the index is looked over: a record
// cut short, or a last record whose header or text lies outside the files
// (another program killed in the middle of its own append, in a different
// order), is cut off, so that no reader meets a half-written message under
// a number.
//
// Failures are status codes (the JAM file group, core/status.h); nothing
// throws.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>

#include "core/status.h"
#include "host/host.h"
#include "msgbase/jam_format.h"

namespace vmr {

class JamBase {
 public:
  // How long the lock is waited for, queued in the system
  // (HostFile::lockRegionWaiting). A reader or BBS holds it for one message
  // at a time.
  struct LockWait {
    std::uint32_t totalMs = 10000;
  };

  explicit JamBase(Host& host);
  JamBase(Host& host, LockWait wait);
  ~JamBase();
  JamBase(const JamBase&) = delete;
  JamBase& operator=(const JamBase&) = delete;

  // Opens the base `basePath` (the path without extension), creating the
  // files that are missing. Repairs the end of the index as described
  // above.
  [[nodiscard]] ErrorCode open(const std::string& basePath);
  [[nodiscard]] ErrorCode close();
  bool isOpen() const { return static_cast<bool>(hdr_); }
  const std::string& path() const { return path_; }

  // Appends a message: `header` gets its number, text offset and length;
  // when it carries a REPLYID, it is threaded into the chain of the message
  // whose MSGID that is. `commit` flushes every file before the lock is
  // released (the BBS sees the message at once, and it survives the
  // machine's end).
  [[nodiscard]] ErrorCode append(JamMessageHeader& header, const std::string& text, bool commit);

  // The base's numbering as it is now: the first number and the count of
  // index records (numbers first .. first + count - 1).
  [[nodiscard]] ErrorCode numbers(std::uint32_t& first, std::uint32_t& count);

  // Reads message `msgNum`. `present` is false when the number has no
  // message (an empty index record, or a header marked deleted); the
  // status is then still 0. A header that does not decode, or text outside
  // .jdt, is a damaged message: kFormat of the JAM group.
  [[nodiscard]] ErrorCode read(std::uint32_t msgNum, JamMessageHeader& header, std::string& text,
                               bool& present);

  // Changes the fixed part of message `msgNum`'s header in place, under the
  // lock: `change` may set the attribute, the dates, the reply links; the
  // subfields stay as they are. The base's modCounter is raised.
  [[nodiscard]] ErrorCode update(std::uint32_t msgNum,
                                 const std::function<void(JamMessageHeader&)>& change,
                                 bool commit);

  // The base header as last read.
  const JamBaseHeader& baseHeader() const { return base_; }

 private:
  [[nodiscard]] ErrorCode lock();
  [[nodiscard]] ErrorCode unlock();
  [[nodiscard]] ErrorCode readBaseHeader();
  [[nodiscard]] ErrorCode writeBaseHeader();
  [[nodiscard]] ErrorCode repairIndexEnd();
  [[nodiscard]] ErrorCode readHeaderAt(std::uint32_t offset, JamMessageHeader& header,
                                       std::uint32_t& totalSize);
  [[nodiscard]] ErrorCode indexRecord(std::uint32_t position, JamIndexRecord& record);
  [[nodiscard]] ErrorCode findAnswered(const JamMessageHeader& reply, std::uint32_t& msgNum);
  [[nodiscard]] ErrorCode linkReply(std::uint32_t parentNum, std::uint32_t replyNum);
  [[nodiscard]] ErrorCode rewriteFixed(std::uint32_t msgNum,
                                       const std::function<void(JamMessageHeader&)>& change);
  [[nodiscard]] ErrorCode commitAll();
  void cutBack(std::uint64_t jdt, std::uint64_t jhr, std::uint64_t jdx);

  Host& host_;
  LockWait wait_;
  bool locking_ = true;
  bool locked_ = false;
  std::string path_;
  std::unique_ptr<HostFile> hdr_;
  std::unique_ptr<HostFile> txt_;
  std::unique_ptr<HostFile> idx_;
  JamBaseHeader base_;
  // MSGID CRC -> message numbers, for threading; valid while the base's
  // modCounter is the one it was built at.
  std::unordered_multimap<std::uint32_t, std::uint32_t> msgIds_;
  std::uint32_t msgIdsAt_ = 0;
  bool msgIdsBuilt_ = false;
  std::uint32_t msgIdsRecords_ = 0;
};

}  // namespace vmr
