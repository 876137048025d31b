// MsgDirStore: messages kept as *.MSG files, one message per file, in a
// directory: the netmail folder the mailer reads, echomail areas stored in
// directories, and the folders for bad messages, duplicates, illegal
// imports and mail of new areas.
//
// The file n.MSG (n = 1..65535 in decimal, no leading zeros) holds message
// n: the 190-byte header of msgbase/msg_header.h, the text, one zero byte.
// A netmail message carries its FMPT, TOPT and INTL lines at the top of
// the stored text, as in the Hudson base. Each directory also holds
// MSGINFO.VMR (msgbase/msg_dir_info.h) with the counters and the scan mark
// that spare a run the directory search and a full rescan.
//
// Every operation opens and closes its files; nothing stays open between
// calls and no lock is taken, because the mailer and the BBS create and
// delete message files in the same directories while the processor runs.
// That is also why a store tests its number against existing files before
// every write.
//
// Failures are the "*.MSG-Files: " codes: 151 can't open, 152 can't create,
// 153 read fault, 154 write fault, 155 seek fault, 156 can't close. The
// callers log them and go on with the next file. Directory texts may end
// with '/' or '\' or neither.
//
// The store keeps a reference to the host, which must outlive it. It has
// no state of its own between calls: the directory states (MsgDirInfo)
// belong to their users (see msgbase/msg_folders.h for the run's).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <memory>
#include <string>
#include <vector>

#include "core/config.h"
#include "core/status.h"
#include "core/utils.h"
#include "host/host.h"
#include "msgbase/message.h"
#include "msgbase/msg_dir_info.h"

namespace vmr {

// What the store takes from the run's settings.
struct MsgDirSettings {
  // Messages read back from a file get this zone as both zones; the text's
  // INTL line corrects them when the text is prepared.
  std::uint16_t mainZone = 0;
  // A text is read up to maxMessageSize - 256 bytes: the rest of the
  // caller's buffer is room for the lines added when it is sent on.
  std::uint16_t maxMessageSize = 16383;
};
MsgDirSettings MsgDirSettingsOf(const ProcessorConfig& config);

// The text preparation of the control-line module (PrepareText), handed to
// readMsgText by its callers. Without one the text is returned as stored.
class TextPreparer {
 public:
  virtual ~TextPreparer() = default;
  // Rebuilds the first message.textLength bytes of `text` in place and sets
  // the message's control-line fields and textLength. With `addKludges` the
  // text is made ready for sending (identity lines, origin); without it
  // only the INTL, FMPT and TOPT lines are taken out into the message. The
  // text may grow to `limit` bytes; `text` is at least that long.
  [[nodiscard]] virtual ErrorCode prepareText(PackedMessage& message, MessageText& text, bool addKludges,
                                std::size_t limit) = 0;
};

// One directory in use: its path and its bookkeeping.
struct MsgDirArea {
  std::string path;  // at most 79 characters, ends with '/'
  MsgDirInfo info;
  // What this run knows of the directory's names (never saved), once the
  // store has read them: the directory as it is on disk, the numbers that
  // have a *.MSG file in any letter case, and the directory's stamp after
  // the store's last new file (Host::directoryStamp); stamp 0 = not known.
  std::string onDisk;
  std::vector<bool> taken;
  std::uint64_t stamp = 0;
  // Messages stored here by this run.
  std::uint32_t stores = 0;
};

// Which counter of a directory a writer advances: echomail areas and the
// bad, dupe, illegal and new-area folders use nextNumber, the netmail
// folder netNumber.
enum class MsgCounter { kNextNumber, kNetNumber };

class MsgDirStore {
 public:
  MsgDirStore(Host& host, const MsgDirSettings& settings);
  MsgDirStore(const MsgDirStore&) = delete;
  MsgDirStore& operator=(const MsgDirStore&) = delete;

  // ---- directory bookkeeping ----
  // Reads MSGINFO.VMR of `dir` into `info`, keeping each number only while
  // its file exists with the stored time stamp. A missing or unreadable
  // file, or one not exactly 22 bytes long, gives all numbers 0 and all
  // three changed. `info` is loaded afterwards in every case.
  void loadDirInfo(const std::string& dir, MsgDirInfo& info);
  // When `info` is loaded and something changed: takes the time stamps of
  // the files its numbers name and writes MSGINFO.VMR. Errors are ignored;
  // a record that cannot be written makes the next run search and scan
  // afresh. Clears the changed flags; the numbers stay as they are.
  void saveDirInfo(const std::string& dir, MsgDirInfo& info);

