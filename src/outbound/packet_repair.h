// Mending the outbound packets a run left behind when it was killed.
//
// A packet stays open while a run appends messages to it, and only gets
// its packet end (two zero bytes) when it is closed. A run that dies
// (killed, the machine gone, a full disk) leaves the packet without its
// end, and maybe with half a message at its tail. Such a packet must not
// be bundled as it is: the other system's tosser would stop at the cut
// message and report the packet as broken.
//
// RepairOutboundPackets walks every packet of a directory message by
// message (the mark 2, the 12 bytes of the fixed part, then date, to name,
// from name, subject and text, each ending in a NUL) and cuts it behind
// its last whole message, where it puts the packet end. A packet that does
// not even hold its 58-byte header carries no message and is removed.
// Packets that are whole are not written to.
#pragma once

#include <cstdint>
#include <string>

#include "core/log.h"
#include "host/host.h"

namespace vmr {

enum class PacketState { kWhole, kMended, kRemoved, kUnreadable };

// True when the packet `path` holds its header and whole messages up to
// its end mark (bytes after the mark do not count); nothing is written.
bool PacketReadsToItsEnd(Host& host, const std::string& path);

// Checks and mends one packet file.
PacketState RepairOutboundPacket(Host& host, const std::string& path);

// Every "*.PKT" of `dir`; logs "Packet <name> mended after an interrupted
// run" (or "removed") for each one changed. Answers how many were changed.
int RepairOutboundPackets(Host& host, const std::string& dir, LogWriter& log);

}  // namespace vmr
