// AreaInstaller: the processor's NewAreaInstaller. When a system whose
// node record allows it (createUnknownEchos) sends echomail of a tag that
// no area has, the toss asks for the area and tosses the message into it.
//
// What an installed area gets (docs/SERVICES.md, "New areas"):
//  - the number: the first Hudson board 1..200 that no area uses, that no
//    destination of VELMOR.CFG names and that holds no messages (a board
//    left over from a removed area keeps its old mail to itself); when
//    none is free, the first free number 201..500 with the kind Newmail,
//    whose mail is kept in newAreaDest (or only passed on when that is
//    not set);
//  - the name (the tag, upper case), a description that says where it
//    came from, our address of the sender's zone as its origin address,
//    no security and no conference;
//  - links to the sending system and to every system with addNewEchos.
// AREAS.VMR and NODE.VMR are changed by whole-file replacement (a failed
// write or a killed run leaves the old file), and the run's area table
// and node list follow at once, so the next message of the tag finds the
// area and its links. The sysop gets an alert in alertDest when one is
// set, under sysopAlertSubject. echoAlertSubject is read from VELMOR.CFG
// but names no event of its own (the new area is the only one the system
// alerts about), so no message takes it.
//
// A tag is refused (the message stays a bad message) when it is longer
// than the 40 characters a name can hold, or holds a blank or a control
// character: such a tag cannot be told apart from another once stored.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>

#include "core/config.h"
#include "core/log.h"
#include "datafiles/area_table.h"
#include "datafiles/node_list.h"
#include "host/host.h"
#include "msgbase/hudson_base.h"
#include "msgbase/msg_dir.h"
#include "msgbase/msg_folders.h"
#include "services/new_area_installer.h"

namespace vmr {

// Everything belongs to the run and outlives the installer.
struct AreaInstallerRun {
  Host& host;
  const ProcessorConfig& config;
  AreaTable& areas;
  NodeList& nodes;
  HudsonBase& base;  // open
  MsgDirStore& msgStore;
  MsgFolders& folders;
  LogWriter& log;
  std::string programName;  // the sender of the sysop's alert
};

class AreaInstaller : public NewAreaInstaller {
 public:
  explicit AreaInstaller(AreaInstallerRun run) : run_(std::move(run)) {}

  [[nodiscard]] ErrorCode InstallArea(NodeLink& sender, const std::string& tag,
                                      std::uint16_t& area) override;

 private:
  // The number for a new area, or kNoArea; `tried` numbers are passed
  // over (their slot on disk was taken by the setup program meanwhile).
  std::uint16_t chooseNumber(const std::vector<std::uint16_t>& tried) const;
  bool boardIsUsable(std::uint16_t board) const;
  void linkSystems(NodeLink& sender, std::uint16_t number, const std::string& tag,
                   std::vector<std::string>& linked);
  void alertSysop(const NodeLink& sender, const std::string& tag, std::uint16_t number,
                  const std::vector<std::string>& linked);

  AreaInstallerRun run_;
};

// The subject of the sysop's alert: the template with the macros of the
// services' subjects filled (FillSubjectMacros: &Z the tag, &N the sending
// system's sysop, or its address when its record has no name, &A its
// address, &S and &Y our address towards it, &D and &T the date and time,
// && one "&"), cut to the 72 characters of a subject.
std::string NewAreaSubject(const std::string& pattern, const std::string& tag,
                           const NodeLink& sender, const DateTime& now);

}  // namespace vmr
