/*
 * Passes the link code's questions on to the server lists, the sequence numbers, the network
 * manager and the packet module. The lists and the sequence source are held by reference and must
 * outlive this object. The manager and the packet module are plain pointers that may still be
 * null, so calls that need them test first and fall back to false, an empty response or no action.
 * Addresses are not cached here; each request goes to the list module.
 */
#include "harl/net/HarlLinkNeighbours.h"

#include "harl/base/NetSeqIdMgr.h"
#include "harl/net/NetworkMgrModule.h"
#include "harl/net/PacketModule.h"
#include "harl/net/ServerListModule.h"

namespace harl {

// Reads as "not Wi-Fi" until the manager is set.
bool HarlProductLinkNeighbours::IsWifi() { return mgr_ != nullptr && mgr_->IsWifi(); }
void HarlProductLinkNeighbours::TcpCheckOkConnect() {
  if (mgr_ != nullptr) mgr_->TcpCheckOkConnect();
}
bool HarlProductLinkNeighbours::HasValidAddress() { return servers_.HasValidAddress(); }
ServerAddress HarlProductLinkNeighbours::GetFirstValidAddress() {
  return servers_.GetFirstValidAddress();
}
void HarlProductLinkNeighbours::InvalidateCurrAddr() { servers_.InvalidateCurrAddr(); }
void HarlProductLinkNeighbours::ResetAddressValid() { servers_.ResetAddressValid(); }
void HarlProductLinkNeighbours::ResetAddressIndex() { servers_.ResetAddressIndex(); }
bool HarlProductLinkNeighbours::HasValidWifiAddress() { return servers_.HasValidWifiAddress(); }
ServerAddress HarlProductLinkNeighbours::GetConnectWifiAddress() {
  return servers_.GetConnectWifiAddress();
}
void HarlProductLinkNeighbours::InvalidateCurrentWifiAddr() {
  servers_.InvalidateCurrentWifiAddr();
}
bool HarlProductLinkNeighbours::HasValidAddress_Http() { return servers_.HasValidAddress_Http(); }
ServerAddress HarlProductLinkNeighbours::GetAddressAndRecordIt_Http() {
  return servers_.GetAddressAndRecordIt_Http();
}
void HarlProductLinkNeighbours::InvalidateCurrAddr_Http() { servers_.InvalidateCurrAddr_Http(); }
void HarlProductLinkNeighbours::ResetAddressValid_Http() { servers_.ResetAddressValid_Http(); }
void HarlProductLinkNeighbours::ResetAddressIndex_Http() { servers_.ResetAddressIndex_Http(); }
std::string HarlProductLinkNeighbours::GetCurrentNetworkName() {
  return servers_.GetCurrentNetworkName();
}
bool HarlProductLinkNeighbours::LoadTestServerConfig(std::string* ip, std::uint32_t* port) {
  // Calling an empty std::function would throw, so it is tested first; without one, `ip` and
  // `port` stay as they were.
  return testServer_ && testServer_(ip, port);
}
std::int32_t HarlProductLinkNeighbours::getNextSeq() { return seq_.getNextSeq(); }
bool HarlProductLinkNeighbours::BuildHelloPacket(std::int32_t seq, std::string* frame) {
  // Without a packet module `frame` is left untouched, so the result must be checked before it is
  // sent.
  return packets_ != nullptr && packets_->BuildHelloPacket(seq, frame);
}
bool HarlProductLinkNeighbours::CanParseRespPacket(const std::string& bytes) {
  return packets_ != nullptr && packets_->CanParseRespPacket(bytes);
}
CNetworkResponseSO HarlProductLinkNeighbours::parseRespPacket(const std::string& bytes) {
  // In the null case CanParseRespPacket returns false as well, so a caller that asks it first does
  // not get this default response.
  return packets_ != nullptr ? packets_->parseRespPacket(bytes) : CNetworkResponseSO();
}

}  // namespace harl
