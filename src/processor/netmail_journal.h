// What keeps a netmail of a packet from being filed twice when the packet
// is read again (after a killed run, a full disk, a store that failed).
//
// Echomail read again is caught by its dupe key (toss_journal.h); netmail
// has no dupe check, so every read of a packet would file its netmail
// anew, and the folder pass would answer an areafix request twice, move a
// netmail into its board twice and the packer send an in-transit netmail
// twice. NETTOSS.VMR (message-base directory) therefore names, for each
// packet that carried netmail, how many of its netmail are filed.
//
// A packet is known by the CRC-32 and the size of the whole file, so the
// same packet found again (left in the unpack directory, unpacked again
// from its bundle, sent again by its system) is recognised whatever its
// name, and another packet of the same name is not taken for it.
//
// The filing of the k-th netmail of a packet writes in this order:
//   1. NETTOSS.VMR, rewritten whole: the packets with the number of their
//      netmail filed, and for this packet "netmail k is being filed": the
//      netmail folder's next number at that moment, a check over the
//      message header's names, subject, date and addresses, and the size
//      the file will have;
//   2. the n.MSG file in the netmail folder, in one write.
// That netmail k is filed is written with the next netmail, or by Flush
// before the folder pass: the pass may move or erase the file, and the
// journal must not depend on it being there.
//
// A run that dies leaves at most one netmail half done, the one being
// filed. The next run's Start looks for it in the netmail folder, among
// the files numbered from the recorded number on: a file with the same
// check and size is the netmail (filed; the packet's copy is skipped);
// none means it was not filed, and it is filed from the packet again.
// Start looks before anything of the run is filed, so a netmail filed by
// this run cannot be taken for it. The netmail before it in the packet
// are filed, and are skipped when the packet is read again; the ones
// after are filed then.
//
// The file keeps the last kPacketsKept packets; older ones have long
// been read whole and erased. A NETTOSS.VMR that cannot be read or
// written leaves netmail filed as without it (a second read files again).
// With /S+ the file is committed at each write, as the netmail file is.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/config.h"
#include "core/log.h"
#include "host/host.h"
#include "msgbase/message.h"

namespace vmr {

inline constexpr char kNetmailJournalName[] = "NETTOSS.VMR";

class NetmailJournal {
 public:
  static constexpr std::size_t kPacketsKept = 64;

  // Both must outlive the journal.
  NetmailJournal(Host& host, const ProcessorConfig& config);
  ~NetmailJournal();
  NetmailJournal(const NetmailJournal&) = delete;
  NetmailJournal& operator=(const NetmailJournal&) = delete;

  // Before the run files anything: reads NETTOSS.VMR and settles the
  // netmail an interrupted run was filing.
  void Start(LogWriter& log);

  // The next netmail of the packet at `packetPath`, as it is to be filed:
  // whether an earlier read of the same packet filed it already. Every
  // netmail of a packet comes here once per read, in packet order.
  bool AlreadyFiled(const std::string& packetPath);
  // Step 1 for that netmail: it becomes a file of the netmail folder
  // numbered `from` or above.
  void Filing(std::uint16_t from, const PackedMessage& message, const MessageText& text);
  // The netmail is filed (or needs no file: an empty one killed).
  void Filed();
  // The packet's last netmail was handed over.
  void EndPacket();
  // Writes what Filed left in memory; before the folder pass.
  void Flush();

 private:
  struct Packet {
    std::uint32_t crc = 0;
    std::uint32_t size = 0;
    std::uint16_t filed = 0;  // its netmail before this one are filed
    bool pending = false;     // netmail `filed` is being filed
    std::uint16_t from = 0;
    std::uint32_t check = 0;
    std::uint32_t fileSize = 0;
  };
  bool identify(const std::string& path, std::uint32_t& crc, std::uint32_t& size);
  bool findFiled(const Packet& p);
  void write();

  Host& host_;
  const ProcessorConfig& config_;
  std::unique_ptr<HostFile> file_;
  std::vector<Packet> packets_;  // oldest first
  // The packet being read: its index in packets_, -1 none; the netmail
  // of it handed over so far in this read.
  int current_ = -1;
  bool unknown_ = false;  // the packet being read could not be identified
  std::uint16_t ordinal_ = 0;
  bool dirty_ = false;
  bool failed_ = false;
};

// The check NETTOSS.VMR keeps of a netmail file: CRC-32 over the names,
// subject, date and addresses of its 190-byte *.MSG header.
std::uint32_t NetmailFileCheck(const std::uint8_t* header);

}  // namespace vmr
