// MsgFolders: the run's *.MSG directory states.
//
// One run owns one MsgFolders. It holds the bookkeeping record of every
// directory that the run stores messages in or scans: the netmail folder,
// whose netmail counter the netmail import, the services and the file
// attaches share; the folders of bad messages, duplicates, illegal imports
// and new-area mail; the echomail areas stored in directories. Records are
// kept by directory, so settings and areas that name the same directory
// share one record, and its MSGINFO.VMR is written once, with every
// counter that was moved.
//
// The run's order of use:
//   start-up        reset()                          nothing known yet
//   before the work loaded(config.netmailDir)        netmail counter read
//   the work        folder(dir) + MsgDirStore::storeNext, or a scan that
//                   loads the record or starts it with MsgDirInfo::FreshScan
//   after the work  saveAll()
//
// A scan that keeps a record of its own for a directory (the netmail
// folder pass) saves that record itself; the run's record is saved later
// and so has the last word on MSGINFO.VMR.
#pragma once

#include <cstddef>
#include <map>
#include <string>

#include "msgbase/msg_dir.h"

namespace vmr {

class MsgFolders {
 public:
  // `store` must outlive this object.
  explicit MsgFolders(MsgDirStore& store) : store_(store) {}
  MsgFolders(const MsgFolders&) = delete;
  MsgFolders& operator=(const MsgFolders&) = delete;

  // Forgets every record, saved or not.
  void reset() { folders_.clear(); }

  // The record of `dir` ('\' read as '/', a '/' added), created unloaded on
  // first use. The reference stays valid until reset().
  MsgDirArea& folder(const std::string& dir);
  // The same, loaded from MSGINFO.VMR when this run has not loaded it yet.
  MsgDirArea& loaded(const std::string& dir);

  // Saves every record that was loaded and changed (MsgDirStore::saveDirInfo;
  // errors are ignored).
  void saveAll();

  std::size_t size() const { return folders_.size(); }

 private:
  MsgDirStore& store_;
  std::map<std::string, MsgDirArea> folders_;  // by normalised directory
};

}  // namespace vmr