  // ---- writing ----
  // Stores the message as a new file. `counter` is the number to try
  // first; 0 means search the directory and take the highest number found
  // + 1. The message is written whole into a temporary file of the
  // directory ("0.$nn") and then moved to its number without ever
  // replacing a file: while a file of that number exists (also one that
  // another writer has just created) the number moves on, so two writers
  // never write over each other's message, and a run that dies or a disk
  // that fills never leaves part of a message under a number. When
  // `replyToNum` is not 0 that message's nextReply is set to the new number
  // (a missing or short file is passed over; a failed write of it clears
  // `linkOk`). The forward mark is cleared. `counter` ends one past the
  // number used. On a failure no file is left and `counter` stays: 152
  // when no number is left below 65536 or the file cannot be created or
  // moved, 154 when it cannot be written.
  [[nodiscard]] ErrorCode storeInDirectory(const std::string& dir, PackedMessage& message,
                             const MessageText& text, std::uint16_t& counter, bool& linkOk);
  // storeInDirectory with the counter of `folder` named by `which`: loads
  // the folder's record first when this run has not, and marks the counter
  // changed. `number` is the number the message was stored under, 0 when
  // it was not stored. `followsOwnStore`: this writer stored the message
  // before in this folder a moment ago, so the stamp it took then stands
  // for the folder now and is not asked for again (a batch of stores).
  [[nodiscard]] ErrorCode storeNext(MsgDirArea& folder, MsgCounter which, PackedMessage& message,
                      const MessageText& text, std::uint16_t& number, bool& linkOk,
                      bool followsOwnStore = false);
  // Makes `folder` ready for storeNext: its record loaded, and the counter
  // named by `which` set (the directory searched when it is 0). A folder
  // that this run has stored a few messages in has its names read, once,
  // and again only when another program has added, removed or renamed a
  // file in it since this store's last message; while they are known,
  // storeNext passes over the numbers taken in any letter case and creates
  // files under their exact names, without a lookup per name (a second
  // writer who takes the same name at the same moment is still caught by
  // the move that never replaces a file).
  void prepareFolder(MsgDirArea& folder, MsgCounter which);
  // Writes n.MSG (replacing an old one): header, the netmail prefix, the
  // first message.textLength bytes of `text`, a zero byte. In one write
  // when memory allows, else in three. Neither the message nor the text
  // is changed. 152, 154, 156; a failed write leaves the file with what
  // was written before it.
  [[nodiscard]] ErrorCode writeMsgFile(const std::string& dir, const PackedMessage& message,
                         const MessageText& text, std::uint16_t number);
  // Writes a freshly built header over the first 190 bytes of the existing
  // n.MSG; the text stays. 152 for number 0, 151 when the file cannot be
  // opened, 155, 154, 156.
  [[nodiscard]] ErrorCode rewriteHeader(const std::string& dir, std::uint16_t number,
                          const PackedMessage& message);

  // ---- reading ----
  // Fills `message` from the header of n.MSG (see DecodeMsgHeader). 151 for
  // number 0 or a file that cannot be opened; 153 when fewer than 190 bytes
  // can be read, and then the message is left as it was; 156.
  [[nodiscard]] ErrorCode readMsgHeader(const std::string& dir, std::uint16_t number, PackedMessage& message);
  // Reads the text of n.MSG into the front of `text` (made at least
  // maxMessageSize bytes long): at most maxMessageSize - 256 bytes, the
  // last one dropped when it is the terminating zero; sets textLength. Then, when a
  // preparer is given, its prepareText with `parse` as addKludges and
  // maxMessageSize as the limit, whose status becomes the result.
  // 151 (and nothing else is done), 155, 153, 156.
  [[nodiscard]] ErrorCode readMsgText(const std::string& dir, std::uint16_t number, bool parse,
                        TextPreparer* preparer, PackedMessage& message, MessageText& text);

  // ---- marking ----
  // Set the sent (bit 3) or received (bit 2) attribute in the header of
  // n.MSG. Files that cannot be read are left alone; nothing is reported.
  void markSent(const std::string& dir, std::uint16_t number);
  void markReceived(const std::string& dir, std::uint16_t number);

  // ---- the export's single pass over a message ----
  // Opens n.MSG for reading and writing (for reading only when that is
  // refused) and reads header and text in one go: the header as
  // readMsgHeader gives it, the text as readMsgText does without a
  // preparer. The file stays open in `file` so that markSentIn can mark
  // it without opening it again. 151 for number 0 or a file that cannot
  // be opened, 153 when the header is short (the message is then left as
  // it was).
  [[nodiscard]] ErrorCode readWhole(const std::string& dir, std::uint16_t number, PackedMessage& message,
                      MessageText& text, std::unique_ptr<HostFile>& file);
  // Sets the sent bit in the header of a file readWhole opened, whose
  // attribute word was `attribute`. Failures are not reported, as with
  // markSent.
  void markSentIn(HostFile& file, std::uint16_t attribute);

  // The number of the first file-attach message in `netmailDir` (attribute
  // bit 4) whose subject is `fileName` exactly, letter case included, and
  // whose destination net and node are those of `dest` (zone and point are
  // not compared); 0 when there is none. Files are taken in number order.
  std::uint16_t findAttach(const std::string& netmailDir, const std::string& fileName,
                           const NetAddress& dest);

 private:
  bool fileTime(const std::string& path, std::uint32_t& time);
  void setAttributeBit(const std::string& dir, std::uint16_t number, std::uint16_t bit);
  // The highest number of the directory's *.MSG files + 1 (wrapping to 0).
  std::uint16_t numberAfterHighest(const std::string& dir);
  // storeInDirectory, also telling the number used (0 when none was).
  // With `namesRead` the caller has read the directory's names (see
  // prepareFolder) and `dir` is written as on disk.
  [[nodiscard]] ErrorCode store(const std::string& dir, PackedMessage& message, const MessageText& text,
                  std::uint16_t& counter, bool& linkOk, std::uint16_t& number,
                  bool namesRead = false);
  using ByteWriter = std::function<DosError(std::span<const std::uint8_t>)>;
  [[nodiscard]] ErrorCode writeMsgBody(const ByteWriter& write, const PackedMessage& message,
                                       const MessageText& text);
  void linkReply(const std::string& dir, std::uint16_t replyTo, std::uint16_t number,
                 bool& linkOk);

  Host& host_;
  std::vector<std::uint8_t> whole_;  // readWhole's buffer, kept for the next file
  MsgDirSettings settings_;
};

// dir + "<number>.MSG", with a '/' put behind the directory when needed.
std::string MsgFilePath(const std::string& dir, std::uint16_t number);
// The number a file name gives: its leading decimal digits; 0 for a name
// without leading digits and for a number above 65535, which no message of
// this system carries.
std::uint16_t MsgNumberOfName(const std::string& fileName);

}  // namespace vmr
