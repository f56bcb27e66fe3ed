#pragma once
// The upward notices the SSO packet module raises, and the part of the connection-state mirror
// it writes. The framework's callback adapter implements them (posting to "harlsafethread" and
// the main thread); tests record them. Called on "harlthread".

#include <cstdint>
#include <string>

namespace harl {

// Failure reasons of packet state 4, as the framework numbers them.
enum HarlFailReason : int {
  kFailNoNetOnReq = 1,     // no link when the request was to be sent
  kFailNoNetOnResp = 2,    // the link closed while the reply was awaited
  kFailNoAuthOnReq = 3,    // cleared: logout or a cleared send queue
  kFailSSOError = 4,       // the access server answered with an error
  kFailTimeoutOnReq = 5,   // timed out before it was sent
  kFailTimeoutOnResp = 6,  // timed out waiting for the reply
  kFailNoResendOnReq = 7,
  kFailNoResendOnResp = 8,
  kFailWrongLink = 11,  // the command may not go over the current link (TCP or HTTP only)
};

// The error text of a reason-4 failure whose reply came but could not be read (its compressed
// body is not zlib data, or inflates past the bound). Every other failure carries no text.
inline constexpr char kUnreadableReplyTips[] = "unreadable reply";

class IHarlCallbackAdapter {
 public:
  virtual ~IHarlCallbackAdapter() = default;
  // Packet state 3: a reply, a push, or a packet sent without awaiting a reply.
  virtual void NotifyPacketSuccess(const std::string& serviceCmd, std::int32_t seq,
                                   std::uint32_t totalLength, std::uint64_t sendTimeMs,
                                   std::uint64_t recvTimeMs, const std::string& recvUin,
                                   const std::string& recvData, bool isSendByHttp) = 0;
  // Packet state 4 with a failure reason.
  virtual void NotifyPacketFail(int failReason, const std::string& serviceCmd, std::int32_t seq,
                                std::uint32_t totalLength, std::uint64_t sendTimeMs,
                                std::uint64_t recvTimeMs, const std::string& errTips) = 0;
  virtual void NotifySSOReturn(const std::string& uin, std::int32_t errCode,
                               const std::string& errStr) = 0;
};

// Connection-state mirror.
class IHarlDataAdapter {
 public:
  virtual ~IHarlDataAdapter() = default;
  virtual void setPingSuccess(bool success) = 0;
};

}  // namespace harl
