// ExistingBaseCheck: looks over a Hudson message base that is already
// there and says, in lines a sysop can act on, where its files disagree.
//
// The BBS, its packers and the processor all write the five files; after
// a crash, a full disk or a packer run that went wrong they can disagree
// in ways the open does not notice (it only compares the record counts of
// MSGHDR.BBS, MSGIDX.BBS and MSGTOIDX.BBS). The check reads everything
// and compares:
// - each file is there and its size is a whole number of its records
//   (MSGINFO.BBS: exactly its 406-byte record);
// - MSGHDR.BBS, MSGIDX.BBS and MSGTOIDX.BBS hold as many records;
// - MSGINFO.BBS agrees with the index: totalMsgs and each board's count
//   against the messages that are not deleted, and highMsg not below the
//   highest number stored (else new messages would reuse numbers);
// - each index record names a board 1..200, a number no other message
//   has, and the number and board of the header at its position;
// - each header's text blocks lie within MSGTXT.BBS.
//
// The check only reads: it opens every file read-only and writes nothing.
// With `lockBase` it holds a shared lock on the base's lock byte (offset
// 407 of MSGINFO.BBS) while it reads, so no writer changes the files under
// it; a base locked by another writer is still checked, with a line saying
// so. Call it while this process does not hold the base lock itself.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "host/host.h"
#include "msgbase/hudson_base.h"

namespace vmr {

struct BaseCheckReport {
  bool found = false;        // MSGHDR.BBS is there
  std::size_t problems = 0;  // findings; 0 = the files agree
  // What to show and log, one line each: a summary line first, then the
  // findings (at most `maxDetails` of each kind, then a count of the rest),
  // then a closing line.
  std::vector<std::string> lines;
};

class ExistingBaseCheck {
 public:
  // The host must outlive the check.
  explicit ExistingBaseCheck(Host& host) : host_(host) {}

  void setMaxDetails(std::size_t n) { maxDetails_ = n; }
  void setLockRetry(const LockRetry& retry) { lockRetry_ = retry; }

  // Checks the base in the directory `path`.
  BaseCheckReport check(const std::string& path, bool lockBase);

 private:
  Host& host_;
  std::size_t maxDetails_ = 10;
  LockRetry lockRetry_;
};

}  // namespace vmr
