/*
 * Keeps one log file open for appending and writes time-stamped lines to it. Open and
 * ReopenForFault fill file_, and Close empties it again. Line and Flush do nothing while file_ is
 * null, so a caller may log without asking whether the log opened. WriteRaw has no such test and
 * relies on its callers for an open file.
 */
#include "core/log.h"

#include "core/utils.h"

namespace vmr {

namespace {
std::string Two(int value) { return TwoDigits(static_cast<std::uint16_t>(value)); }
}  // namespace

// A weekday outside 0..6 shows as Sun and a month outside 1..12 as Jan, which keeps both name
// table indexes in range.
std::string DaySeparatorLine(const DateTime& t, const std::string& productName) {
  const int dow = (t.dayOfWeek >= 0 && t.dayOfWeek < 7) ? t.dayOfWeek : 0;
  const int month = (t.month >= 1 && t.month <= 12) ? t.month : 1;
  return std::string("----------  ") + kDayNames[dow] + " " +
         Two(t.day) + " " + kMonthNames[month - 1] + " " +
         Two(t.year % 100) + " -- " + productName;
}

std::string LogLineText(char marker, const DateTime& t, const std::string& text) {
  return std::string(1, marker) + " " + Two(t.hour) + ":" + Two(t.minute) + ":" + Two(t.second) + "  " + text;
}

LogWriter::~LogWriter() { Close(); }

bool LogWriter::Open(const std::string& fileName, const std::string& productName) {
  Close();
  if (fileName.empty()) return false;
  bool existed = true;
  // Append is tried first because its success is taken to mean that the file was there, and only
  // then does the separator get an empty line before it.
  if (host_.openFile(fileName, OpenMode::Append, file_) != dos::kOk) {
    existed = false;
    file_.reset();
    if (host_.openFile(fileName, OpenMode::Create, file_) != dos::kOk) {
      file_.reset();
      return false;
    }
  }
  std::string head;
  if (existed) head = "\n";
  head += DaySeparatorLine(host_.now(), productName) + "\n";
  IgnoreStatus(WriteRaw(head));
  return true;
}

DosError LogWriter::Line(char marker, const std::string& text) {
  if (!file_) return dos::kOk;
  return WriteRaw(LogLineText(marker, host_.now(), text) + "\n");
}

void LogWriter::Flush() {
  if (file_) IgnoreStatus(file_->commit());
}

void LogWriter::Close() {
  if (!file_) return;
  IgnoreStatus(file_->close());
  file_.reset();
}

bool LogWriter::ReopenForFault(const std::string& fileName) {
  if (file_) return true;
  if (fileName.empty()) return false;
  if (host_.openFile(fileName, OpenMode::Append, file_) != dos::kOk) {
    file_.reset();
    return false;
  }
  return true;
}

DosError LogWriter::WriteRaw(const std::string& bytes) {
  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
  return file_->write({data, bytes.size()});
}

}  // namespace vmr
