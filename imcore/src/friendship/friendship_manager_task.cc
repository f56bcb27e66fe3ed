/*
 * Carries out two server reads, the user's own profile and one batch of the friend list, with
 * small helpers for refusals and for mapping between identifiers and tiny ids. The profile read is
 * a resumable state machine: `run()` builds and arms a request, suspends, and is entered again at
 * the saved resume point to parse, save and answer. The friend-list read supplies only steps to
 * its base class: write the request, read the reply and collect tiny ids, then answer once these
 * are resolved. State that must outlive a suspension sits in members, since locals are lost.
 */
#include "imcore/src/friendship/friendship_manager_task.h"

#include "imcore/src/callbacks.h"
#include "imcore/src/errors.h"
#include "imcore/src/friendship/friendship_vocab.h"
#include "imcore/src/imcore_user_impl.h"
#include "imcore/src/utils.h"
#include "proto/imcore/profile_portrait_get.pb.h"
#include "proto/imcore/sns_friend_get_all.pb.h"

namespace imcore {

namespace portrait_pb = Morvane::Cirrel::Profile::PortraitGet;

// Keeps the low 32 bits as a signed value, so 0xffffffff reaches the caller as -1.
void FriendshipRefusal(uint64_t code, const std::string& message, int32_t* out_code,
                       std::string* out_message) {
  *out_code = static_cast<int32_t>(code & 0xffffffffu);
  *out_message = message;
  // For example, 0x100000000 is a non-zero code whose low half is 0. It becomes `kParseRsp`, and a
  // message the reply did carry is kept.
  if (*out_code != 0) return;
  *out_code = err::kParseRsp;
  if (out_message->empty()) *out_message = err::kParseRspText;
}

void StartTinyIdLookup(IMCoreTask* parent, U2TTask* u2t,
                       const std::vector<std::string>& identifiers) {
  // Clears what an earlier run left, so the same child task can be used again. The set drops
  // repeated identifiers.
  u2t->Reset();
  u2t->identifiers = std::set<std::string>(identifiers.begin(), identifiers.end());
  u2t->result.clear();
  u2t->set_parent(parent);
}

// A profile whose tiny id was not found keeps the identifier it already had.
void FillIdentifiers(const T2UTask& t2u, std::vector<FriendProfile>* profiles) {
  for (auto& p : *profiles) {
    auto it = t2u.result.find(p.tinyid);
    if (it != t2u.result.end()) p.identifier = it->second;
  }
}

uint64_t FriendshipOwnTinyId(const std::string& identifier) {
  return IMCoreCtx::GetInstance().GetUserImp(identifier)->GetLoginUser().tinyid;
}

// Defined here so that the header needs no protobuf types. The destructor must therefore be
// defined below this point, where `unique_ptr` can see the complete type.
struct FriendshipGetSelfProfileTask::Bodies {
  portrait_pb::ReqBody req;
  portrait_pb::RspBody rsp;
};

FriendshipGetSelfProfileTask::FriendshipGetSelfProfileTask(const std::string& identifier,
                                                           IFriendshipActionCallback* callback)
    : FriendshipAnswerTask(identifier), sso_(identifier), bodies_(std::make_unique<Bodies>()) {
  cb = callback;
}

FriendshipGetSelfProfileTask::~FriendshipGetSelfProfileTask() = default;

int FriendshipGetSelfProfileTask::run() {
  switch (resume_point_) {
    case 0: {
      std::shared_ptr<UserImp> user = IMCoreCtx::GetInstance().GetUserImp(identifier_);
      // The nickname has no row in `kSelfTags`; its tag is added unconditionally below, so it is
      // sent exactly once.
      flags_ = kProfileFlagNick;
      custom_.clear();
      if (IFriendshipProxy* proxy = user->GetFriendShipPrxy()) {
        flags_ |= proxy->GetProfileFlags();
        for (const auto& tag : proxy->GetCustomTags())
          if (HasTagPrefix(tag, kTagProfileCustom)) custom_.insert(tag);
      }
      const uint64_t own = user->GetLoginUser().tinyid;
      portrait_pb::ReqBody& req = bodies_->req;
      req.Clear();
      req.set_from_tiny_id(own);
      req.add_to_tiny_ids(own);
      req.add_tags(kTagProfileIMNick);
      static const struct {
        uint64_t bit;
        const char* tag;
      } kSelfTags[] = {{kProfileFlagAllowType, kTagProfileIMAllowType},
                       {kProfileFlagFaceUrl, kTagProfileIMImage},
                       {kProfileFlagSelfSignature, kTagProfileIMSelfSignature},
                       {kProfileFlagGender, kTagProfileIMGender},
                       {kProfileFlagBirthday, kTagProfileIMBirthDay},
                       {kProfileFlagLocation, kTagProfileIMLocation},
                       {kProfileFlagLanguage, kTagProfileIMLanguage}};
      // With only the gender and birthday bits set besides the nickname, the request carries
      // nickname, gender, birthday, then the custom tags.
      for (const auto& row : kSelfTags)
        if (flags_ & row.bit) req.add_tags(row.tag);
      for (const auto& tag : custom_) req.add_tags(tag);
      std::string body;
      if (!req.SerializeToString(&body)) return Fail(err::kSerializeReq, err::kSerializeReqText);
      sso_.Arm(kCmd, body, this);
      // Set before waiting, so that re-entry goes straight to the reply and does not build and arm
      // a second request.
      resume_point_ = kSendPoint;
      [[fallthrough]];
    }
    case kSendPoint: {
      if (auto stop = Await(sso_)) return *stop;
      portrait_pb::RspBody& rsp = bodies_->rsp;
      rsp.Clear();
      if (!rsp.ParseFromString(sso_.response())) return Fail(err::kParseRsp, err::kParseRspText);
      int32_t code = 0;
      std::string text;
      // `error_display` goes only to the log; the caller's text comes from the reply's
      // `error_message`.
      if (!FriendshipStatusOk(kCmd, rsp, rsp.error_display(), &code, &text))
        return Fail(code, text);
      if (rsp.user_profiles_size() == 0) return Fail(err::kNoSuccResult, err::kNoSuccResultText);
      const portrait_pb::UserProfileItem& item = rsp.user_profiles(0);
      // Starts from an empty profile, so a field absent from this reply does not keep an older
      // value.
      self_profile_ = FriendProfile();
      self_profile_.identifier = identifier_;
      self_profile_.tinyid = item.tiny_id();
      for (const auto& pi : item.profile_items())
        ApplyProfileItem({pi.tag(), pi.value_uint(), pi.value_bytes(), {}}, &self_profile_,
                         ProfileTagFamilies::kProfile);
      // Saved before the answer is posted, so a caller that hears of it finds it saved.
      IMCoreCtx::GetInstance()
          .GetUserImp(identifier_)
          ->SaveSelfProfile(std::make_shared<FriendProfile>(self_profile_));
      // Taking the callback out of `cb` leaves nothing to answer twice. The posted closure holds
      // its own copy of the list and does not touch the task, which may be gone by then. Without a
      // callback the profile is still saved.
      if (IFriendshipActionCallback* c = std::exchange(cb, nullptr)) {
        c->results.push_back(self_profile_);
        PostFriendshipAnswer([c, list = c->results] { c->Done(list); });
      }
      return Finish();
    }
  }
  return kRunSuspended;
}

namespace getall_pb = Morvane::Cirrel::Sns::FriendGetAll;

struct GetFriendlistV2Task::Bodies {
  getall_pb::ReqBody req;
  getall_pb::RspBody rsp;
};

GetFriendlistV2Task::GetFriendlistV2Task(const std::string& identifier)
    : FriendshipLookupTask(identifier, kCmd, kSendPoint, kConvertPoint),
      bodies_(std::make_unique<Bodies>()) {}

GetFriendlistV2Task::~GetFriendlistV2Task() = default;

// An empty optional means carry on; a value is the run result of a task that has already failed.
std::optional<int> GetFriendlistV2Task::WriteRequest(std::string* body) {
  getall_pb::ReqBody& req = bodies_->req;
  req.Clear();
  req.set_from_tiny_id(FriendshipOwnTinyId(identifier_));
  req.set_timestamp(meta.timestamp);
  req.set_next_seq(meta.next_seq);
  req.set_info_seq(meta.info_seq);
  for (const auto& tag : ProfileRequestTags(flags, true, custom_tags)) req.add_tags(tag);
  if (!req.SerializeToString(body)) return Fail(err::kSerializeReq, err::kSerializeReqText);
  return std::nullopt;
}

std::optional<int> GetFriendlistV2Task::ReadReply(const std::string& response,
                                                  std::set<uint64_t>* tinyids) {
  getall_pb::RspBody& rsp = bodies_->rsp;
  rsp.Clear();
  // A refused or unreadable reply returns before `meta` is touched, so the marks sent with the
  // request survive a failure.
  if (auto stop = ReadSnsReply(kCmd, response, rsp)) return stop;
  meta.timestamp = rsp.timestamp();
  meta.next_seq = rsp.next_seq();
  meta.info_seq = rsp.info_seq();
  results.clear();
  if (rsp.get_all_type() == "GetAll_Type_YES") {
    meta.recover = true;
    return Succeed(meta, results);  // empty: the cache starts over
  }
  // `meta` is also the input, so a recover flag left from an earlier batch must be cleared here.
  meta.recover = false;
  AppendFriendPage(rsp, &results);
  // The set asks for each tiny id once, even if the page repeats a friend.
  for (const auto& item : rsp.friends()) tinyids->insert(item.tiny_id());
  return std::nullopt;
}

// Runs after the tiny ids are looked up, on the `meta` and `results` that `ReadReply` left in the
// task.
int GetFriendlistV2Task::Answer(const T2UTask& t2u) {
  FillIdentifiers(t2u, &results);
  return Succeed(meta, results);
}

}  // namespace imcore
