#pragma once
// The messaging service's relaying of messages, in process: a member's group message goes to
// every member as a 564 push (the group's next sequence, the peer's time, the sender's
// identifier in the member extra record from the conversion table); a one-to-one message goes
// to the receiver as 561 and to the sender's other connections as 565; any system body goes to
// one account. Bodies are built with `WireMsgBuilder` and wrapped as the push request
// ("im_open_push.msg_push" ReqBody: 1 message, 2 ack data, 3 sync bit, 4 ack mode) without the
// length prefix, as the receiver's push entry takes them.
//
// Switches, each for the next push only: duplicate it, drop it, hold it until `ReleaseHeld`,
// forge the sender's identifier text. Acknowledgements (the receivers' "im_open_push.msg_push"
// answers) are recorded by their ack data.
//
// State: the group peer's groups, members, sequences and identifier ↔ tiny id table; per-group
// and per-user logs of what was relayed.
//
// Thread safety: every method from any thread; the delivery sink is called without the lock.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/peer/group/GroupPeer.h"
#include "tests/peer/im/AnswerSwitches.h"
#include "tests/peer/im/WireMsgBuilder.h"

namespace peer::im {

class MessagingPeer {
 public:
  // Hands one push request body to the connection of `account` (an identifier).
  using Deliver = std::function<void(const std::string& account, const std::string& body)>;

  struct Relayed {
    std::string account;
    std::uint32_t msgType = 0;
    std::uint32_t subType = 0;
    std::uint32_t seq = 0;
    std::string ackData;
  };

  MessagingPeer(peer::group::GroupPeer& groups, Deliver deliver);

  void SetTime(std::uint32_t seconds);
  // Stamps messages with the wall clock's seconds, as the service does (lantrel-peer), instead of
  // the fixed time tests set.
  void FollowWallClock();
  // A member's text in the group; the sequence it got, none for an unknown group or sender.
  std::optional<std::uint32_t> SendGroupText(const std::string& groupId, const std::string& from,
                                             const std::string& text,
                                             std::optional<std::uint32_t> lifetime = {});
  // A text relayed under a sender tiny id that need not be a member nor in the directory (a
  // forger's relay); the sequence it got, none for an unknown group.
  std::optional<std::uint32_t> SendGroupTextFromTinyId(const std::string& groupId,
                                                       std::uint64_t fromTiny,
                                                       const std::string& text);
  // `fromOthers`: the sender's other connections, which get the 565 copy.
  bool SendC2CText(const std::string& from, const std::string& to, const std::string& text,
                   const std::vector<std::string>& fromOthers = {});
  // A system body of `subType` (561 type) to one account.
  void PushSystem(const std::string& account, std::uint32_t subType, const std::string& body);

  void DuplicateNext();
  void DropNext();
  void HoldNext();
  void ForgeNextIdentifier(const std::string& identifier);
  void SetSyncBit(bool on);
  // Delivers the held pushes, in order.
  void ReleaseHeld();

  // The send commands, as the service answers them: "group_open_svc.group_msg_send" (the next
  // group seq, relayed as 564 to every member, the sender included; sub type 94 is pushed the
  // same way) and "im_open_msg.msg_send" (the peer's time, relayed as 561 to the receiver and
  // 565 to `fromOthers`). The sender is the requesting identifier; the text elements of the
  // request are relayed with its random. The reply body, or nothing when the answer is dropped.
  std::optional<std::string> OnGroupMsgSend(const std::string& from, const std::string& body);
  // Called (without the lock, on the sending connection's thread) with each group text a
  // member's send relayed, after it is relayed: the group, the sender, the text elements.
  using GroupSendObserver = std::function<void(const std::string& groupId, const std::string& from,
                                               const std::vector<std::string>& texts)>;
  void SetGroupSendObserver(GroupSendObserver observer);
  std::optional<std::string> OnC2CMsgSend(const std::string& from, const std::string& body,
                                          const std::vector<std::string>& fromOthers = {});
  // Called (without the lock, on the sending connection's thread) with each one-to-one send
  // once it is relayed: the sender, the receiver's identifier, the text elements.
  using C2CSendObserver = std::function<void(const std::string& from, const std::string& to,
                                             const std::vector<std::string>& texts)>;
  void SetC2CSendObserver(C2CSendObserver observer);
  // Holds every reply to "im_open_msg.msg_send" this long (0, the default: none is held); the
  // text is relayed and observed at once all the same.
  void SetC2CReplyDelay(std::chrono::milliseconds delay);
  // With a reply delay set, takes the reply of a one-to-one send and hands it to `later` once
  // the delay has passed, from the peer's own thread (at once when the peer stops polling):
  // true. False without a delay, or once the peer has stopped polling: the caller answers now.
  using HeldAnswer = std::function<void(const std::string& reply)>;
  bool HoldC2CReply(const std::string& reply, HeldAnswer later);
  // "IMFALMO.GetKeyAndIp": the session ticket and key, then the transfer servers (service
  // type 1 with `domain`) and the common file servers (type 4 with the auth key), each address
  // in memory network order (127.0.0.1 as 0x0100007F, the port as htons(p)). The request must
  // ask for service types 1, 2 and 4; otherwise the answer carries code-free empty lists.
  struct TransferConfig {
    std::string ticket = "falmo-ticket";
    std::string key = "falmo-key";
    std::vector<std::pair<std::string, std::uint16_t>> servers;
    std::string domain = "transfer.loopback";
    std::vector<std::pair<std::string, std::uint16_t>> fileServers;
    std::string fileKey = "file-key";
    std::uint32_t fileKeyVersion = 2;
    std::uint32_t fileKeyExpire = 7200;
  };
  void SetTransferConfig(const TransferConfig& config);
  std::string OnGetKeyAndIp(const std::string& body);

