// The small system of the areafix program tests: our address 2:201/100,
// the echoes FIDO.SYSOP (area 1) and FIDO.CHAT (area 2), and one linked
// system, 2:201/300 (John Doe, areafix password SECRET), on a BinkleyTerm
// outbound.
#pragma once

#include <string>

#include "datafiles/area_record.h"
#include "datafiles/node_record.h"
#include "support/scratch_dir.h"

namespace vmr::testing {

// The one node record: linked to FIDO.SYSOP when `linkedFirst`, else to
// FIDO.CHAT.
inline std::string AreafixRequesterRecord(bool linkedFirst) {
  NodeRecord r = NewNodeRecord({2, 201, 100, 0});
  r.address = {2, 201, 300, 0};
  r.userName = "John Doe";
  r.areafixPassword = "SECRET";
  r.setLinked(1, linkedFirst);
  r.setLinked(2, !linkedFirst);
  const auto bytes = r.encode();
  return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// VELMOR.CFG, the folders, AREAS.VMR and NODE.VMR (linked to FIDO.CHAT).
inline void WriteAreafixSystemFiles(const ScratchDir& dir) {
  dir.writeFile("VELMOR.CFG",
                "NODEADR 2:201/100\nMAILER BinkleyTerm\n"
                "MESSAGEBASE msgbase/\nNETMAIL netmail/\nFILES inbound/\nINPACKETS unpack/\n"
                "OUTPACKETS outpkt/\nOUTBOUND outbound/\nSEMAPHOREDIR sema/\n"
                "LOGFILE VELMOR.LOG\nMINIMPFREE 1\nMINEXPFREE 1\nSHOWDETAILS No\n");
  for (const char* d : {"msgbase", "netmail", "inbound", "unpack", "outpkt", "outbound", "sema"}) {
    dir.makeDir(d);
  }
  std::string areas(500 * kAreaRecordSize, '\0');
  int number = 0;
  for (const char* tag : {"FIDO.SYSOP", "FIDO.CHAT"}) {
    AreaRecord r;
    r.echoName = tag;
    r.setOriginAddress({2, 201, 100, 0});
    const auto bytes = r.encode();
    areas.replace(static_cast<std::size_t>(number++) * kAreaRecordSize, kAreaRecordSize,
                  reinterpret_cast<const char*>(bytes.data()), bytes.size());
  }
  dir.writeFile("AREAS.VMR", areas);
  dir.writeFile("NODE.VMR", AreafixRequesterRecord(false));
}

}  // namespace vmr::testing
