#pragma once
// The framework adapter's handling of the upper layer's parameter record and command-channel
// dictionary, on "harlthread". Values may be numbers or decimal texts; a missing key reads as 0.

#include "platform/Value.h"

namespace harl {

class HarlParamMgr;
class SpecialCmdSets;
class IHarlNetworkMgr;
class IHarlPacketInterface;

void UpdateHarlParamImpl(const platform::ValueMap& params, HarlParamMgr& mgr,
                         IHarlNetworkMgr* networkMgr, IHarlPacketInterface* packetModule);

// Command name → "TCP" or "HTTP". A null or empty dictionary logs a fatal-error line.
void UpdateVoDataInHarlImpl(const platform::ValueMap* commands, SpecialCmdSets& sets);

}  // namespace harl