  // Switches of the send commands, each for the next send only: answer with an error code and
  // text, answer with an unparsable body, answer nothing (nothing is relayed in these cases).
  void FailNextSend(std::uint32_t code, const std::string& text);
  void MalformNextSend();
  void DropNextSend();

  // A receiver's acknowledgement body (RspBody: 2 ack data); false when it does not parse.
  bool OnAck(const std::string& account, const std::string& body);
  std::vector<std::string> acks() const;
  std::vector<Relayed> relayed() const;

  // ---- online system pushes (MessagingPeerOnline.cc) ----
  // To one account, as the service pushes them: 0x5c (the account's own reads on another
  // device: one-to-one peers by identifier with a read time, groups with a read seq), 0x5d
  // (`peer` read the account's messages up to each time), 0x33 (a user's status record), and
  // a group change of the group (0x14, or 0x38 with `onlineOnly`) from `op`. Unknown
  // identifiers travel as tiny id 0. A 0x5c with `asGroup` travels as a group push (564).
  void PushOwnRead(const std::string& account,
                   const std::vector<std::pair<std::string, std::uint32_t>>& c2c,
                   const std::vector<std::pair<std::string, std::uint32_t>>& groups,
                   bool asGroup = false);
  void PushReceipt(const std::string& account, const std::string& peer,
                   const std::vector<std::pair<std::string, std::uint32_t>>& reads);
  void PushStatus(const std::string& account, const std::string& user, std::uint32_t status,
                  const std::string& text);
  // `groupSeq`: the group seq the change's message carries (0: none).
  void PushGroupChange(const std::string& account, const std::string& groupId,
                       const GroupChangeSpec& change, bool onlineOnly = false,
                       std::uint32_t groupSeq = 0);
  // Any body under a sub type, to one account: one-to-one (561) or in the group (564).
  void PushRawSystem(const std::string& account, std::uint32_t msgType, std::uint32_t subType,
                     const std::string& body, const std::string& groupId = {},
                     std::uint32_t groupSeq = 0);
  // The read reports the service takes: "im_open_msg.msg_report" (peer tiny id and read time
  // per entry) and "group_open_svc.group_msg_report" (group id, seq), recorded as
  // "c2c:<account>:<peer tiny id>@<time>" and "group:<account>:<group>@<seq>". The reply body;
  // `FailNextReadReport` makes the next answer carry a code.
  std::string OnC2CReadReport(const std::string& from, const std::string& body);
  std::string OnGroupReadReport(const std::string& from, const std::string& body);
  void FailNextReadReport(std::uint32_t code, const std::string& text);
  std::vector<std::string> readReports() const;
  // ---- Long polling of large groups: "group_open_long_polling_svc.get_msg" ----
  // A group with a long-polling key keeps its messages in a queue for that key instead of
  // pushing them to its members. A poll (ReqBody 1 key, 2 cursor, 3 timeout) is answered with
  // the queued messages after its cursor (RspBody 2 msgs, 3 key, 4 timeout, 5 cursor), the
  // next key being the group's key with "#<cursor>"; with none it is parked until a message is
  // queued or `timeout` - 1 s passes. A key that names no group is answered 10010. A member's
  // first poll (the group's own key, without a "#<cursor>", at cursor 0) is answered at once, also
  // when nothing was said yet, with the group's latest `kJoinHistory` messages, as a service hands
  // a joining member the room's recent talk (after `SetFirstPollDelay`, that answer as it stood
  // at the poll goes out only that much later); the queue keeps the latest `kPollQueueKeep` (a
  // poll whose cursor fell behind them gets the oldest kept on).
  static constexpr std::uint32_t kJoinHistory = 30;
  static constexpr std::size_t kPollQueueKeep = 200;
  struct PollReply {
    enum class Kind { kNow, kParked, kDropped };
    Kind kind = Kind::kNow;
    std::string body;
  };
  // Called once, from the peer's own thread, with the reply of a parked poll.
  using PollAnswer = HeldAnswer;
  struct PollRecord {
    std::string from;
    std::string key;
    std::uint32_t cursor = 0;
    std::uint32_t timeout = 0;
  };
  ~MessagingPeer();
  // `later` empty: the poll is answered at once (a transport that cannot hold a request).
  PollReply OnPoll(const std::string& from, const std::string& body, PollAnswer later);
  // Switches of the poll command, each for the next poll only.
  void FailNextPoll(std::uint32_t code, const std::string& text);
  void MalformNextPoll();
  void DropNextPoll();
  // Lasting switches: answer every poll at once (empty when nothing is queued); the timeout
  // the answers carry (default 30, 0 to hand out a zero timeout).
  void SetPollAnswersAtOnce(bool on);
  void SetPollTimeout(std::uint32_t seconds);
  // Every member's first answer leaves this long after its poll (0: at once, the default).
  void SetFirstPollDelay(std::chrono::milliseconds delay);
  // Answers every parked poll at once (empty) and every later poll too. Idempotent; the
  // destructor does it.
  void StopPolling();
  std::vector<PollRecord> polls() const;
  std::size_t parkedPolls() const;
  // The messages queued for the group's polls, in order.
  std::size_t queuedForPolling(const std::string& groupId) const;
  // Hands the last push of `account` to it once more (a service repeating itself); false when
  // it got none.
  bool RedeliverLast(const std::string& account);
  // Pushes the last message queued for the group's polls to `account` as well (a service that
  // both pushes and queues); false when nothing is queued.
  bool PushLastPolled(const std::string& groupId, const std::string& account);

