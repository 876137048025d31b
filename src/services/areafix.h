// The areafix service: linked systems manage their own links by netmail,
// and the sysop sends them the state of their links (NOTIFY, QUERY).
//
// A request is a netmail to one of the areafixNames for one of our
// addresses. Its sender must be a system of NODE.VMR and the subject must
// start with that system's areafixPassword (any letter case); the words
// after it may be the switches -R (rescan what this request links), -L
// (list the areas it may link) and -Q (list its linked areas). The text
// holds one command a line, up to a tear line or an origin line; each
// gets one line of the answer. docs/SERVICES.md lists the commands and
// the answers.
//
// Rights: a system may link an echo area when its access is at least the
// area's read security and it takes part in the area's conference
// (conference 0 is open to all). Unlinking needs no right.
//
// Every change of a request (links, passive, password, archiver) is
// written to NODE.VMR in one UpdateNodeRecords call, which replaces the
// whole file or leaves it as it was. Only when that succeeded do the
// run's node list and the links of its area table follow, so the later
// messages of the same run see the new links; when it failed nothing has
// changed anywhere and the answer says the request must be sent again.
// Rescans come after the write, through rescanArea.
//
// The answer goes to the sender's address and name from the service's
// name, with our address towards the system. A request from a system
// that is not linked, or with a wrong or missing password, gets a short
// refusal and changes nothing; the password is never written into the
// log or an answer. A requester's text never names a file or a program:
// tags are looked up in the area table, archivers in the configured
// slots.
#pragma once

#include <cstdint>
#include <string>

#include "core/status.h"
#include "core/utils.h"
#include "msgbase/message.h"
#include "services/request_services.h"
#include "services/service_run.h"

namespace vmr {

// Answers one areafix request (the message as the netmail pass read it,
// with its text). 0 when the request was answered (also with a refusal,
// or with "could not be done"); the status of the answer's store when the
// answer could not be written.
[[nodiscard]] ErrorCode AnswerAreafixRequest(ServiceRun& run, ServiceLog& log,
                                             const PackedMessage& request,
                                             const MessageText& text);

// NOTIFY: to every linked system whose address matches `target` and whose
// record asks for it (sendNotify), a letter with echoNotifySubject that
// lists the areas it is linked to. The first failed store is the answer;
// the other systems are still served.
[[nodiscard]] ErrorCode AreafixNotifier(ServiceRun& run, const AddressPattern& target);

// QUERY: to every linked system whose address matches `target`, a letter
// with echoQuerySubject that lists the areas it may link, its linked ones
// marked.
[[nodiscard]] ErrorCode AreafixQueryService(ServiceRun& run, const AddressPattern& target);

// The services the netmail pass hands requests to.
class FixServices : public RequestServices {
 public:
  explicit FixServices(const ServiceRun& run);
  bool IsAreafixName(const std::string& toName) override;
  [[nodiscard]] ErrorCode AreafixRequest(PackedMessage& message, MessageText& text) override;
  bool IsFilefixName(const std::string& toName) override;
  [[nodiscard]] ErrorCode FilefixRequest(PackedMessage& message, MessageText& text) override;

 private:
  ServiceRun run_;
  ServiceLog areafixLog_;
  ServiceLog filefixLog_;
};

}  // namespace vmr
