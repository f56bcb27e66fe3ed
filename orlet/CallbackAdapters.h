#pragma once
// The adapters from the core's one-shot result interfaces to the SDK's success and failure
// blocks. Each keeps the caller's blocks (either may be empty), converts the core's records into
// the SDK's, calls the matching block and deletes itself: made with `new` by the operation that
// starts the work and handed to the core, which answers it once and never deletes it.
//
// Threads: blocks run on the thread the core answers on (the main loop for queued work; the
// calling thread for failures found before anything is queued; the transfer worker for the
// download adapter's failure, whose success moves to the thread pool after `Done` returns).
// An adapter is touched by one thread at a time and takes no lock.

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "imcore/src/callbacks.h"
#include "imcore/src/imcore_user.h"
#include "orlet/VixFriendshipRecords.h"
#include "orlet/VixGroupRecords.h"
#include "orlet/VixParams.h"
#include "orlet/VixRecords.h"

namespace orlet {

using AdapterSucc = std::function<void()>;
using AdapterFail = std::function<void(int32_t code, const std::string& msg)>;

// Counts the adapters alive, so tests see each freed exactly once.
class AdapterLife {
 public:
  AdapterLife() { live_.fetch_add(1); }
  AdapterLife(const AdapterLife&) = delete;
  AdapterLife& operator=(const AdapterLife&) = delete;
  ~AdapterLife() { live_.fetch_sub(1); }
  static int liveForTesting() { return live_.load(); }

 private:
  static std::atomic<int> live_;
};

// The common part: the failure block and the one-shot `Fail`.
template <typename Iface>
class OneShotAdapter : public Iface, protected AdapterLife {
 public:
  void Fail(int32_t code, const std::string& text) override {
    if (fail_) fail_(code, text);
    delete this;
  }

 protected:
  explicit OneShotAdapter(AdapterFail fail) : fail_(std::move(fail)) {}
  ~OneShotAdapter() override = default;
  AdapterFail fail_;
};

// ---- messages ----

// Reports event 2 and writes the "SendMsg|5-Callback|…" lines either way.
class SendMsgHandler final : public imcore::ISendMsg, private AdapterLife {
 public:
  SendMsgHandler(AdapterSucc succ, AdapterFail fail);
  void Done() override;
  void Fail(int32_t code, const std::string& text) override;

 private:
  ~SendMsgHandler() override = default;
  VixInnerReportItem report_;
  AdapterSucc succ_;
  AdapterFail fail_;
};

class GetMsgHandler final : public OneShotAdapter<imcore::IGetMsgs> {
 public:
  using Succ = std::function<void(const std::vector<VixMessagePtr>&)>;
  GetMsgHandler(Succ succ, AdapterFail fail)
      : OneShotAdapter(std::move(fail)), succ_(std::move(succ)) {}
  void Done(const std::vector<imcore::MsgPtr>& msgs) override;

 private:
  Succ succ_;
};

class DeleteLocalMsgHandler final : public OneShotAdapter<imcore::IDeleteLocalMsg> {
 public:
  DeleteLocalMsgHandler(AdapterSucc succ, AdapterFail fail)
      : OneShotAdapter(std::move(fail)), succ_(std::move(succ)) {}
  void Done() override;

 private:
  AdapterSucc succ_;
};

class SetReadMsgHandler final : public OneShotAdapter<imcore::ISetReadMsg> {
 public:
  SetReadMsgHandler(AdapterSucc succ, AdapterFail fail)
      : OneShotAdapter(std::move(fail)), succ_(std::move(succ)) {}
  void Done() override;

 private:
  AdapterSucc succ_;
};

// Success moves to the thread pool; the adapter is freed at the end of that job.
class ApplyDownloadFileCallbackImpl final
    : public OneShotAdapter<imcore::IApplyDownloadFileCallback> {
 public:
  using Succ = std::function<void(const std::vector<std::string>&)>;
  ApplyDownloadFileCallbackImpl(Succ succ, AdapterFail fail)
      : OneShotAdapter(std::move(fail)), succ_(std::move(succ)) {}
  void Done(const std::vector<std::string>& urls) override;

 private:
  Succ succ_;
};

// ---- groups ----

// Reports event 10.
class CreateGroupCallbackImpl final : public imcore::ICreateGroupCallback, private AdapterLife {
 public:
  using Succ = std::function<void(const std::string& groupId)>;
  CreateGroupCallbackImpl(Succ succ, AdapterFail fail);
  void Done(const std::string& group_id) override;
  void Fail(int32_t code, const std::string& text) override;

 private:
  ~CreateGroupCallbackImpl() override = default;
  VixInnerReportItem report_;
  Succ succ_;
  AdapterFail fail_;
};

// Reports `eventId` unless it is 0; 9 (joining a group) also writes the join lines.
class NotifyCallbackImpl final : public imcore::IGroupNotifyCallback, private AdapterLife {
 public:
  static constexpr uint32_t kJoinGroupEvent = 9;
  NotifyCallbackImpl(AdapterSucc succ, AdapterFail fail, uint32_t eventId);
  void Done() override;
  void Fail(int32_t code, const std::string& text) override;