 private:
  std::optional<std::uint32_t> RelayGroupText(const std::string& groupId, std::uint64_t fromTiny,
                                              const std::string& from, const std::string& text,
                                              std::optional<std::uint32_t> lifetime);
  // Queues `wire` for the polls of the group's key; false when the group has none.
  bool QueueForPolling(const std::string& groupId, const std::string& key, const std::string& wire);
  // A parked poll, or a held reply (`delayed` set, no group key).
  struct Parked {
    std::string groupKey;
    std::uint32_t cursor = 0;
    std::chrono::steady_clock::time_point deadline;
    PollAnswer later;
    // A delayed first answer or a held reply: sent as it is once `deadline` passes.
    std::optional<std::string> delayed;
  };
  // Parks `parked` for the peer's own thread, which it starts with the first; under mu_.
  void ParkLocked(Parked parked);
  // The answer to a poll of `groupKey` after `cursor`, or to a member's first poll (`join`:
  // the group's latest messages); under mu_.
  std::string PollAnswerLocked(const std::string& groupKey, std::uint32_t cursor, bool join);
  void PollThread();
  struct PollQueue {
    std::uint32_t first = 0;  // the cursor of the oldest message kept
    std::deque<std::string> wires;
    std::uint32_t end() const { return first + static_cast<std::uint32_t>(wires.size()); }
  };
  std::map<std::string, PollQueue> pollQueues_;  // guarded by mu_, by group key
  std::vector<Parked> parked_;                   // guarded by mu_
  std::vector<PollRecord> polls_;                // guarded by mu_
  AnswerSwitches nextPoll_;                      // guarded by mu_
  bool pollAtOnce_ = false;                      // guarded by mu_
  std::uint32_t pollTimeout_ = 30;               // guarded by mu_
  std::chrono::milliseconds firstPollDelay_{0};  // guarded by mu_
  std::chrono::milliseconds c2cReplyDelay_{0};   // guarded by mu_
  bool pollStopped_ = false;                     // guarded by mu_
  std::condition_variable pollCv_;
  std::thread pollThread_;                       // started with the first parked poll
  std::map<std::string, std::string> lastPush_;  // guarded by mu_; account → push body

  struct Switches {
    bool duplicate = false;
    bool drop = false;
    bool hold = false;
    std::optional<std::string> forged;
  };
  // Wraps, logs and hands out (or holds, drops, doubles) one push.
  void Push(const std::string& account, const std::string& wireMsg, const Relayed& what);
  // The switch for this send; true (with `reply` set or not) when the send stops there.
  bool TakeSendSwitch(std::optional<std::string>* reply);
  std::uint64_t TinyId(const std::string& identifier) const;

  peer::group::GroupPeer& groups_;
  const Deliver deliver_;
  mutable std::mutex mu_;
  Switches next_;                                                        // guarded by mu_
  std::shared_ptr<const GroupSendObserver> groupSendObserver_;           // guarded by mu_
  std::shared_ptr<const C2CSendObserver> c2cSendObserver_;               // guarded by mu_
  std::vector<std::pair<std::string, std::string>> held_;                // guarded by mu_
  std::vector<std::string> acks_;                                        // guarded by mu_
  std::vector<Relayed> relayed_;                                         // guarded by mu_
  std::uint32_t time_ = 1700000000;                                      // guarded by mu_
  bool wallClock_ = false;                                               // guarded by mu_
  std::uint32_t NowLocked() const;                                       // mu_ held
  std::uint32_t nextRandom_ = 1;                                         // guarded by mu_
  std::uint32_t nextAck_ = 1;                                            // guarded by mu_
  std::map<std::string, std::uint32_t> c2cSeq_;                          // guarded by mu_
  bool syncBit_ = false;                                                 // guarded by mu_
  AnswerSwitches nextSend_;                                              // guarded by mu_
  TransferConfig transfer_;                                              // guarded by mu_
  std::vector<std::string> readReports_;                                 // guarded by mu_
  std::optional<std::pair<std::uint32_t, std::string>> failReadReport_;  // guarded by mu_
};

}  // namespace peer::im
