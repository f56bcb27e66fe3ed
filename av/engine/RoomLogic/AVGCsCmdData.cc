/*
 * Looks up how often and at what interval a command is tried, by its send sub-command number, and
 * stores both in a new send record.
 */
#include "av/engine/RoomLogic/AVGCsCmdData.h"

namespace morvane::av {

tagCsCmdTryPolicy CsCmdTryPolicy(std::uint16_t wSubCmdSend) {
  struct Row {
    std::uint16_t sub;
    tagCsCmdTryPolicy policy;
  };
  static constexpr Row kPolicies[] = {
      {0x25, {1, 1000}},   {0x15, {1, 2000}},   {0x115, {1, 2000}},
      {0x209, {10, 2000}}, {0x20B, {10, 2000}}, {0x701, {2, 200}},
  };
  for (const Row& row : kPolicies)
    if (row.sub == wSubCmdSend) return row.policy;
  // Numbers without a row get 10 and 1000 ms; 0x701 gets 2 and 200.
  return {10, 1000};
}

tagCsCmdDataSend::tagCsCmdDataSend(std::uint16_t send, std::uint16_t reply)
    : wSubCmdSend(send), wSubCmdReply(reply) {
  const tagCsCmdTryPolicy policy = CsCmdTryPolicy(send);
  dwTryCount = policy.dwTryCount;
  dwTryInterval = policy.dwTryIntervalMs;
}

}  // namespace morvane::av