 private:
  ~NotifyCallbackImpl() override = default;
  AdapterSucc succ_;
  AdapterFail fail_;
  uint32_t eventId_;
  VixInnerReportItem report_;
};

class GroupMemberCallbackImpl final : public OneShotAdapter<imcore::IGroupMemberCallback> {
 public:
  using Succ = std::function<void(const std::vector<VixGroupMemberInfo>&)>;
  GroupMemberCallbackImpl(Succ succ, AdapterFail fail)
      : OneShotAdapter(std::move(fail)), succ_(std::move(succ)) {}
  void Done(const std::vector<imcore::MemberInfo>& members) override;

 private:
  Succ succ_;
};

// Exactly one record expected; any other count fails with 6003 "no succ result".
class GroupSelfCallbackImpl final : public OneShotAdapter<imcore::IGroupMemberCallback> {
 public:
  using Succ = std::function<void(const VixGroupMemberInfo&)>;
  GroupSelfCallbackImpl(Succ succ, AdapterFail fail)
      : OneShotAdapter(std::move(fail)), succ_(std::move(succ)) {}
  void Done(const std::vector<imcore::MemberInfo>& members) override;

 private:
  Succ succ_;
};

class GroupRecvMessageOptCallbackImpl final : public OneShotAdapter<imcore::IGroupMemberCallback> {
 public:
  using Succ = std::function<void(int64_t opt)>;
  GroupRecvMessageOptCallbackImpl(Succ succ, AdapterFail fail)
      : OneShotAdapter(std::move(fail)), succ_(std::move(succ)) {}
  void Done(const std::vector<imcore::MemberInfo>& members) override;

 private:
  Succ succ_;
};

class GroupMemberResultCallbackImpl final
    : public OneShotAdapter<imcore::IGroupMemberResultCallback> {
 public:
  using Succ = std::function<void(const std::vector<VixGroupMemberResult>&)>;
  GroupMemberResultCallbackImpl(Succ succ, AdapterFail fail)
      : OneShotAdapter(std::move(fail)), succ_(std::move(succ)) {}
  void Done(const std::vector<imcore::GroupMemberResult>& results) override;

 private:
  Succ succ_;
};

class GroupMemberResultV2CallbackImpl final
    : public OneShotAdapter<imcore::IGroupMemberCallbackV2> {
 public:
  using Succ = std::function<void(uint64_t nextSeq, const std::vector<imcore::MemberInfo>&)>;
  GroupMemberResultV2CallbackImpl(Succ succ, AdapterFail fail)
      : OneShotAdapter(std::move(fail)), succ_(std::move(succ)) {}
  void Done(uint64_t next_seq, const std::vector<imcore::MemberInfo>& members) override;

 private:
  Succ succ_;
};

using VixGroupInfoListSucc = std::function<void(const std::vector<VixGroupInfo>&)>;

class GroupListCallbackImpl final : public OneShotAdapter<imcore::IGroupListCallback> {
 public:
  GroupListCallbackImpl(VixGroupInfoListSucc succ, AdapterFail fail)
      : OneShotAdapter(std::move(fail)), succ_(std::move(succ)) {}
  void Done(const std::vector<imcore::GroupBaseInfo>& groups) override;

 private:
  VixGroupInfoListSucc succ_;
};

class GroupInfoCallbackImpl final : public OneShotAdapter<imcore::IGroupInfoListCallback> {
 public:
  GroupInfoCallbackImpl(VixGroupInfoListSucc succ, AdapterFail fail)
      : OneShotAdapter(std::move(fail)), succ_(std::move(succ)) {}
  void Done(const std::vector<imcore::GroupDetailInfo>& groups) override;

 private:
  VixGroupInfoListSucc succ_;
};

class GroupInfoCallbackImplV2 final : public OneShotAdapter<imcore::IGroupInfoListCallback> {
 public:
  GroupInfoCallbackImplV2(VixGroupInfoListSucc succ, AdapterFail fail)
      : OneShotAdapter(std::move(fail)), succ_(std::move(succ)) {}
  void Done(const std::vector<imcore::GroupDetailInfo>& groups) override;

 private:
  VixGroupInfoListSucc succ_;
};

class GroupInfoListCallbackV2Impl final : public OneShotAdapter<imcore::IGroupInfoListCallbackV2> {
 public:
  using Succ = std::function<void(uint64_t total, const std::vector<VixGroupInfo>&)>;
  GroupInfoListCallbackV2Impl(Succ succ, AdapterFail fail)
      : OneShotAdapter(std::move(fail)), succ_(std::move(succ)) {}
  void Done(uint64_t total, const std::vector<imcore::GroupDetailInfo>& groups) override;

 private:
  Succ succ_;
};

class GroupGetPendencyCallback final : public OneShotAdapter<imcore::IGroupGetPendencyCallback> {
 public:
  using Succ =
      std::function<void(const VixGroupPendencyMeta&, const std::vector<VixGroupPendencyItem>&)>;
  GroupGetPendencyCallback(Succ succ, AdapterFail fail)
      : OneShotAdapter(std::move(fail)), succ_(std::move(succ)) {}
  void Done(const imcore::GroupPendencyMeta& meta,
            const std::vector<imcore::GroupPendencyItem>& items) override;

