// What the areafix, notify, query and filefix services share: the part of
// the run they work with (ServiceRun), their log (ServiceLog), the netmail
// they write (ServiceLetter, WriteServiceLetter) and the &-macros of the
// subject templates (FillSubjectMacros).
//
// Everything a service answers is an ordinary netmail from the service's
// name to the linked system, written as the next *.MSG file of the netmail
// folder with our address towards the system as origin (INTL, FMPT and
// TOPT as the addresses need them). The netmail packer or the mailer
// sends it on from there. A letter longer than maxMessageSize is written
// as several messages, each one complete.
#pragma once

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "core/config.h"
#include "core/log.h"
#include "core/status.h"
#include "core/utils.h"
#include "datafiles/area_table.h"
#include "datafiles/node_list.h"
#include "host/host.h"
#include "import/control_lines.h"
#include "msgbase/hudson_base.h"
#include "msgbase/msg_dir.h"
#include "msgbase/msg_folders.h"
#include "outbound/outbound_packets.h"

namespace vmr {

// The run's state the services may touch; all of it belongs to the run
// and must outlive the service.
struct ServiceRun {
  Host& host;
  const ProcessorConfig& config;
  AreaTable& areas;
  NodeList& nodes;
  MsgDirStore& store;
  MsgFolders& folders;
  const ControlLineSettings& lines;
  MessageSerials& serials;
  LogWriter& log;          // the processor's own log, open or not
  std::uint16_t& result;   // the run's result bits: 8 when a letter was written
  std::ostream& screen;
  std::string productName;  // the day separator of a log file of its own
  // For the rescans of areafix requests; without them a rescan is
  // answered as not possible in this run.
  HudsonBase* base = nullptr;
  OutboundPackets* packets = nullptr;
};

// The log of one service: areafixLogFile or filefixLogFile. The built-in
// name (VELMOR.LOG) and the processor's own logFile both mean the
// processor's log, whose open file is written through, so its lines and
// the service's never overlap. Another name is a log of the service's
// own, opened (appending, with a day separator) at its first line.
class ServiceLog {
 public:
  ServiceLog(ServiceRun& run, const std::string& fileName);
  void Line(const std::string& text);

 private:
  ServiceRun& run_;
  std::string fileName_;
  bool shared_ = false;
  bool tried_ = false;
  std::unique_ptr<LogWriter> own_;
};

// What one subject template may name; see FillSubjectMacros.
struct SubjectFacts {
  NetAddress system;       // &A: the linked system's address
  std::string sysopName;   // &N: its operator's name
  NetAddress ourAddress;   // &S and &Y: our address towards it
  std::string areaTag;     // &Z: an area's tag, where the subject is about one
};

// Fills the &-macros of a subject template: &A the linked system's
// address, &N its operator's name, &S and &Y our address towards it, &Z
// the area tag, &D today's date (DD Mon YY), &T the time (HH:MM), && one
// "&". Letters are taken in either case; an & before any other character
// stays as written. The result is cut to the 72 characters of a subject.
std::string FillSubjectMacros(const std::string& subjectTemplate, const SubjectFacts& facts,
                              const DateTime& now);

struct ServiceLetter {
  std::string fromName;  // the service's name
  std::string toName;
  NetAddress from;  // our address towards the system
  NetAddress to;
  std::string subject;
  std::vector<std::string> lines;  // without line ends
};

// Writes `letter` into the netmail folder, split into several messages
// when its text would exceed maxMessageSize; each part's subject then
// ends with " (n/m)". `written` counts the messages written. Sets result
// bit 8 when one was. The first failed store is the answer; parts written
// before it stay (each is a whole message).
[[nodiscard]] ErrorCode WriteServiceLetter(ServiceRun& run, const ServiceLetter& letter,
                                           int& written);

// The room for text lines in one message of a letter: maxMessageSize less
// what the identity and netmail lines may take.
std::size_t LetterTextBudget(const ProcessorConfig& config);

// The first configured areafix (filefix) name, as the sender of the
// service's letters; "AREAFIX" ("FILEFIX") when none is configured.
std::string AreafixSenderName(const ProcessorConfig& config);
std::string FilefixSenderName(const ProcessorConfig& config);

// The NodeLink of NODE.VMR with exactly this address (a zone of 0 is our
// main zone); nullptr when the system is not linked.
NodeLink* FindLinkedSystem(NodeList& nodes, const ProcessorConfig& config, NetAddress address);

// The sender of a request: its origin address, a zone of 0 read as our
// main zone.
NetAddress RequesterOf(const ProcessorConfig& config, const PackedMessage& request);

// Our address towards a system that is not in NODE.VMR: the AKA of its
// zone, else the main address.
NetAddress OurAddressTowards(const ProcessorConfig& config, const NetAddress& address);

// The linked system's operator name for a letter's addressee; "Sysop"
// when the record has none.
std::string SysopNameOf(const NodeLink& link);

}  // namespace vmr
