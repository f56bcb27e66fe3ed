#include "orlet/CallbackAdapters.h"

#include "orlet/IMCoreImpl.h"
#include "orlet/OrletErrors.h"
#include "orlet/VixMessage.h"
#include "orlet/VixSdkServices.h"
#include "platform/SerialQueue.h"
#include "platform/StringFormat.h"

namespace orlet {

std::atomic<int> AdapterLife::live_{0};

namespace {

constexpr int32_t kSendMsgEvent = 2;
constexpr int32_t kCreateGroupEvent = 10;

VixInnerReportItem beginReport(int32_t event) {
  VixInnerReportItem r;
  r.BeginEvent();
  r.event = event;
  return r;
}

void reportFailure(VixInnerReportItem& r, int32_t code, const std::string& text) {
  r.code = code;
  r.desc = text;
  VixIMCoreImpl::ReportEvent(&r);
}

VixGroupMemberInfo toMember(const imcore::MemberInfo& m) {
  VixGroupMemberInfo v;
  v.initWithIMCore(m);
  return v;
}

std::vector<VixGroupInfo> toDetailGroups(const std::vector<imcore::GroupDetailInfo>& groups) {
  std::vector<VixGroupInfo> out;
  out.reserve(groups.size());
  for (const auto& g : groups) {
    VixGroupInfo v;
    v.initWithIMCoreGroupDetailInfo(imcore::GroupDetailInfo(g));
    out.push_back(std::move(v));
  }
  return out;
}

}  // namespace

// ---- messages ----

SendMsgHandler::SendMsgHandler(AdapterSucc succ, AdapterFail fail)
    : report_(beginReport(kSendMsgEvent)), succ_(std::move(succ)), fail_(std::move(fail)) {}

void SendMsgHandler::Done() {
  VixIMCoreImpl::ReportEvent(&report_);
  if (succ_) {
    OrletLog(3, "SendMsg|5-Callback|Succ|");
    succ_();
  } else {
    OrletLog(3, "SendMsg|5-Callback|Fail|user not set succ cb");
  }
  delete this;
}

void SendMsgHandler::Fail(int32_t code, const std::string& text) {
  reportFailure(report_, code, text);
  if (fail_) {
    OrletLog(3, platform::stringFormat(0, "SendMsg|5-Callback|Succ|code=%d, msg=%s", code,
                                       text.c_str()));
    fail_(code, text);
  } else {
    OrletLog(
        3, platform::stringFormat(0, "SendMsg|5-Callback|Fail|user not set fail cb:code=%d, msg=%s",
                                  code, text.c_str()));
  }
  delete this;
}

void GetMsgHandler::Done(const std::vector<imcore::MsgPtr>& msgs) {
  if (succ_) {
    std::vector<VixMessagePtr> array;
    array.reserve(msgs.size());
    for (const auto& m : msgs) array.push_back(VixMessage::initWithMsg(m));
    succ_(array);
  }
  delete this;
}

void DeleteLocalMsgHandler::Done() {
  if (succ_) succ_();
  delete this;
}

void SetReadMsgHandler::Done() {
  if (succ_) succ_();
  delete this;
}

void ApplyDownloadFileCallbackImpl::Done(const std::vector<std::string>& urls) {
  if (!succ_) {
    delete this;
    return;
  }
  std::vector<std::string> array;
  array.reserve(urls.size());
  for (const auto& u : urls) array.push_back(cText(u));
  auto answer = [this, array = std::move(array)] {
    succ_(array);
    delete this;
  };
  // A pool that refuses (shut down) leaves the answer to this thread: the caller still hears.
  if (!platform::ThreadPool::global().post(answer)) answer();
}

// ---- groups ----

CreateGroupCallbackImpl::CreateGroupCallbackImpl(Succ succ, AdapterFail fail)
    : report_(beginReport(kCreateGroupEvent)), succ_(std::move(succ)), fail_(std::move(fail)) {}

void CreateGroupCallbackImpl::Done(const std::string& group_id) {
  VixIMCoreImpl::ReportEvent(&report_);
  if (succ_) succ_(cText(group_id));
  delete this;
}

void CreateGroupCallbackImpl::Fail(int32_t code, const std::string& text) {
  reportFailure(report_, code, text);
  if (fail_) fail_(code, text);
  delete this;
}

NotifyCallbackImpl::NotifyCallbackImpl(AdapterSucc succ, AdapterFail fail, uint32_t eventId)
    : succ_(std::move(succ)),
      fail_(std::move(fail)),
      eventId_(eventId),
      report_(beginReport(static_cast<int32_t>(eventId))) {}

void NotifyCallbackImpl::Done() {
  if (eventId_ != 0) VixIMCoreImpl::ReportEvent(&report_);
  if (eventId_ == kJoinGroupEvent) OrletLog(1, "JoinGroup|3-Callback|Succ|code=0");
  if (succ_) succ_();
  delete this;
}

void NotifyCallbackImpl::Fail(int32_t code, const std::string& text) {
  if (eventId_ != 0) reportFailure(report_, code, text);
  if (eventId_ == kJoinGroupEvent) {
    OrletLog(1, platform::stringFormat(0, "JoinGroup|3-Callback|Succ|code=%d, msg=%s", code,
                                       text.c_str()));
  }
  if (fail_) fail_(code, text);
  delete this;
}

void GroupMemberCallbackImpl::Done(const std::vector<imcore::MemberInfo>& members) {
  if (succ_) {
    std::vector<VixGroupMemberInfo> array;
    for (const auto& m : members) array.push_back(toMember(m));
    succ_(array);
  }
  delete this;
}

void GroupSelfCallbackImpl::Done(const std::vector<imcore::MemberInfo>& members) {
  if (members.size() == 1) {
    if (succ_) succ_(toMember(members[0]));
  } else if (fail_) {
    fail_(err::kNoSuccResult, err::kNoSuccResultText);
  }
  delete this;
}

void GroupRecvMessageOptCallbackImpl::Done(const std::vector<imcore::MemberInfo>& members) {
  if (members.size() == 1) {
    if (succ_) succ_(static_cast<int64_t>(members[0].msg_flag));
  } else if (fail_) {
    fail_(err::kNoSuccResult, err::kNoSuccResultText);
  }
  delete this;
}

void GroupMemberResultCallbackImpl::Done(const std::vector<imcore::GroupMemberResult>& results) {
  if (succ_) {
    std::vector<VixGroupMemberResult> array;
    for (const auto& r : results) array.push_back({cText(r.member), r.status});
    succ_(array);
  }
  delete this;
}

void GroupMemberResultV2CallbackImpl::Done(uint64_t next_seq,
                                           const std::vector<imcore::MemberInfo>& members) {
  if (succ_) succ_(next_seq, members);
  delete this;
}

void GroupListCallbackImpl::Done(const std::vector<imcore::GroupBaseInfo>& groups) {
  if (succ_) {
    std::vector<VixGroupInfo> array;
    for (const auto& g : groups) {
      VixGroupInfo v;
      v.group = cText(g.group_id);
      v.groupName = cText(g.group_name);
      v.groupType = cText(g.group_type);
      v.faceURL = cText(g.face_url);
      VixGroupSelfInfo self;
      self.joinTime = g.self_info.join_time;
      self.role = g.self_info.role;
      self.unReadMessageNum = g.self_info.unread_msg_num;
      self.recvOpt = g.msg_flag;
      v.selfInfo = self;
      array.push_back(std::move(v));
    }
    succ_(array);
  }
  delete this;
}

void GroupInfoCallbackImpl::Done(const std::vector<imcore::GroupDetailInfo>& groups) {
  if (succ_) succ_(toDetailGroups(groups));
  delete this;
}

void GroupInfoCallbackImplV2::Done(const std::vector<imcore::GroupDetailInfo>& groups) {
  if (succ_) succ_(toDetailGroups(groups));
  delete this;
}

void GroupInfoListCallbackV2Impl::Done(uint64_t total,
                                       const std::vector<imcore::GroupDetailInfo>& groups) {
  if (succ_) succ_(total, toDetailGroups(groups));
  delete this;
}

void GroupGetPendencyCallback::Done(const imcore::GroupPendencyMeta& meta,
                                    const std::vector<imcore::GroupPendencyItem>& items) {
  if (succ_) {
    VixGroupPendencyMeta m;
    m.nextStartTime = meta.next_start_time;
    m.readTimeSeq = meta.read_time_seq;
    m.unReadCnt = meta.unread_cnt;
    std::vector<VixGroupPendencyItem> array;
    for (const auto& i : items) {
      VixGroupPendencyItem v;
      v.groupId = cText(i.group_id);
      v.fromUser = cText(i.from_user);
      v.toUser = cText(i.to_user);
      v.addTime = i.add_time;
      v.getType = i.get_type;
      v.handleStatus = i.handle_status;
      v.handleResult = i.handle_result;
      v.requestMsg = cText(i.request_msg);
      v.handledMsg = cText(i.handled_msg);
      v.auth = i.auth;
      v.selfIdentifier = cText(i.self_identifier);
      array.push_back(std::move(v));
    }
    succ_(m, array);
  }
  delete this;
}

// ---- friendship ----

void FriendNotifyCallbackImpl::Done() {
  if (succ_) succ_();
  delete this;
}

void FriendshipActionCallbackImpl::Done(const std::vector<imcore::FriendProfile>& results) {
  if (succ_) succ_(results);
  delete this;
}

void FriendshipActionCallbackV2Impl::Done(uint64_t total,
                                          const std::vector<imcore::FriendProfile>& results) {
  if (succ_) succ_(total, results);
  delete this;
}

void FriendshipGetFriendListV2CallbackImpl::Done(
    const imcore::FriendMetaInfo& meta, const std::vector<imcore::FriendProfile>& friends) {
  if (succ_) succ_(meta, friends);
  delete this;
}

void FriendshipGroupCallbackImpl::Done(const std::vector<imcore::FriendGroup>& groups) {
  if (succ_) {
    std::vector<VixFriendGroup> array;
    for (const auto& g : groups) {
      VixFriendGroup v;
      v.name = cText(g.name);
      v.userCnt = g.count;
      for (const auto& f : g.members) v.friends.push_back(cText(f));
      array.push_back(std::move(v));
    }
    succ_(array);
  }
  delete this;
}

void FriendshipPendencyCallbackImpl::Done(const imcore::FriendPendencyMeta& meta,
                                          const std::vector<imcore::FriendPendencyItem>& items) {
  if (succ_) {
    VixFriendPendencyMeta m;
    m.timestamp = meta.timestamp;
    m.seq = meta.seq;
    m.numPerPage = meta.num_per_page;
    m.unReadCnt = meta.unread_cnt;
    std::vector<VixFriendPendencyItem> array;
    for (const auto& i : items) {
      VixFriendPendencyItem v;
      v.identifier = cText(i.identifier);
      v.addTime = i.add_time;
      v.addSource = cText(i.add_source);
      v.addWording = cText(i.add_wording);
      v.nickname = cText(i.nickname);
      v.type = i.type;
      array.push_back(std::move(v));
    }
    succ_(m, array);
  }
  delete this;
}

void FriendFutureItemCallbackImpl::Done(const imcore::FriendFutureMeta& meta,
                                        const std::vector<imcore::FriendFutureItem>& items) {
  if (succ_) {
    VixFriendFutureMeta m;
    m.directionType = meta.direction;
    m.reqNum = meta.req_num;
    m.timestamp = meta.timestamp;
    m.pendencySeq = meta.pendency_seq;
    m.recommendSeq = meta.recommend_seq;
    m.decideSeq = meta.decide_seq;
    m.pendencyUnReadCnt = meta.pendency_unread_cnt;
    m.recommendUnReadCnt = meta.recommend_unread_cnt;
    m.decideUnReadCnt = meta.decide_unread_cnt;
    m.currentPendencyTimestamp = meta.current_pendency_timestamp;
    m.currentRecommendTimestamp = meta.current_recommend_timestamp;
    m.currentDecideTimestamp = meta.current_decide_timestamp;
    std::vector<VixFriendFutureItem> array;
    for (const auto& i : items) {
      VixFriendFutureItem v;
      v.type = i.type;
      v.identifier = cText(i.identifier);
      v.addTime = i.add_time;
      v.profile.initWithIMCore(imcore::FriendProfile(i.profile));
      if (i.type == 4) {
        std::map<std::string, std::string> tags;
        for (const auto& [k, val] : i.recommend_tags) tags.emplace(cText(k), cText(val));
        v.recommendTags = std::move(tags);
      } else {
        v.addSource = cText(i.add_source);
        v.addWording = cText(i.add_wording);
      }
      array.push_back(std::move(v));
    }
    succ_(m, array);
  }
  delete this;
}

int64_t checkResultType(const std::string& relation) {
  if (relation == "CheckResult_Type_NoRelation") return 0;
  if (relation == "CheckResult_Type_AWithB") return 1;
  if (relation == "CheckResult_Type_BWithA") return 2;
  if (relation == "CheckResult_Type_BothWay") return 3;
  return 0;
}

FriendshipActionCallbackImpl* MakeProfileListCallback(
    std::function<void(const std::vector<VixUserProfile>&)> succ, AdapterFail fail) {
  return new FriendshipActionCallbackImpl(
      [succ](const std::vector<imcore::FriendProfile>& list) {
        std::vector<VixUserProfile> array;
        for (const auto& p : list) array.emplace_back().initWithIMCore(imcore::FriendProfile(p));
        if (succ) succ(array);
      },
      std::move(fail));
}

FriendshipActionCallbackImpl* MakeSelfProfileCallback(
    std::function<void(const VixUserProfile&)> succ, AdapterFail fail) {
  return new FriendshipActionCallbackImpl(
      [succ, fail](const std::vector<imcore::FriendProfile>& list) {
        if (list.size() != 1) {
          if (fail) fail(err::kNoSuccResult, err::kNoSuccResultText);
          return;
        }
        VixUserProfile p;
        p.initWithIMCore(imcore::FriendProfile(list[0]));
        if (succ) succ(p);
      },
      fail);
}

FriendshipActionCallbackImpl* MakeFriendResultListCallback(
    std::function<void(const std::vector<VixFriendResult>&)> succ, AdapterFail fail) {
  return new FriendshipActionCallbackImpl(
      [succ](const std::vector<imcore::FriendProfile>& list) {
        std::vector<VixFriendResult> array;
        for (const auto& p : list)
          array.push_back({cText(p.identifier), static_cast<int64_t>(p.result_code)});
        if (succ) succ(array);
      },
      std::move(fail));
}

FriendshipActionCallbackImpl* MakeCheckResultListCallback(
    std::function<void(const std::vector<VixCheckFriendResult>&)> succ, AdapterFail fail) {
  return new FriendshipActionCallbackImpl(
      [succ](const std::vector<imcore::FriendProfile>& list) {
        std::vector<VixCheckFriendResult> array;
        for (const auto& p : list) {
          array.push_back({cText(p.identifier), static_cast<int64_t>(p.result_code),
                           checkResultType(p.result_text)});
        }
        if (succ) succ(array);
      },
      std::move(fail));
}

FriendshipActionCallbackImpl* MakePlainActionCallback(FriendshipActionCallbackImpl::Succ succ,
                                                      AdapterFail fail) {
  return new FriendshipActionCallbackImpl(std::move(succ), std::move(fail));
}

}  // namespace orlet
