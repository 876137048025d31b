// ConferenceFile: the conference descriptions of CONFNAME.VMR.
//
// Exactly 20 TextRecords, no header: record c - 1 describes conference c
// (c = 1..20); an empty description means the conference is not in use.
// The areas (AreaRecord::conference) and the linked systems
// (NodeRecord::conferences) refer to these numbers. The setup program keeps
// the file open from start-up to the end.
//
// Results are DOS errors (0 = success), which is what the setup program
// shows ("Error " + number). Reading past the end of the file gives
// dos::kReadFault.
#pragma once

#include <array>
#include <memory>
#include <string>

#include "datafiles/node_record.h"
#include "datafiles/text_record.h"
#include "host/host.h"

namespace vmr {

inline constexpr char kConferenceFileName[] = "CONFNAME.VMR";

// descriptions[c - 1] belongs to conference c.
using ConferenceDescriptions = std::array<TextRecord, kConferenceCount>;

class ConferenceFile {
 public:
  explicit ConferenceFile(Host& host) : host_(host) {}
  ~ConferenceFile();  // closes the file when still open, ignoring the result
  ConferenceFile(const ConferenceFile&) = delete;
  ConferenceFile& operator=(const ConferenceFile&) = delete;

  // Opens the existing file read-write.
  [[nodiscard]] DosError open(const std::string& path);
  // Creates (or overwrites) the file with 20 all-zero records, left open.
  [[nodiscard]] DosError create(const std::string& path);
  bool isOpen() const { return file_ != nullptr; }
  [[nodiscard]] DosError close();

  // Records 0..19 in turn, from the start of the file.
  [[nodiscard]] DosError load(ConferenceDescriptions& descriptions);
  // Writes the description of conference c (1..20) as record c - 1; any
  // other c is dos::kInvalidFunction and writes nothing. Saving an empty
  // description deletes the conference: the caller goes on with
  // DeleteConference (conference_deletion.h).
  [[nodiscard]] DosError save(int c, const TextRecord& description);

 private:
  Host& host_;
  std::unique_ptr<HostFile> file_;
};

}  // namespace vmr
