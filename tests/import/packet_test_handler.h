// A stand-in for the toss in the packet reader's tests.
#pragma once

#include <cstddef>
#include <sstream>
#include <string>
#include <vector>

#include "core/config.h"
#include "core/log.h"
#include "host/fake_host.h"
#include "import/message_handler.h"
#include "import/packet_reader.h"

namespace vmr::testing {

// Records what the toss would get; counts netmail and echomail in the
// packet counters; answers `failure` for message number `failOn`.
class RecordingHandler : public MessageHandler {
 public:
  struct Received {
    PackedMessage message;
    std::string text;
    PacketHeader header;
    NodeLink* sender = nullptr;
    std::string packetName;
  };
  std::vector<Received> received;
  std::size_t failOn = 0;  // 1 = the first message; 0 = never
  ErrorCode failure = status::kOk;

  ErrorCode HandleMessage(ImportedPacket& packet, PackedMessage& message,
                          MessageText& text) override {
    received.push_back({message,
                        std::string(text.begin(), text.begin() + message.textLength),
                        packet.header, packet.sender, packet.name});
    if (message.isNetmail) {
      ++packet.counters.netmailsImported;
    } else {
      ++packet.counters.echomailsToBase;
    }
    return received.size() == failOn ? failure : status::kOk;
  }
};

// What ImportPacket works with, the toss replaced by a RecordingHandler:
// the default settings with our main address 2:201/100 (a test may
// change them before importing), an empty node list, no log.
struct PacketTestRun {
  PacketTestRun() {
    SetDefaults(host, config);
    config.mainAddress = NetAddress{2, 201, 100, 0};
  }

  FakeHost host;
  ProcessorConfig config;
  NodeList nodes;
  LogWriter log{host};
  RunCounters counters;
  std::ostringstream screen;
  RecordingHandler handler;
  PacketImportContext context{host, config, nodes, log, counters, screen, handler};
};

}  // namespace vmr::testing
