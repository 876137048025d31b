/*
 * Converts a 256-byte length-prefixed record to a TextRecord and back, carrying the original bytes
 * beside the text.
 */
#include "datafiles/text_record.h"

#include <algorithm>

#include "core/coding.h"
#include "datafiles/field_overlay.h"

namespace vmr {

TextRecord TextRecord::decode(std::span<const std::uint8_t, kTextRecordSize> in) {
  TextRecord r;
  std::copy(in.begin(), in.end(), r.stored.begin());
  r.text = GetPascal(in, 0, kTextRecordMax);
  return r;
}

void TextRecord::encode(std::span<std::uint8_t, kTextRecordSize> out) const {
  std::copy(stored.begin(), stored.end(), out.begin());
  // With the text unchanged, the stored bytes go out as they came, leftover tail included.
  field_overlay::PutText(out, ConstBytes(stored), 0, text, kTextRecordMax);
}

TextRecordBytes TextRecord::encode() const {
  TextRecordBytes out{};
  encode(out);
  return out;
}

}  // namespace vmr
