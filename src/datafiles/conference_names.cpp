/*
 * Holds one file handle for the conference descriptions and turns a conference number into a
 * record position for the text_record_io helpers. open or create sets the handle; load and save
 * need it and give dos::kInvalidHandle without it.
 */
#include "datafiles/conference_names.h"

#include "datafiles/text_record_io.h"

namespace vmr {

ConferenceFile::~ConferenceFile() {
  if (file_) IgnoreStatus(file_->close());
}

DosError ConferenceFile::open(const std::string& path) {
  if (file_) IgnoreStatus(close());
  const DosError e = host_.openFile(path, OpenMode::ReadWrite, file_);
  if (e != dos::kOk) file_.reset();
  return e;
}

DosError ConferenceFile::create(const std::string& path) {
  if (file_) IgnoreStatus(close());
  if (DosError e = host_.openFile(path, OpenMode::Create, file_)) {
    file_.reset();
    return e;
  }
  // The handle stays set when this write fails, so isOpen() is then true beside the error.
  return text_record_io::WriteEmptyRecords(*file_, kConferenceCount);
}

DosError ConferenceFile::close() {
  if (!file_) return dos::kOk;
  const DosError e = file_->close();
  // Dropped even after a failed close, so a second call returns dos::kOk.
  file_.reset();
  return e;
}

DosError ConferenceFile::load(ConferenceDescriptions& descriptions) {
  if (!file_) return dos::kInvalidHandle;
  return text_record_io::ReadRecords(*file_, 0, descriptions);
}

DosError ConferenceFile::save(int c, const TextRecord& description) {
  if (!file_) return dos::kInvalidHandle;
  if (c < 1 || c > kConferenceCount) return dos::kInvalidFunction;
  return text_record_io::WriteRecords(*file_, static_cast<std::uint32_t>(c - 1),
                                      std::span<const TextRecord>(&description, 1));
}

}  // namespace vmr
