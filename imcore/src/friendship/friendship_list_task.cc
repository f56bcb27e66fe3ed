#include "imcore/src/friendship/friendship_list_task.h"

#include "imcore/src/errors.h"
#include "imcore/src/friendship/friendship_manager.h"
#include "imcore/src/friendship/friendship_manager_task.h"
#include "imcore/src/friendship/friendship_proxy.h"
#include "imcore/src/friendship/friendship_vocab.h"
#include "imcore/src/imcore_user_impl.h"
#include "imcore/src/messages/msg_settings.h"
#include "proto/imcore/sns_friend_get_all.pb.h"

namespace imcore {

namespace list_pb = Morvane::Cirrel::Sns::FriendGetAll;

namespace {

FriendshipManager* FltManager(const std::string& identifier) {
  return dynamic_cast<FriendshipManager*>(
      IMCoreCtx::GetInstance().GetUserImp(identifier)->GetFriendShipMgr());
}

FriendshipProxy* FltProxy(const std::string& identifier) {
  return dynamic_cast<FriendshipProxy*>(
      IMCoreCtx::GetInstance().GetUserImp(identifier)->GetFriendShipPrxy());
}

}  // namespace

// ---- one page ----

FriendshipReqFriendListTask::FriendshipReqFriendListTask(const std::string& identifier)
    : IMCoreTask(identifier), sso_(identifier) {}

FriendshipReqFriendListTask::~FriendshipReqFriendListTask() = default;

int FriendshipReqFriendListTask::run() {
  switch (resume_point_) {
    case 0: {
      more_pages = false;
      list_pb::ReqBody req;
      req.set_from_tiny_id(FriendshipOwnTinyId(identifier_));
      req.set_timestamp(latest_time);
      req.set_next_seq(start_index);
      req.set_info_seq(latest_seq);
      for (const char* tag : ProfileFlagTags(option.flags, true)) req.add_tags(tag);
      for (const auto& kv : option.custom) req.add_tags(kv.first);
      std::string body;
      if (!req.SerializeToString(&body))
        return FinishWithError(err::kSerializeReq, err::kSerializeReqText);
      sso_.Arm(kCmd, body, this);
      resume_point_ = kSendPoint;
      [[fallthrough]];
    }
    case kSendPoint: {
      const int r = AwaitChild(sso_);
      if (r == 0) return kRunSuspended;
      if (r < 0) return FinishWithError(error_code_, error_message_);
      list_pb::RspBody rsp;
      if (!rsp.ParseFromString(sso_.response()))
        return FinishWithError(err::kParseRsp, err::kParseRspText);
      int32_t code = 0;
      std::string text;
      if (!FriendshipStatusOk(kCmd, rsp, &code, &text)) return FinishWithError(code, text);
      if (rsp.get_all_type() == "GetAll_Type_YES") {
        results.clear();
        start_index = 0;
        more_pages = true;
        latest_time = 0;
        latest_seq = 0;
        full_list = true;
        if (update_manager)
          if (FriendshipManager* mgr = FltManager(identifier_)) mgr->ClearFriendList();
        return Finish();
      }
      AppendFriendPage(rsp, &results);
      start_index = rsp.next_seq();
      more_pages = start_index != 0;
      if (!more_pages) {
        latest_time = rsp.timestamp();
        latest_seq = rsp.info_seq();
      }
      return Finish();
    }
  }
  return kRunSuspended;
}

// ---- the whole list ----

FriendshipGetFriendListTask::FriendshipGetFriendListTask(const std::string& identifier)
    : FriendshipAnswerTask(identifier), page_(identifier), t2u_(identifier) {}

FriendshipGetFriendListTask::~FriendshipGetFriendListTask() = default;

int FriendshipGetFriendListTask::run() {
  switch (resume_point_) {
    case 0:
      for (const auto& kv : option.custom)
        if (!IsCustomKey(kv.first)) return Fail(kInvalidParam, kCustomKeyText);
      page_.option = option;
      page_.latest_time = latest_time;
      page_.latest_seq = latest_seq;
      page_.start_index = 0;
      page_.update_manager = update_manager;
      page_.full_list = false;
      page_.results.clear();
      page_.Reset();
      page_.set_parent(this);
      pages_ = 0;
      max_pages_ = MsgSettings::Get().friend_list_max_pages;
      pass_start_ = 0;
      resume_point_ = kPagePoint;
      [[fallthrough]];
    case kPagePoint: {
      for (;;) {
        if (auto stop = Await(page_)) return *stop;
        ++pages_;
        if (!page_.more_pages) break;
        // Next index 0 with more pages is a full-fetch order: a new pass from the start.
        const bool restart = page_.start_index == 0;
        if (!restart && page_.start_index <= pass_start_) {
          IMLOG(kLogInfo, "ApiCall(%s) next index %llu does not follow %llu",
                FriendshipReqFriendListTask::kCmd,
                static_cast<unsigned long long>(page_.start_index),
                static_cast<unsigned long long>(pass_start_));
          return Fail(err::kParseRsp, err::kParseRspText);
        }
        if (pages_ >= max_pages_) {
          IMLOG(kLogInfo, "ApiCall(%s) friend list not ended after %lld pages",
                FriendshipReqFriendListTask::kCmd, static_cast<long long>(pages_));
          return Fail(err::kParseRsp, err::kParseRspText);
        }
        pass_start_ = page_.start_index;
        page_.Reset();
      }
      results = std::move(page_.results);
      page_.results.clear();
      latest_time = page_.latest_time;
      latest_seq = page_.latest_seq;
      full_list = page_.full_list;
      ClearIdentifierLookup(&t2u_);
      for (const auto& p : results) t2u_.tinyids.insert(p.tinyid);
      t2u_.set_parent(this);
      resume_point_ = kConvertPoint;
      [[fallthrough]];
    }
    case kConvertPoint: {
      if (auto stop = Await(t2u_)) return *stop;
      FillIdentifiers(t2u_, &results);
      if (update_manager) {
        if (FriendshipManager* mgr = FltManager(identifier_)) {
          for (const auto& p : results)
            if (!p.identifier.empty()) mgr->UpdateCachedFriend(p);
          mgr->SetFriendListMarks(latest_time, latest_seq);
          results = mgr->GetCachedFriendList();
        }
      }
      return Succeed(results);
    }
  }
  return kRunSuspended;
}

// ---- the friend cache's server sync ----

FriendshipProxyProfileSyncTask::FriendshipProxyProfileSyncTask(const std::string& identifier)
    : IMCoreTask(identifier), list_(identifier) {}

FriendshipProxyProfileSyncTask::~FriendshipProxyProfileSyncTask() = default;

int FriendshipProxyProfileSyncTask::run() {
  FriendshipProxy* proxy = FltProxy(identifier_);
  switch (resume_point_) {
    case 0:
      list_.Reset();
      list_.option = GetProfileOption();
      list_.latest_time = 0;
      list_.latest_seq = 0;
      if (proxy) {
        list_.option = proxy->ProfileOption();
        proxy->GetFriendListMarks(&list_.latest_time, &list_.latest_seq);
      }
      list_.update_manager = false;
      list_.cb = nullptr;
      list_.set_parent(this);
      resume_point_ = kFetchPoint;
      [[fallthrough]];
    case kFetchPoint: {
      const int r = AwaitChild(list_);
      if (r == 0) return kRunSuspended;
      if (r < 0) return FinishWithError(error_code_, error_message_);
      if (proxy)
        proxy->OnProfileSync(list_.results, list_.latest_time, list_.latest_seq, list_.full_list);
      return Finish();
    }
  }
  return kRunSuspended;
}

FriendshipProxyGroupSyncTask::FriendshipProxyGroupSyncTask(const std::string& identifier)
    : IMCoreTask(identifier), groups_(identifier) {}

FriendshipProxyGroupSyncTask::~FriendshipProxyGroupSyncTask() = default;

int FriendshipProxyGroupSyncTask::run() {
  switch (resume_point_) {
    case 0:
      groups_.Reset();
      groups_.need_friend = GetFriendGroupTask::kNeedFriendYes;
      groups_.names.clear();
      groups_.send_seq = false;
      groups_.cb = nullptr;
      groups_.set_parent(this);
      resume_point_ = kFetchPoint;
      [[fallthrough]];
    case kFetchPoint: {
      const int r = AwaitChild(groups_);
      if (r == 0) return kRunSuspended;
      if (r < 0) return FinishWithError(error_code_, error_message_);
      if (FriendshipProxy* proxy = FltProxy(identifier_))
        proxy->OnFriendGroupSync(groups_.groups, groups_.group_seq, true);
      return Finish();
    }
  }
  return kRunSuspended;
}

FriendshipProxySyncTask::FriendshipProxySyncTask(const std::string& identifier)
    : IMCoreTask(identifier), profile_(identifier), group_(identifier) {}

FriendshipProxySyncTask::~FriendshipProxySyncTask() = default;

int FriendshipProxySyncTask::run() {
  switch (resume_point_) {
    case 0:
      if (FriendshipProxy* proxy = FltProxy(identifier_))
        proxy->SetStatus(FriendProxyStatusSyncing);
      profile_.Reset();
      profile_.set_parent(this);
      resume_point_ = kProfilePoint;
      [[fallthrough]];
    case kProfilePoint:
      if (!profile_.step()) return kRunSuspended;
      if (profile_.error_code() != 0) {
        if (FriendshipProxy* proxy = FltProxy(identifier_)) proxy->OnSyncFail();
        return Finish();
      }
      group_.Reset();
      group_.set_parent(this);
      resume_point_ = kGroupPoint;
      [[fallthrough]];
    case kGroupPoint: {
      if (!group_.step()) return kRunSuspended;
      if (FriendshipProxy* proxy = FltProxy(identifier_)) {
        if (group_.error_code() != 0) {
          proxy->OnSyncFail();
        } else {
          proxy->OnSyncSucc();
        }
      }
      return Finish();
    }
  }
  return kRunSuspended;
}

}  // namespace imcore
