// HudsonBase: boards 1 to 200 of the BBS, kept in one Hudson message base.
//
// The base is the five files of hudson_format.h in the message-base
// directory. HudsonBase is the only code of the processor that touches
// them: it creates a missing base, opens it in one of three modes, appends
// messages for the toss, and gives the export a scan over the index with
// header reads, text reads and header updates. One process holds one
// HudsonBase; it is given the host and keeps no global state.
//
// Modes (the run chooses one with ChooseBaseMode and keeps it until close):
// - Normal: MSGINFO.BBS is read at open and written back only at close.
// - Sharing: after every append the four data files are flushed to disk
//   and MSGINFO.BBS is written, after every header update MSGHDR.BBS is
//   flushed, so the BBS sees new messages at once.
// - Network: the BBS or a second processor may write at the same time.
//   Every change is serialised through a one-byte record lock at offset 407
//   of MSGINFO.BBS, the byte every program sharing the base locks. An
//   append takes the lock, reads MSGINFO.BBS, writes its records and
//   MSGINFO.BBS and releases the lock, so two writers never hand out the
//   same message number. MSGINFO.BBS is never written at close. When the
//   host reports no record locking (Host::fileSharingLoaded), no lock is
//   taken and locking counts as successful.
// - NetworkSharing: network mode with the flushes of sharing mode, for
//   /S+ on a base that others share; the lock is kept.
//
// At open and before every append, under the lock, the base's end is
// looked over: a writer that died in the middle of an append (killed, the
// machine gone, a full disk) leaves MSGHDR.BBS, MSGTOIDX.BBS and MSGIDX.BBS one record
// apart, text blocks that no header names, or index records whose numbers
// MSGINFO.BBS does not count yet. The append cuts such an orphaned tail
// back to the last whole message, counts MSGINFO.BBS afresh from the index
// when it lags behind it, and writes text only behind every block a header
// names, so a message stored before is never written over and no number
// is handed out twice. More than one record of difference is not what an
// interrupted append leaves: the base is then left alone and reported as
// corrupted (3) for the BBS's own repair tool.
//
// Failures are status codes of core/status.h; nothing throws. An append
// that fails after it has written some of its records cuts MSGHDR.BBS,
// MSGTOIDX.BBS, MSGTXT.BBS and MSGIDX.BBS back to their lengths before the
// append, puts back the reply link it wrote into an earlier header and the
// MSGINFO.BBS record it was writing, and leaves the counters as they were:
// a failed append never leaves a base that the next open calls corrupted.
//
// The run's use: create when MSGHDR.BBS is missing, open once, and close
// at the end; closeIfOpen is the exit action that closes the base at any
// end of the process (the destructor does the same).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/status.h"
#include "host/host.h"
#include "msgbase/hudson_format.h"
#include "msgbase/hudson_index_scan.h"
#include "msgbase/message.h"

namespace vmr {

enum class BaseMode { Normal, Sharing, Network, NetworkSharing };

// Sharing when the sysop asked for it on the command line (/S+), otherwise
// network when the processor runs in network mode, otherwise normal. When
// both are on, the flushes of sharing come with the lock of network mode:
// dropping the lock would let two writers overwrite each other's messages.
BaseMode ChooseBaseMode(bool sharingAsked, bool networkMode);

// What an append hands back. `headerPos` and `msgNum` are set as soon as
// they are known, also when a later step fails. `linkOk` is true when the
// reply link was written into the earlier message, or when there was no
// link to write.
struct AppendResult {
  std::uint16_t headerPos = 0;
  std::int16_t msgNum = 0;
  bool linkOk = false;
};

// How long the lock is waited for while another program holds it. The
// wait is spent queued for the byte in the system
// (HostFile::lockRegionWaiting), so the lock passes to a waiting writer
// the moment its holder lets go, also when the holder takes it again at
// once (another toss storing message after message with /S+). The DOS
// program looked six times, a second apart, and missed every such gap.
// After `waitMs` the answer is 9 and the host's error 33, as it was.
struct LockRetry {
  std::uint32_t waitMs = 60000;
};

class HudsonBase {
 public:
  // The host must outlive the base. Whether record locking is available is
  // asked once, here.
  explicit HudsonBase(Host& host);
  ~HudsonBase();
  HudsonBase(const HudsonBase&) = delete;
  HudsonBase& operator=(const HudsonBase&) = delete;

