#include "processor/jam_toss.h"

#include <algorithm>

#include "msgbase/jam_message.h"

namespace vmr {

namespace {

// A packet's date carries two digits of the year: 80..99 are 19xx.
MessageDateTime Widened(MessageDateTime when) {
  if (when.year < 80) {
    when.year = static_cast<std::uint16_t>(when.year + 2000);
  } else if (when.year < 100) {
    when.year = static_cast<std::uint16_t>(when.year + 1900);
  }
  return when;
}

}  // namespace

JamMessageHeader JamHeaderOfEchomail(const PackedMessage& message, const std::string& text,
                                     const DateTime& now, std::string& body) {
  JamTextParts parts = SplitPacketText(text);
  JamMessageHeader header =
      JamHeaderFor(message.fromName, message.toName, message.subject, parts, false, NetAddress{},
                   NetAddress{});
  header.dateWritten = JamDateOf(Widened(message.dateTime));
  MessageDateTime processed;
  processed.year = static_cast<std::uint16_t>(now.year);
  processed.month = static_cast<std::uint16_t>(now.month);
  processed.day = static_cast<std::uint16_t>(now.day);
  processed.hour = static_cast<std::uint16_t>(now.hour);
  processed.minute = static_cast<std::uint16_t>(now.minute);
  processed.second = static_cast<std::uint16_t>(now.second);
  header.dateProcessed = JamDateOf(processed);
  header.attribute = jam::attr::kTypeEcho;
  body = std::move(parts.body);
  return header;
}

JamStores::~JamStores() { IgnoreStatus(closeAll()); }

ErrorCode JamStores::base(const std::string& basePath, JamBase*& out) {
  auto it = bases_.find(basePath);
  if (it == bases_.end()) {
    auto opened = std::make_unique<JamBase>(host_);
    if (const ErrorCode st = opened->open(basePath); st != status::kOk) return st;
    it = bases_.emplace(basePath, std::move(opened)).first;
  }
  out = it->second.get();
  return status::kOk;
}

ErrorCode JamStores::store(const std::string& basePath, const PackedMessage& message,
                           const MessageText& text, bool commit) {
  JamBase* jam = nullptr;
  if (const ErrorCode st = base(basePath, jam); st != status::kOk) return st;
  const std::size_t length = std::min<std::size_t>(message.textLength, text.size());
  const std::string packetText(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(length));
  std::string body;
  JamMessageHeader header = JamHeaderOfEchomail(message, packetText, host_.now(), body);
  return jam->append(header, body, commit);
}

ErrorCode JamStores::highest(const std::string& basePath, std::uint32_t& number) {
  JamBase* jam = nullptr;
  if (const ErrorCode st = base(basePath, jam); st != status::kOk) return st;
  std::uint32_t first = 0;
  std::uint32_t count = 0;
  if (const ErrorCode st = jam->numbers(first, count); st != status::kOk) return st;
  number = first + count - 1;
  return status::kOk;
}

ErrorCode JamStores::closeAll() {
  ErrorCode first = status::kOk;
  for (auto& [path, jam] : bases_) {
    const ErrorCode st = jam->close();
    if (first == status::kOk) first = st;
  }
  bases_.clear();
  return first;
}

}  // namespace vmr
