/*
 * Turns the directory record into its 22 packed bytes and back, with both directions taking the
 * same offsets from dir_info_layout, so a field moved there moves for both. The flags are encoded
 * as they stand, so a saver has to set loaded and clear the dirty flags before encoding.
 */
#include "msgbase/msg_dir_info.h"

#include "core/coding.h"

namespace vmr {

MsgDirInfo MsgDirInfo::FreshScan() {
  MsgDirInfo info;
  info.loaded = true;
  info.scanMarkDirty = true;
  return info;
}

DirInfoBytes EncodeDirInfo(const MsgDirInfo& info) {
  using namespace dir_info_layout;
  DirInfoBytes bytes{};
  const Bytes b(bytes);
  PutU8(b, kLoaded, info.loaded ? 1 : 0);
  PutU16(b, kNextNumber, info.nextNumber);
  PutU32(b, kNextNumberTime, info.nextNumberTime);
  PutU8(b, kNextNumberDirty, info.nextNumberDirty ? 1 : 0);
  PutU16(b, kScanMark, info.scanMark);
  PutU32(b, kScanMarkTime, info.scanMarkTime);
  PutU8(b, kScanMarkDirty, info.scanMarkDirty ? 1 : 0);
  PutU16(b, kNetNumber, info.netNumber);
  PutU32(b, kNetNumberTime, info.netNumberTime);
  PutU8(b, kNetNumberDirty, info.netNumberDirty ? 1 : 0);
  return bytes;
}

MsgDirInfo DecodeDirInfo(const DirInfoBytes& bytes) {
  using namespace dir_info_layout;
  const ConstBytes b(bytes);
  MsgDirInfo info;
  // Any nonzero byte reads as true, here and for the dirty flags, so a byte of 0xFF becomes 1 when
  // the record is encoded again.
  info.loaded = GetU8(b, kLoaded) != 0;
  info.nextNumber = GetU16(b, kNextNumber);
  info.nextNumberTime = GetU32(b, kNextNumberTime);
  info.nextNumberDirty = GetU8(b, kNextNumberDirty) != 0;
  info.scanMark = GetU16(b, kScanMark);
  info.scanMarkTime = GetU32(b, kScanMarkTime);
  info.scanMarkDirty = GetU8(b, kScanMarkDirty) != 0;
  info.netNumber = GetU16(b, kNetNumber);
  info.netNumberTime = GetU32(b, kNetNumberTime);
  info.netNumberDirty = GetU8(b, kNetNumberDirty) != 0;
  return info;
}

}  // namespace vmr