  // Makes a new, empty base in the directory `path`: MSGINFO.BBS with
  // lowMsg 1, highMsg 1 (the first message gets number 2), totalMsgs 0,
  // and the four other files empty. Old files are truncated.
  // 6 when the base is open; 52/54 MSGINFO.BBS create/write; 16, 26, 46,
  // 36 when MSGHDR, MSGTXT, MSGTOIDX, MSGIDX cannot be created.
  [[nodiscard]] ErrorCode create(const std::string& path);

  // Opens the base in `path` for the rest of the run. 2 when already open;
  // 11, 21, 41, 51, 31 when a file cannot be opened; 53 when MSGINFO.BBS
  // cannot be read; 3 when MSGHDR.BBS, MSGIDX.BBS and MSGTOIDX.BBS differ
  // by more than the one record that an interrupted append leaves, and
  // then nothing is changed. What an interrupted append left is mended
  // here, under the lock (9 when it cannot be taken: another writer may be
  // half-way through an append), as an append would mend it, so that no
  // reader takes a half-written message for a stored one; in network mode
  // MSGINFO.BBS is read then (info() is valid after open) and written when
  // it had to be counted afresh. Files opened before a failure are closed
  // again.
  [[nodiscard]] ErrorCode open(const std::string& path, BaseMode mode);

  // Closes the files; outside network mode writes MSGINFO.BBS first (55
  // seek, 54 write); releases the lock if held (9 when that fails); 5 when
  // MSGINFO.BBS cannot be closed. 1 when the base is not open. The first
  // failure is returned; the base is closed in any case.
  [[nodiscard]] ErrorCode close();
  // The exit action: closes the base when it is open, else does nothing.
  [[nodiscard]] ErrorCode closeIfOpen();

  // Takes the base lock (network mode; otherwise, and when already held, 0
  // at once). Retried as LockRetry says. 9 when the lock could not be
  // taken (lastLockError() tells the host's error, 33 when another program
  // holds it); 1 when the base is not open.
  [[nodiscard]] ErrorCode lock();
  // Releases the lock when it is held (network mode) and drops the index
  // cache in any case, so the next scan reads MSGIDX.BBS afresh. 9 when
  // the release fails; 1 when the base is not open.
  [[nodiscard]] ErrorCode unlock();

  // Stores one message in `board` (1..200). The caller has set
  // hudsonAttr (toHudsonAttr) and replyToNum/replyToPos (0 for no reply
  // chain). `text` holds message.textLength bytes of text at its front.
  // For netmail the FMPT/TOPT/INTL prefix (NetmailPrefix) is inserted in
  // front of the text and counted in textLength: the caller's text and
  // message are changed by this.
  //
  // Before anything is written the base's end is looked over and an
  // interrupted append of any writer is undone (see the top of this file);
  // the number is one above both highMsg and every number in the index,
  // and the text goes behind every block that a header names.
  //
  // Statuses: 3 the record files differ by more than one record (nothing
  // is touched); 5 not open, a board outside 1..200, or the base is full
  // (message number above 32767, no room for the text blocks below block
  // 65535, or 65536 headers);
  // 9 the lock could not be taken (nothing is touched) or released; 55/53
  // reading MSGINFO.BBS (network mode); 15/14 the header; 45/44 MSGTOIDX;
  // 25/24 MSGTXT; 7 not enough memory for the text buffer; 35/34 MSGIDX;
  // 8 a flush failed (sharing mode); 55/54 writing MSGINFO.BBS.
  //
  // The reply link is written into the earlier header at replyToPos only
  // when that header still carries message number replyToNum: the base
  // may have been packed since the link was remembered. It is written
  // after the new message's index record, so a writer that dies before
  // never leaves a link to a number that the next append hands out again.
  // A link that cannot be written leaves linkOk false and the new
  // message's replyTo 0; the append goes on.
  [[nodiscard]] ErrorCode appendMessage(int board, PackedMessage& message, MessageText& text,
                          AppendResult& result);

