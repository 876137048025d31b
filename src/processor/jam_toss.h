// The toss's JAM stores: echomail of a JAM area appended to its base.
//
// Each base is opened when the run first stores in it and stays open
// (under no lock between appends: JamBase takes the byte-0 lock of .jhr
// for each message, so the BBS and the readers get at it in between)
// until closeAll at the end of the run.
//
// The stored message is the text as the toss prepared it, with this
// system's SEEN-BY and PATH: its control lines become subfields
// (SplitPacketText), the header is JamHeaderFor's, dateWritten the
// message's date, dateProcessed the moment of the store, the attribute
// TYPEECHO. Order of writes and what a killed run leaves are JamBase's
// (msgbase/jam_base.h): a message is in the base once its index record
// is written, and TOSSING.VMR names the store before it starts
// (processor/toss_journal.h), so the next run finds it by the check over
// its names and subject among the numbers after the one recorded.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "core/status.h"
#include "host/host.h"
#include "msgbase/jam_base.h"
#include "msgbase/message.h"

namespace vmr {

class JamStores {
 public:
  explicit JamStores(Host& host) : host_(host) {}
  ~JamStores();
  JamStores(const JamStores&) = delete;
  JamStores& operator=(const JamStores&) = delete;

  // Appends `message` (its first textLength bytes of `text`) to the base
  // `basePath`; `commit` flushes the base's files with the append.
  [[nodiscard]] ErrorCode store(const std::string& basePath, const PackedMessage& message,
                                const MessageText& text, bool commit);
  // The highest message number of the base now (first + count - 1; the
  // first number less one for an empty base), for TOSSING.VMR.
  [[nodiscard]] ErrorCode highest(const std::string& basePath, std::uint32_t& number);
  // Closes every base opened; the first failure's status.
  [[nodiscard]] ErrorCode closeAll();

 private:
  [[nodiscard]] ErrorCode base(const std::string& basePath, JamBase*& out);

  Host& host_;
  std::map<std::string, std::unique_ptr<JamBase>> bases_;
};

// The JAM header of a message as the toss stores it (see above); `now` is
// the moment of the store.
JamMessageHeader JamHeaderOfEchomail(const PackedMessage& message, const std::string& text,
                                     const DateTime& now, std::string& body);

}  // namespace vmr
