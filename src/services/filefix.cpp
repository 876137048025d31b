/*
 * Tells other systems that no file areas are served here, either in answer to a request or as a
 * query letter to the linked systems that match a pattern. Both paths build a ServiceLetter around
 * the same fixed text, differing only in our address, and hand it to WriteServiceLetter. The
 * commands of a request play no part, since its text is not even passed in.
 */
#include "services/filefix.h"

namespace vmr {

namespace {

std::vector<std::string> NoFileAreasText(const NetAddress& ours) {
  return {
      "No file areas are available on " + FormatAddress(ours) + ".",
      "",
      "This system processes echomail and netmail only: it carries no file",
      "echoes, so it keeps no file areas that you could link, and hatches,",
      "tosses and forwards no files.",
      "",
      "The commands a filefix robot usually takes (+AREA, -AREA, %LIST,",
      "%QUERY, %UNLINKED, %RESCAN, %PASSIVE, %ACTIVE, %PWD, %HELP) are",
      "therefore not served here; nothing has been changed.",
      "Echomail links are managed by the areafix service of this system.",
  };
}

}  // namespace

ErrorCode AnswerFilefixRequest(ServiceRun& run, ServiceLog& log, const PackedMessage& request) {
  const NetAddress requester = RequesterOf(run.config, request);
  const std::string who = FormatAddress(requester);
  // This check must come before any letter is built: two robots answering each other's answers
  // would never stop. The request still counts as handled, so the status is kOk.
  if (ConfiguredAreafixName(run.config, request.fromName) ||
      ConfiguredFilefixName(run.config, request.fromName)) {
    // Another system's robot answering ours: no answer back.
    log.Line("Filefix request from " + who + " by " + request.fromName +
             " not answered: it comes from a service");
    return status::kOk;
  }
  const NodeLink* link = FindLinkedSystem(run.nodes, run.config, requester);
  // A requester that is not in the node list is answered too; only the choice of our address
  // differs, as there is no link to take it from.
  const NetAddress ours = link != nullptr ? link->ourAddress
                                          : OurAddressTowards(run.config, requester);
  log.Line("Filefix request from " + who + ": no file areas are served here");
  ServiceLetter letter;
  // The answer comes from the name the requester wrote to, and the configured name only fills in
  // when that is empty.
  letter.fromName = request.toName.empty() ? FilefixSenderName(run.config) : request.toName;
  letter.toName = request.fromName.empty() ? std::string("Sysop") : request.fromName;
  letter.from = ours;
  letter.to = requester;
  letter.subject = "Filefix answer";
  letter.lines = NoFileAreasText(ours);
  int written = 0;
  const ErrorCode st = WriteServiceLetter(run, letter, written);
  if (st == status::kOk) {
    log.Line("Filefix answer to " + who + " written");
  } else {
    log.Line("Filefix answer to " + who + " could not be written: " + statusText(st));
  }
  return st;
}

ErrorCode FilefixQueryService(ServiceRun& run, const AddressPattern& target) {
  ServiceLog log(run, run.config.filefixLogFile);
  ErrorCode first = status::kOk;
  for (NodeLink& link : run.nodes) {
    // Entries with net and node both 0 are passed over even when the pattern matches them.
    if ((link.address.net == 0 && link.address.node == 0) || !MatchPattern(link.address, target)) {
      continue;
    }
    const SubjectFacts facts{link.address, SysopNameOf(link), link.ourAddress, ""};
    ServiceLetter letter;
    letter.fromName = FilefixSenderName(run.config);
    letter.toName = SysopNameOf(link);
    letter.from = link.ourAddress;
    letter.to = link.address;
    letter.subject = FillSubjectMacros(run.config.fileQuerySubject, facts, run.host.now());
    letter.lines = NoFileAreasText(link.ourAddress);
    int written = 0;
    const ErrorCode st = WriteServiceLetter(run, letter, written);
    if (st == status::kOk) {
      log.Line("Filefix query sent to " + FormatAddress(link.address));
    } else {
      log.Line("Filefix query to " + FormatAddress(link.address) +
               " could not be written: " + statusText(st));
    }
    // Keeps the first failure while the loop goes on: results ok, A, ok, B return A. With no
    // matching system the result is kOk.
    if (first == status::kOk) first = st;
  }
  return first;
}

ErrorCode FilefixLoader(Host& host, const std::string& bbsDir) {
  (void)host;
  (void)bbsDir;
  return status::kOk;
}

}  // namespace vmr
