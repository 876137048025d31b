// The seam between the packet reader and the toss: ImportPacket reads the
// messages of a packet one by one and hands each to a MessageHandler,
// which files it (echomail into its area and on to the linked systems,
// netmail into the netmail folder, the rest to the bad, dupe and illegal
// destinations).
//
// The handler sees the packet as an ImportedPacket: the header after the
// reader's normalisation and point mapping, the sending system when it is
// one of the linked systems, and the six counters that the reader logs
// when the packet is done.
#pragma once

#include <cstdint>
#include <string>

#include "core/status.h"
#include "datafiles/node_list.h"
#include "import/packet_header.h"
#include "msgbase/message.h"

namespace vmr {

// What happened to the messages of one packet. The handler counts; the
// reader logs each non-zero counter after the packet.
struct PacketCounters {
  std::uint16_t netmailsImported = 0;
  std::uint16_t echomailsToBase = 0;       // stored in the Hudson base
  std::uint16_t echomailsToDirectory = 0;  // stored as *.MSG files
  std::uint16_t passThrough = 0;           // only forwarded
  std::uint16_t emptyNetmailsKilled = 0;
  std::uint16_t emptyEchomailsKilled = 0;
  friend bool operator==(const PacketCounters&, const PacketCounters&) = default;
};

// One packet while its messages are being handled.
struct ImportedPacket {
  // The file name without its directory, at most 20 characters, as the
  // screen and the log name the packet.
  std::string name;
  // The path the packet was opened by.
  std::string path;
  // Normalised (NormalisePacketHeader). When the packet came from one of
  // our points (its origNet is the configured point net), origPoint holds
  // the point and origNet/origNode our main net and node. A zero origZone
  // or destZone has been filled from the sending system's altAddress and
  // ourAddress when the system was found.
  PacketHeader header;
  // The linked system the packet came from, or nullptr when none of the
  // node list matches (possible only when the password check was off).
  // Points into the caller's node list.
  NodeLink* sender = nullptr;
  PacketCounters counters;
};

class MessageHandler {
 public:
  virtual ~MessageHandler() = default;

  // Handles one message of `packet`. `message` is as ReadPackedMessage
  // left it, with origZone and destZone preset from the packet (our main
  // zone where the packet has none) unless an INTL line set them; `text`
  // holds message.textLength bytes of text, and the buffer behind them (up
  // to text.size()) is room for the lines the toss adds. Anything but kOk
  // ends the packet with that status: the packet stays where it is and the
  // directory scan stops.
  [[nodiscard]] virtual ErrorCode HandleMessage(ImportedPacket& packet, PackedMessage& message,
                                  MessageText& text) = 0;
  // After the last message of `packet` was handed over, or after the one
  // whose status `st` ended it: a handler that keeps messages back to
  // write them together writes them now, before the reader erases the
  // packet. Its status ends the packet like a message's; given a failure
  // `st`, the answer is `st`.
  [[nodiscard]] virtual ErrorCode EndPacket(ImportedPacket& /*packet*/, ErrorCode st) {
    return st;
  }
};

}  // namespace vmr
