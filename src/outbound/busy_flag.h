// BusyFlag: the busy flag of one system in a BinkleyTerm-style outbound.
//
// binkd, like every mailer of this outbound style, marks a system it is in
// a session with by a file beside the system's flow file: the base name
// with ".BSY" ("00fa006a.bsy"), and it rewrites that system's flow file
// when the session ends, so a line appended meanwhile can be lost. Velmor
// takes the same flag before it changes a system's bundle or flow file and
// removes it right after, so that the mailer skips the system for that
// moment and Velmor never writes under a session.
//
// The flag is created atomically (OpenMode::CreateNew) and in lower case,
// the name binkd creates, so that the two programs collide on one name;
// a flag in any other letter case, made by another program, counts as
// well. It names its holder as binkd's flags do: the process id as text on
// the first line ("12345\n"); Velmor adds the machine's name on a second
// line. A flag whose process does not exist is stale and is removed and
// taken over at once: its holder was killed (a run, or a binkd session).
// A flag that names another machine, or no readable process id (an empty
// flag, a program of another convention), is stale only by its age: when
// its file time is more than `staleAfterSeconds` older than the clock. The
// age rule holds for every flag, so a process id that the system has given
// to another program since cannot keep a flag for ever.
// Waiting is done in one-second steps through Host::sleepMs, at most
// `waitSeconds` of them. docs/MAILERS.md states the rules.
//
// A BusyFlag with an empty base name stands for a mailer without busy
// flags (FrontDoor, D'Bridge): it is taken at once and writes nothing.
#pragma once

#include <cstdint>
#include <string>

#include "host/host.h"

namespace vmr {

struct BusyRules {
  // A flag older than this by its file time is stale: 2 hours. binkd
  // refreshes nothing during a session, and a long session rarely
  // passes an hour on the links Velmor serves.
  std::uint32_t staleAfterSeconds = 2 * 3600;
  // How long take() waits for a busy flag to go, in one-second steps.
  std::uint32_t waitSeconds = 30;
};

enum class BusyState {
  kFree,   // no flag
  kBusy,   // a flag that is not stale
  kStale,  // only stale flags
};

// The state of the flag `base`.BSY (any letter case) in `dir`.
BusyState BusyFlagState(Host& host, const std::string& dir, const std::string& base,
                        const BusyRules& rules);

class BusyFlag {
 public:
  enum class Take {
    kTaken,   // the flag is ours now (or the mailer has no flags)
    kBusy,    // another program holds it
    kFailed,  // the flag file could not be created for another reason
  };

  // Names the flag `base`.BSY in `dir` ('\' read as '/'; a '/' is added).
  // Nothing is taken yet. The host must outlive the flag.
  BusyFlag(Host& host, const std::string& dir, const std::string& base,
           const BusyRules& rules);
  ~BusyFlag();  // releases a held flag
  BusyFlag(BusyFlag&& other) noexcept;
  BusyFlag& operator=(BusyFlag&&) = delete;
  BusyFlag(const BusyFlag&) = delete;
  BusyFlag& operator=(const BusyFlag&) = delete;

  // One attempt, not waiting. A stale flag is removed first.
  Take tryTake();
  // tryTake, and while the answer is kBusy, one-second waits up to
  // rules.waitSeconds with a new attempt after each.
  Take take();
  // Removes our flag file when held; nothing otherwise.
  void release();

  bool held() const { return held_; }
  // The path of the flag this object creates (empty for no flags).
  std::string path() const;

 private:
  Host& host_;
  std::string dir_;
  std::string base_;
  BusyRules rules_;
  bool held_ = false;
};

}  // namespace vmr
