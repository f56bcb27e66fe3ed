#pragma once
// The records every room command and push family builds on, the command results and the
// transmission policy.
//
// A client command ("Cs" pair) travels as a `tagCsCmdDataSend` subclass and comes back as a
// `tagCsCmdDataReply` subclass; a server push ("Sc" pair) arrives as a `tagScPushDataRecv`
// subclass and is acknowledged with a `tagScPushDataReply` subclass. All are counted packet
// records (`tag_pt_obj`): count 1 at creation, the last `Release` deletes.

#include <cstdint>

#include "avbase/common/BIBuffer.h"

namespace morvane::av {

// Command results, shared by the transport, the jobs and every requester's callback.
enum EAVGCALLBACK : std::int32_t {
  EAVGCALLBACK_OK = 0,        // a reply arrived and was accepted
  EAVGCALLBACK_FAIL = -1,     // a reply did not decode, or the family refused it
  EAVGCALLBACK_TIMEOUT = -2,  // not sent, or no reply before the tries ran out
};

// Up to three u32 values a family may attach to a protobuf command's head, each with a
// presence bit (bit 0 for value 1, bit 1 for value 2, bit 2 for value 3).
struct tagSimpleBodyExt : public tag_pt_obj {
  std::uint32_t dwFlags = 0;
  std::uint32_t dwValue[3] = {0, 0, 0};

  void Set(int index, std::uint32_t value) {
    dwValue[index] = value;
    dwFlags |= 1u << index;
  }
  bool Has(int index) const { return (dwFlags & (1u << index)) != 0; }
};

// How many times the channel transmits a command and how far apart (also the wait after the
// last transmission before the command times out).
struct tagCsCmdTryPolicy {
  std::uint32_t dwTryCount;
  std::uint32_t dwTryIntervalMs;
};
// The policy of a request sub-command: 10 × 1000 ms unless the table says otherwise.
tagCsCmdTryPolicy CsCmdTryPolicy(std::uint16_t wSubCmdSend);

struct tagCsCmdDataSend : public tag_pt_obj {
  // Sets the two sub-commands and the policy of the request sub-command.
  tagCsCmdDataSend(std::uint16_t send, std::uint16_t reply);
  tagCsCmdDataSend() : tagCsCmdDataSend(0, 0) {}

  std::uint16_t wSubCmdSend = 0;
  std::uint16_t wSubCmdReply = 0;
  std::uint32_t dwTryCount = 10;
  std::uint32_t dwTryInterval = 1000;  // ms
  std::uint32_t dwCookie = 0;          // the channel's send id once queued; 0 before
  tag_bi_buf bufData;
  TagObjPtr<tagSimpleBodyExt> pBodyExt;  // copied into a protobuf head when set
};

struct tagCsCmdDataReply : public tag_pt_obj {
  explicit tagCsCmdDataReply(std::uint16_t reply = 0) : wSubCmdReply(reply) {}

  std::uint16_t wSubCmdReply = 0;
  std::int32_t nRetCode = 1;  // the server's result; 1 until a reply head was decoded
  tag_bi_str strRetMsg;       // the server's message
  tag_bi_buf bufRawBody;
};

// The reply of the commands the server answers with one 32-bit value.
template <std::uint16_t kReply>
struct tagCsCmdAnswerReply : public tagCsCmdDataReply {
  tagCsCmdAnswerReply() : tagCsCmdDataReply(kReply) {}
  std::uint32_t dwAnswer = 0;
};

struct tagScPushDataRecv : public tag_pt_obj {
  tag_bi_buf bufData;
};

struct tagScPushDataReply : public tag_pt_obj {
  // `push` is the push sub-command; the acknowledgement is the next one.
  explicit tagScPushDataReply(std::uint16_t push = 0)
      : wSubCmdReply(static_cast<std::uint16_t>(push + 1)) {}

  std::uint16_t wSubCmdReply = 0;
  std::uint32_t dwResult = 1;  // always 1 on the wire
  tag_bi_buf bufBody;          // the body only when no codec frames one
};

// The acknowledgement of the pushes that answer with one 32-bit value.
template <std::uint16_t kPush>
struct tagScPushValueReply : public tagScPushDataReply {
  tagScPushValueReply() : tagScPushDataReply(kPush) {}
  std::uint32_t dwValue = 0;
};

}  // namespace morvane::av