 private:
  Succ succ_;
};

// ---- friendship ----

class FriendNotifyCallbackImpl final : public OneShotAdapter<imcore::IFriendshipCallback> {
 public:
  FriendNotifyCallbackImpl(AdapterSucc succ, AdapterFail fail)
      : OneShotAdapter(std::move(fail)), succ_(std::move(succ)) {}
  void Done() override;

 private:
  AdapterSucc succ_;
};

class FriendshipActionCallbackImpl final
    : public OneShotAdapter<imcore::IFriendshipActionCallback> {
 public:
  using Succ = std::function<void(const std::vector<imcore::FriendProfile>&)>;
  FriendshipActionCallbackImpl(Succ succ, AdapterFail fail)
      : OneShotAdapter(std::move(fail)), succ_(std::move(succ)) {}
  void Done(const std::vector<imcore::FriendProfile>& results) override;

 private:
  Succ succ_;
};

class FriendshipActionCallbackV2Impl final
    : public OneShotAdapter<imcore::IFriendshipActionCallbackV2> {
 public:
  using Succ = std::function<void(uint64_t, const std::vector<imcore::FriendProfile>&)>;
  FriendshipActionCallbackV2Impl(Succ succ, AdapterFail fail)
      : OneShotAdapter(std::move(fail)), succ_(std::move(succ)) {}
  void Done(uint64_t total, const std::vector<imcore::FriendProfile>& results) override;

 private:
  Succ succ_;
};

class FriendshipGetFriendListV2CallbackImpl final
    : public OneShotAdapter<imcore::IFriendshipGetFriendV2Callback> {
 public:
  using Succ =
      std::function<void(const imcore::FriendMetaInfo&, const std::vector<imcore::FriendProfile>&)>;
  FriendshipGetFriendListV2CallbackImpl(Succ succ, AdapterFail fail)
      : OneShotAdapter(std::move(fail)), succ_(std::move(succ)) {}
  void Done(const imcore::FriendMetaInfo& meta,
            const std::vector<imcore::FriendProfile>& friends) override;

 private:
  Succ succ_;
};

class FriendshipGroupCallbackImpl final : public OneShotAdapter<imcore::IFriendGroupCallback> {
 public:
  using Succ = std::function<void(const std::vector<VixFriendGroup>&)>;
  FriendshipGroupCallbackImpl(Succ succ, AdapterFail fail)
      : OneShotAdapter(std::move(fail)), succ_(std::move(succ)) {}
  void Done(const std::vector<imcore::FriendGroup>& groups) override;

 private:
  Succ succ_;
};

class FriendshipPendencyCallbackImpl final
    : public OneShotAdapter<imcore::IFriendshipPendencyCallback> {
 public:
  using Succ =
      std::function<void(const VixFriendPendencyMeta&, const std::vector<VixFriendPendencyItem>&)>;
  FriendshipPendencyCallbackImpl(Succ succ, AdapterFail fail)
      : OneShotAdapter(std::move(fail)), succ_(std::move(succ)) {}
  void Done(const imcore::FriendPendencyMeta& meta,
            const std::vector<imcore::FriendPendencyItem>& items) override;

 private:
  Succ succ_;
};

class FriendFutureItemCallbackImpl final
    : public OneShotAdapter<imcore::IFriendshipGetFutureCallback> {
 public:
  using Succ =
      std::function<void(const VixFriendFutureMeta&, const std::vector<VixFriendFutureItem>&)>;
  FriendFutureItemCallbackImpl(Succ succ, AdapterFail fail)
      : OneShotAdapter(std::move(fail)), succ_(std::move(succ)) {}
  void Done(const imcore::FriendFutureMeta& meta,
            const std::vector<imcore::FriendFutureItem>& items) override;

 private:
  Succ succ_;
};

// Makers of `FriendshipActionCallbackImpl` whose success block converts the core's records.
FriendshipActionCallbackImpl* MakeProfileListCallback(
    std::function<void(const std::vector<VixUserProfile>&)> succ, AdapterFail fail);
// Exactly one record expected; any other count fails with 6003 "no succ result".
FriendshipActionCallbackImpl* MakeSelfProfileCallback(
    std::function<void(const VixUserProfile&)> succ, AdapterFail fail);
FriendshipActionCallbackImpl* MakeFriendResultListCallback(
    std::function<void(const std::vector<VixFriendResult>&)> succ, AdapterFail fail);
FriendshipActionCallbackImpl* MakeCheckResultListCallback(
    std::function<void(const std::vector<VixCheckFriendResult>&)> succ, AdapterFail fail);
FriendshipActionCallbackImpl* MakePlainActionCallback(FriendshipActionCallbackImpl::Succ succ,
                                                      AdapterFail fail);

// The relation text of a friend check: 0 none, 1 A with B, 2 B with A, 3 both ways; else 0.
int64_t checkResultType(const std::string& relation);

}  // namespace orlet