  // A batch of appends, for a toss that stores many messages in a row.
  // beginBatch takes the lock (network modes), reads MSGINFO.BBS and looks
  // over the base's end once; the appends that follow skip the lock, the
  // MSGINFO.BBS read and write and the file-size queries, and write only
  // their own records. Each append of a batch still writes all its records
  // before it returns (and flushes them in the flushing modes), so a
  // message reported as stored inside a batch survives a killed process as
  // any other; a failed one is cut back as always and the batch goes on.
  // commitBatch writes MSGINFO.BBS (all modes but normal) and releases the
  // lock. A process killed inside a batch leaves MSGINFO.BBS behind the
  // index; the next append of any writer counts it afresh.
  //
  // Other writers (the BBS, other nodes) wait for the lock while a batch is
  // open and give up after six seconds: commit after a few hundred
  // messages or a fraction of a second, and before anything slow (running
  // an archiver, waiting for a mailer). lock()/unlock() are not called
  // while a batch is open. close() commits an open batch first.
  //
  // beginBatch: 0, also when a batch is open already; 1 not open; 9 the
  // lock could not be taken; 55/53 reading MSGINFO.BBS; the statuses of
  // looking over the base's end (3 when it cannot be mended). On a failure
  // no batch is open and the lock is not held.
  // commitBatch: 0, also when no batch is open; 1 not open; 55/54 writing
  // MSGINFO.BBS (the messages stay stored; the next append counts them);
  // 9 the lock could not be released. No batch is open afterwards.
  [[nodiscard]] ErrorCode beginBatch();
  [[nodiscard]] ErrorCode commitBatch();
  bool inBatch() const { return batch_; }

  // Reads the header at `headerPos` into `message` (control-line fields
  // emptied, points 0, zones widened, date from postDate/postTime) and
  // hands back the stored header itself in `stored` (board, startBlock,
  // numBlocks, msgNum, reply words). 5 not open, 15 seek, 13 read.
  [[nodiscard]] ErrorCode readHeader(std::uint16_t headerPos, PackedMessage& message, HudsonHeader& stored);

  // Reads text blocks from `startBlock`, while fewer than `numBlocks` were
  // read and fewer than `maxLen` bytes collected, into the front of `text`
  // (grown when too small, never shrunk). The last block may carry the
  // text up to 254 bytes past maxLen. Sets message.textLength to the bytes
  // collected, also after a failure. 5 not open, 25 seek, 23 read (a block
  // missing at the end of MSGTXT.BBS is a read fault).
  [[nodiscard]] ErrorCode readText(std::uint16_t startBlock, std::uint16_t numBlocks, std::size_t maxLen,
                     PackedMessage& message, MessageText& text);

  // Rewrites the header at `headerPos` with the message's fields as an
  // append fills them (SetHeaderMessageFields); msgNum, the reply words,
  // timesRead, the text place and board keep their stored values, and
  // MSGTOIDX.BBS is not touched. Flushes MSGHDR.BBS to disk in the modes
  // that flush (sharing, network with flushes). Takes no lock of its own.
  // 5 not open, 15 seek, 13 read, 14 write or flush.
  [[nodiscard]] ErrorCode updateHeader(std::uint16_t headerPos, const PackedMessage& message);

  // The index scan (hudson_index_scan.h). `board` is 1..200 or -1 for
  // every board; deleted records (msgNum -1) are never returned. In
  // network mode without the lock every call drops the index cache before
  // it returns, so each call reads the index afresh.
  bool scanFirst(int board, IndexHit& hit);
  bool scanNext(int board, IndexHit& hit);
  bool findByNumber(std::int16_t msgNum, IndexHit& hit);

