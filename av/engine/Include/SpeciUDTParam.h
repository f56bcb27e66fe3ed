#pragma once
// The special UDT parameter record: fourteen 32-bit words, the role configuration's transport
// settings as the context hands them to the session (`SetUDTParam`) and as the ability option
// carries them (the protobuf form's `SpeciUDTParam` fields 1 to 14, in this order). -1 (on the
// wire 0xFFFFFFFF) marks a value as absent; a fresh record has every value absent and the
// switch on.

#include <cstdint>

namespace morvane::av {

struct tagSpeciUDTParam {
  std::int32_t dwSendq = -1, dwMinResend = -1, dwMaxResend = -1, dwRtt = -1, dwReget1 = -1,
               dwReget2 = -1, dwTimeout = -1, dwRecvq = -1, dwFlag = -1, dwResendCnt = -1,
               dwTimerResendCnt = -1, dwSwitch = 1, dwTimelineDelta = -1, dwNetObject = -1;
};
static_assert(sizeof(tagSpeciUDTParam) == 14 * 4);

}  // namespace morvane::av
