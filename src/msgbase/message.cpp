#include "msgbase/message.h"

namespace vmr {

void PackedMessage::resetControlFields() {
  areaTag.clear();
  areaFault.clear();
  pid.clear();
  eid.clear();
  msgid.clear();
  originLine.clear();
  tearLine.clear();
  path.clear();
  flagKFS = false;
  flagTFS = false;
  flagDIR = false;
  seenByCount = 0;
}

std::string NetmailPrefix(const PackedMessage& message) {
  std::string prefix;
  if (!message.isNetmail) return prefix;
  if (message.origPoint != 0) {
    // The literal is split because the F is a hex digit and would otherwise be read as part of the
    // escape.
    prefix += "\x01" "FMPT " + std::to_string(message.origPoint) + "\r";
  }
  if (message.destPoint != 0) {
    prefix += "\x01" "TOPT " + std::to_string(message.destPoint) + "\r";
  }
  if (!message.intlText.empty()) {
    prefix += "\x01" "INTL " + message.intlText + "\r";
  }
  return prefix;
}

NetAddress OrigAddressOf(const PackedMessage& message) {
  return {message.origZone, message.origNet, message.origNode, message.origPoint};
}

NetAddress DestAddressOf(const PackedMessage& message) {
  return {message.destZone, message.destNet, message.destNode, message.destPoint};
}

void SetOrigAddress(PackedMessage& message, const NetAddress& address) {
  message.origZone = address.zone;
  message.origNet = address.net;
  message.origNode = address.node;
  message.origPoint = address.point;
}

void SetDestAddress(PackedMessage& message, const NetAddress& address) {
  message.destZone = address.zone;
  message.destNet = address.net;
  message.destNode = address.node;
  message.destPoint = address.point;
}

}  // namespace vmr