  bool isOpen() const { return isOpen_; }
  BaseMode mode() const { return mode_; }
  bool lockHeld() const { return lockHeld_; }
  bool shareLoaded() const { return shareLoaded_; }
  // Whether this mode takes the lock, and whether it flushes after writes.
  bool locking() const { return mode_ == BaseMode::Network || mode_ == BaseMode::NetworkSharing; }
  bool flushing() const { return mode_ == BaseMode::Sharing || mode_ == BaseMode::NetworkSharing; }
  // The MSGINFO.BBS record as last read or written. In network mode it is
  // a copy taken under the lock at the last append.
  const HudsonInfo& info() const { return info_; }
  const std::string& path() const { return path_; }
  [[nodiscard]] DosError lastLockError() const { return lastLockError_; }
  bool indexCached() const { return scan_.cached(); }

  void setLockRetry(const LockRetry& retry) { lockRetry_ = retry; }

 private:
  struct AppendUndo;
  struct FileSizes {
    std::uint64_t hdr = 0, toIdx = 0, txt = 0, idx = 0;
  };
  // What is known of records [0, records) of MSGHDR.BBS and MSGIDX.BBS,
  // carried from one append to the next so that a healthy base costs no
  // reading: the highest number in the index and the first text block
  // behind every text a header names.
  struct KnownRecords {
    bool valid = false;
    std::uint64_t records = 0;
    std::int32_t highestNumber = 0;
    std::uint64_t textEnd = 0;
  };

  std::string fileName(const char* name) const;
  [[nodiscard]] ErrorCode appendLocked(int board, PackedMessage& message, MessageText& text,
                         AppendResult& result, AppendUndo& undo);
  [[nodiscard]] ErrorCode writeText(const MessageText& text, std::size_t length);
  [[nodiscard]] ErrorCode compareRecordCounts();
  [[nodiscard]] ErrorCode mendAtOpen();
  [[nodiscard]] ErrorCode readSizes(FileSizes& sizes);
  [[nodiscard]] ErrorCode checkBaseEnd(FileSizes& sizes);
  [[nodiscard]] ErrorCode repairBaseEnd(FileSizes& sizes);
  [[nodiscard]] ErrorCode foldRecords(std::uint64_t from, std::uint64_t to, KnownRecords& known,
                        HudsonInfo* counts);
  bool readLinkTarget(const PackedMessage& message, AppendUndo& undo);
  bool writeLinkTarget(std::int16_t msgNum, AppendUndo& undo);
  [[nodiscard]] ErrorCode readInfo();
  [[nodiscard]] ErrorCode writeInfo(const HudsonInfo& info);
  void rollBack(const AppendUndo& undo);
  void dropCacheWithoutLock();
  void closeDataFiles();

  Host& host_;
  bool shareLoaded_;
  std::string path_;
  bool isOpen_ = false;
  BaseMode mode_ = BaseMode::Normal;
  bool lockHeld_ = false;
  DosError lastLockError_ = dos::kOk;
  LockRetry lockRetry_;
  HudsonInfo info_;
  std::unique_ptr<HostFile> hdr_;
  std::unique_ptr<HostFile> txt_;
  std::unique_ptr<HostFile> toIdx_;
  std::unique_ptr<HostFile> infoFile_;
  std::unique_ptr<HostFile> idx_;
  HudsonIndexScan scan_;
  KnownRecords known_;
  // An open batch: the lock held from beginBatch to commitBatch, and the
  // files' sizes as the batch's own appends left them (not known after a
  // failed append, whose cut may not have worked).
  bool batch_ = false;
  bool batchSizesKnown_ = false;
  FileSizes batchSizes_;
  // The text buffer of the appends, kept from one append to the next, and
  // the one readText reads blocks into.
  std::vector<std::uint8_t> textBuffer_;
  std::vector<std::uint8_t> readBuffer_;
};

}  // namespace vmr
