#include "orlet/VixFriendshipManager.h"

#include "imcore/src/ctx.h"
#include "imcore/src/friendship/friendship_manager.h"
#include "imcore/src/friendship/friendship_tags.h"
#include "imcore/src/imcore_user_impl.h"
#include "orlet/CallbackAdapters.h"
#include "orlet/OrletErrors.h"
#include "orlet/VixManager.h"

namespace orlet {

namespace {

constexpr const char* kFmNickNil = "nick nil";
constexpr const char* kFmAllowTypeError = "allowtype value error";
constexpr const char* kFmFaceUrlNil = "faceurl nil";
constexpr const char* kFmSignatureNil = "signature nil";
constexpr const char* kFmLocationNil = "location nil";
constexpr const char* kFmCustomNil = "custom nil";
constexpr const char* kFmRemarkArgs = "identifier or remark nil";
constexpr const char* kFmCustomArgs = "identifier or custom nil";
constexpr const char* kFmUsersEmpty = "users should not be empty";
constexpr const char* kFmCheckArgs = "checkInfo nil or checkInfo properties nil";
constexpr const char* kFmGroupNames = "groupNames nil or groupNames count 0";
constexpr const char* kFmGroupUsers = "groupNames or users nil, or users count 0";
constexpr const char* kFmRenameArgs = "oldName or newName nil";
constexpr const char* kFmUsersNil = "users nil";
constexpr const char* kFmNickNameNil = "nickName nil";

constexpr uint64_t kFmDefaultUserFlags = 0xFFE7;
constexpr uint64_t kFmDefaultFriendFlags = 0xFFFF;

void fmFailArgs(const VixFriendshipManager::Fail& fail, const char* text) {
  if (fail) fail(err::kInvalidParam, text);
}

// Runs `call` with the bound user's core friendship manager. A user not logged in (or no
// longer) gets a manager holding only the identifier: its tasks answer 6014.
template <typename F>
void withFriendshipCore(const std::string& identifier, F&& call) {
  std::shared_ptr<imcore::UserImp> user = imcore::IMCoreCtx::GetInstance().GetUserImp(identifier);
  auto* mgr = user ? dynamic_cast<imcore::FriendshipManager*>(user->GetFriendShipMgr()) : nullptr;
  if (mgr) {
    call(*mgr);
    return;
  }
  imcore::FriendshipManager standIn(identifier);
  call(standIn);
}

std::vector<std::string> fmTexts(const VixFriendshipManager::Texts& list) {
  return list.value_or(std::vector<std::string>());
}

VixFriendMetaInfo fmMetaFromCore(const imcore::FriendMetaInfo& m) {
  VixFriendMetaInfo v;
  v.timestamp = m.timestamp;
  v.infoSeq = m.info_seq;
  v.nextSeq = m.next_seq;
  v.recover = m.recover;
  return v;
}

// `users` when it holds at least one identifier; an empty list counts as missing.
VixFriendshipManager::Texts nonEmpty(const VixFriendshipManager::Texts& users) {
  if (!users || users->empty()) return std::nullopt;
  return users;
}

// A call on a list of users answered with one result per user. A missing list fails with
// `nilText` and sends nothing.
template <typename Call>
int32_t fmUsersResults(const std::string& identifier, const VixFriendshipManager::Texts& users,
                       const char* nilText, VixFriendshipManager::ResultsSucc succ,
                       VixFriendshipManager::Fail fail, Call call) {
  if (!users) {
    fmFailArgs(fail, nilText);
    return 0;
  }
  auto* cb = MakeFriendResultListCallback(std::move(succ), std::move(fail));
  withFriendshipCore(identifier, [&](imcore::FriendshipManager& m) { call(m, *users, cb); });
  return 0;
}

}  // namespace

std::shared_ptr<VixFriendshipManager> VixFriendshipManager::sharedInstance() {
  return VixManager::sharedInstance().friendshipManager();
}

// ---- own profile ----

int32_t VixFriendshipManager::setProfile(const imcore::ProfileChange& change, Succ succ,
                                         Fail fail) {
  auto* cb = new FriendNotifyCallbackImpl(std::move(succ), std::move(fail));
  withFriendshipCore(getIdentifier(),
                     [&](imcore::FriendshipManager& m) { m.SetProfile(change, cb); });
  return 0;
}

int32_t VixFriendshipManager::setProfileText(const Text& value, const char* nilText, uint64_t flag,
                                             std::string imcore::ProfileChange::*field, Succ succ,
                                             Fail fail) {
  if (!value) {
    fmFailArgs(fail, nilText);
    return 0;
  }
  imcore::ProfileChange c;
  c.flags = flag;
  c.*field = *value;
  return setProfile(c, std::move(succ), std::move(fail));
}

int32_t VixFriendshipManager::SetNickname(const Text& nick, Succ succ, Fail fail) {
  return setProfileText(nick, kFmNickNil, imcore::kProfileFlagNick,
                        &imcore::ProfileChange::nickname, std::move(succ), std::move(fail));
}

int32_t VixFriendshipManager::SetAllowType(int64_t type, Succ succ, Fail fail) {
  static const char* const kTexts[] = {"AllowType_Type_AllowAny", "AllowType_Type_NeedConfirm",
                                       "AllowType_Type_DenyAny"};
  if (type < 0 || type > 2) {
    fmFailArgs(fail, kFmAllowTypeError);
    return 0;
  }
  imcore::ProfileChange c;
  c.flags = imcore::kProfileFlagAllowType;
  c.allow_type = kTexts[type];
  return setProfile(c, std::move(succ), std::move(fail));
}

int32_t VixFriendshipManager::SetFaceURL(const Text& url, Succ succ, Fail fail) {
  return setProfileText(url, kFmFaceUrlNil, imcore::kProfileFlagFaceUrl,
                        &imcore::ProfileChange::face_url, std::move(succ), std::move(fail));
}

int32_t VixFriendshipManager::SetSelfSignature(const Text& signature, Succ succ, Fail fail) {
  return setProfileText(signature, kFmSignatureNil, imcore::kProfileFlagSelfSignature,
                        &imcore::ProfileChange::self_signature, std::move(succ), std::move(fail));
}

int32_t VixFriendshipManager::SetGender(int64_t gender, Succ succ, Fail fail) {
  imcore::ProfileChange c;
  c.flags = imcore::kProfileFlagGender;
  c.gender = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(gender)));
  return setProfile(c, std::move(succ), std::move(fail));
}

int32_t VixFriendshipManager::SetBirthday(uint32_t birthday, Succ succ, Fail fail) {
  imcore::ProfileChange c;
  c.flags = imcore::kProfileFlagBirthday;
  c.birthday = birthday;
  return setProfile(c, std::move(succ), std::move(fail));
}

int32_t VixFriendshipManager::SetLocation(const Text& location, Succ succ, Fail fail) {
  return setProfileText(location, kFmLocationNil, imcore::kProfileFlagLocation,
                        &imcore::ProfileChange::location, std::move(succ), std::move(fail));
}

int32_t VixFriendshipManager::SetLanguage(uint32_t language, Succ succ, Fail fail) {
  imcore::ProfileChange c;
  c.flags = imcore::kProfileFlagLanguage;
  c.language = language;
  return setProfile(c, std::move(succ), std::move(fail));
}

int32_t VixFriendshipManager::SetCustom(const Dict& custom, Succ succ, Fail fail) {
  if (!custom) {
    fmFailArgs(fail, kFmCustomNil);
    return 0;
  }
  imcore::ProfileChange c;
  c.custom = *custom;
  return setProfile(c, std::move(succ), std::move(fail));
}

// ---- a friend's relationship fields ----

int32_t VixFriendshipManager::setSnsProfile(const imcore::SNSProfileItem& item, Succ succ,
                                            Fail fail) {
  // The first result decides: none is 6003, a refused one fails with its code.
  auto* cb = new FriendshipActionCallbackImpl(
      [succ, fail](const std::vector<imcore::FriendProfile>& results) {
        if (results.empty()) {
          if (fail) fail(err::kNoSuccResult, err::kNoSuccResultText);
        } else if (results[0].result_code != 0) {
          if (fail) fail(static_cast<int32_t>(results[0].result_code), "");
        } else if (succ) {
          succ();
        }
      },
      fail);
  std::vector<imcore::SNSProfileItem> items{item};
  withFriendshipCore(getIdentifier(),
                     [&](imcore::FriendshipManager& m) { m.SetSnsProfile(items, cb); });
  return 0;
}

int32_t VixFriendshipManager::SetFriendRemark(const Text& identifier, const Text& remark, Succ succ,
                                              Fail fail) {
  if (!identifier || !remark) {
    fmFailArgs(fail, kFmRemarkArgs);
    return 0;
  }
  imcore::SNSProfileItem item;
  item.identifier = *identifier;
  item.values[imcore::kTagSNSIMRemark] = *remark;
  return setSnsProfile(item, std::move(succ), std::move(fail));
}

int32_t VixFriendshipManager::SetFriendCustom(const Text& identifier, const Dict& custom, Succ succ,
                                              Fail fail) {
  if (!identifier || !custom) {
    fmFailArgs(fail, kFmCustomArgs);
    return 0;
  }
  imcore::SNSProfileItem item;
  item.identifier = *identifier;
  item.custom_values = *custom;
  return setSnsProfile(item, std::move(succ), std::move(fail));
}

// ---- profile reads ----

int32_t VixFriendshipManager::GetUsersProfile(const Texts& users, ProfilesSucc succ, Fail fail) {
  if (!users || users->empty()) {
    fmFailArgs(fail, kFmUsersEmpty);
    return 0;
  }
  imcore::GetProfileOption option = GetUserProfileOption();
  auto* cb = MakeProfileListCallback(std::move(succ), std::move(fail));
  withFriendshipCore(getIdentifier(),
                     [&](imcore::FriendshipManager& m) { m.GetProfile(*users, option, cb); });
  return 0;
}

int32_t VixFriendshipManager::GetFriendsProfile(const Texts& users, ProfilesSucc succ, Fail fail) {
  if (!users || users->empty()) {
    fmFailArgs(fail, kFmUsersEmpty);
    return 0;
  }
  imcore::GetProfileOption option = GetFriendProfileOption();
  auto* cb = MakeProfileListCallback(std::move(succ), std::move(fail));
  withFriendshipCore(getIdentifier(),
                     [&](imcore::FriendshipManager& m) { m.GetFriendProfile(*users, option, cb); });
  return 0;
}

int32_t VixFriendshipManager::GetSelfProfile(ProfileSucc succ, Fail fail) {
  imcore::GetProfileOption option = GetUserProfileOption();
  auto* cb = MakeSelfProfileCallback(std::move(succ), std::move(fail));
  const std::string id = getIdentifier();
  withFriendshipCore(id, [&](imcore::FriendshipManager& m) { m.GetProfile({id}, option, cb); });
  return 0;
}

namespace {

// The friendship settings of `identifier`'s manager: the per-user one, else the shared one when
// it acts for that identifier.
std::optional<VixFriendshipSetting> fmSettingsOf(const std::string& identifier) {
  if (std::shared_ptr<VixManager> m = VixManager::getManager(identifier))
    return m->getUserConfig().frdSetting;
  VixUserConfig shared = VixManager::sharedInstance().getUserConfig();
  if (shared.currentUser && *shared.currentUser == identifier) return shared.frdSetting;
  return std::nullopt;
}

}  // namespace

imcore::GetProfileOption VixFriendshipManager::GetUserProfileOption() const {
  imcore::GetProfileOption option;
  std::optional<VixFriendshipSetting> s = fmSettingsOf(getIdentifier());
  if (!s) {
    option.flags = kFmDefaultUserFlags;
    return option;
  }
  option.flags = s->friendFlags & ~(imcore::kProfileFlagRemark | imcore::kProfileFlagGroup);
  for (const std::string& tag : s->userCustom) option.custom.emplace(tag, std::string());
  return option;
}

imcore::GetProfileOption VixFriendshipManager::GetFriendProfileOption() const {
  imcore::GetProfileOption option;
  std::optional<VixFriendshipSetting> s = fmSettingsOf(getIdentifier());
  if (!s) {
    option.flags = kFmDefaultFriendFlags;
    return option;
  }
  option.flags = s->friendFlags;
  for (const std::string& tag : s->userCustom) option.custom.emplace(tag, std::string());
  for (const std::string& tag : s->friendCustom) option.custom.emplace(tag, std::string());
  return option;
}

// ---- friends, black list, checks ----

int32_t VixFriendshipManager::AddFriend(const AddRequests& requests, ResultsSucc succ, Fail fail) {
  if (!requests || requests->empty()) {
    fmFailArgs(fail, kFmUsersEmpty);
    return 0;
  }
  std::vector<imcore::FriendProfile> friends;
  for (const auto& r : *requests) {
    if (!r || r->identifier.empty()) continue;
    imcore::FriendProfile p;
    p.identifier = r->identifier;
    p.remark = r->remark;
    p.add_wording = r->addWording;
    if (!r->friendGroup.empty()) p.friend_groups.push_back(r->friendGroup);
    // The add source is left to the core's default.
    friends.push_back(std::move(p));
  }
  auto* cb = MakeFriendResultListCallback(std::move(succ), std::move(fail));
  withFriendshipCore(getIdentifier(),
                     [&](imcore::FriendshipManager& m) { m.AddFriend(friends, cb); });
  return 0;
}

int32_t VixFriendshipManager::DelFriend(int64_t type, const Texts& users, ResultsSucc succ,
                                        Fail fail) {
  if (!users || users->empty()) {
    fmFailArgs(fail, kFmUsersEmpty);
    return 0;
  }
  std::vector<imcore::FriendProfile> friends;
  for (const std::string& id : *users) {
    imcore::FriendProfile p;
    p.identifier = id;
    friends.push_back(std::move(p));
  }
  auto* cb = MakeFriendResultListCallback(std::move(succ), std::move(fail));
  const auto deleteType = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(type)));
  withFriendshipCore(getIdentifier(),
                     [&](imcore::FriendshipManager& m) { m.DelFriend(deleteType, friends, cb); });
  return 0;
}

int32_t VixFriendshipManager::GetFriendList(ProfilesSucc succ, Fail fail) {
  auto* cb = MakeProfileListCallback(std::move(succ), std::move(fail));
  withFriendshipCore(getIdentifier(), [&](imcore::FriendshipManager& m) { m.GetFriendList(cb); });
  return 0;
}

int32_t VixFriendshipManager::DoResponse(const Responses& responses, ResultsSucc succ, Fail fail) {
  static const char* const kActions[] = {"Response_Action_Agree", "Response_Action_AgreeAndAdd",
                                         "Response_Action_Reject"};
  std::vector<imcore::FriendProfile> list;
  for (const auto& r : responses.value_or(std::vector<std::shared_ptr<VixFriendResponse>>())) {
    if (!r || r->identifier.empty() || r->responseType < 0 || r->responseType > 2) continue;
    imcore::FriendProfile p;
    p.identifier = r->identifier;
    p.remark = r->remark;
    p.result_text = kActions[r->responseType];
    list.push_back(std::move(p));
  }
  auto* cb = MakeFriendResultListCallback(std::move(succ), std::move(fail));
  withFriendshipCore(getIdentifier(),
                     [&](imcore::FriendshipManager& m) { m.DoResponse(list, cb); });
  return 0;
}

int32_t VixFriendshipManager::AddBlackList(const Texts& users, ResultsSucc succ, Fail fail) {
  return fmUsersResults(getIdentifier(), nonEmpty(users), kFmUsersEmpty, std::move(succ),
                        std::move(fail),
                        [&](imcore::FriendshipManager& m, const std::vector<std::string>& list,
                            FriendshipActionCallbackImpl* cb) { m.AddBlackList(list, cb); });
}

int32_t VixFriendshipManager::DelBlackList(const Texts& users, ResultsSucc succ, Fail fail) {
  return fmUsersResults(getIdentifier(), nonEmpty(users), kFmUsersEmpty, std::move(succ),
                        std::move(fail),
                        [&](imcore::FriendshipManager& m, const std::vector<std::string>& list,
                            FriendshipActionCallbackImpl* cb) { m.DelBlackList(list, cb); });
}

int32_t VixFriendshipManager::GetBlackList(IdsSucc succ, Fail fail) {
  auto* cb = new FriendshipActionCallbackImpl(
      [succ](const std::vector<imcore::FriendProfile>& results) {
        std::vector<std::string> ids;
        for (const auto& p : results) ids.push_back(p.identifier);
        if (succ) succ(ids);
      },
      std::move(fail));
  withFriendshipCore(getIdentifier(), [&](imcore::FriendshipManager& m) { m.GetBlackList(cb); });
  return 0;
}

int32_t VixFriendshipManager::GetFriendListV2(int64_t flags, const Texts& custom,
                                              const std::optional<VixFriendMetaInfo>& meta,
                                              ListV2Succ succ, Fail fail) {
  const uint64_t bits = static_cast<uint64_t>(flags) & 0xFFFFFFFFull;
  std::vector<std::string> keys = fmTexts(custom);
  imcore::FriendMetaInfo m;
  if (meta) {
    m.timestamp = meta->timestamp;
    m.info_seq = meta->infoSeq;
    m.next_seq = meta->nextSeq;
    m.recover = meta->recover;
  }
  auto* cb = new FriendshipGetFriendListV2CallbackImpl(
      [succ](const imcore::FriendMetaInfo& answer, const std::vector<imcore::FriendProfile>& list) {
        std::vector<VixUserProfile> profiles;
        for (const auto& p : list) {
          if (p.identifier.empty()) continue;
          profiles.emplace_back().initWithIMCore(p);
        }
        if (succ) succ(fmMetaFromCore(answer), profiles);
      },
      std::move(fail));
  withFriendshipCore(getIdentifier(), [&](imcore::FriendshipManager& core) {
    core.GetFriendListV2(bits, keys, m, cb);
  });
  return 0;
}

int32_t VixFriendshipManager::CheckFriends(const std::optional<VixFriendCheckInfo>& info,
                                           CheckSucc succ, Fail fail) {
  if (!info || !info->users || info->users->empty()) {
    fmFailArgs(fail, kFmCheckArgs);
    return 0;
  }
  const char* checkType =
      info->checkType == 1 ? "CheckResult_Type_Singal" : "CheckResult_Type_Both";
  auto* cb = MakeCheckResultListCallback(std::move(succ), std::move(fail));
  withFriendshipCore(getIdentifier(), [&](imcore::FriendshipManager& m) {
    m.CheckFriends(*info->users, checkType, cb);
  });
  return 0;
}

// ---- friend groups ----

int32_t VixFriendshipManager::CreateFriendGroup(const Texts& names, const Texts& users,
                                                ResultsSucc succ, Fail fail) {
  if (!names || names->empty()) {
    fmFailArgs(fail, kFmGroupNames);
    return 0;
  }
  std::vector<std::string> members = fmTexts(users);
  auto* cb = MakeFriendResultListCallback(std::move(succ), std::move(fail));
  withFriendshipCore(getIdentifier(), [&](imcore::FriendshipManager& m) {
    m.CreateFriendGroup(*names, members, cb);
  });
  return 0;
}

int32_t VixFriendshipManager::DeleteFriendGroup(const Texts& names, Succ succ, Fail fail) {
  if (!names || names->empty()) {
    fmFailArgs(fail, kFmGroupNames);
    return 0;
  }
  auto* cb = new FriendNotifyCallbackImpl(std::move(succ), std::move(fail));
  withFriendshipCore(getIdentifier(),
                     [&](imcore::FriendshipManager& m) { m.DeleteFriendGroup(*names, cb); });
  return 0;
}

int32_t VixFriendshipManager::AddFriendsToFriendGroup(const Text& name, const Texts& users,
                                                      ResultsSucc succ, Fail fail) {
  return fmUsersResults(
      getIdentifier(), name ? nonEmpty(users) : std::nullopt, kFmGroupUsers, std::move(succ),
      std::move(fail),
      [&](imcore::FriendshipManager& m, const std::vector<std::string>& list,
          FriendshipActionCallbackImpl* cb) { m.AddFriendsToFriendGroup(*name, list, cb); });
}

int32_t VixFriendshipManager::DelFriendsFromFriendGroup(const Text& name, const Texts& users,
                                                        ResultsSucc succ, Fail fail) {
  return fmUsersResults(
      getIdentifier(), name ? nonEmpty(users) : std::nullopt, kFmGroupUsers, std::move(succ),
      std::move(fail),
      [&](imcore::FriendshipManager& m, const std::vector<std::string>& list,
          FriendshipActionCallbackImpl* cb) { m.DelFriendsFromFriendGroup(*name, list, cb); });
}

int32_t VixFriendshipManager::RenameFriendGroup(const Text& oldName, const Text& newName, Succ succ,
                                                Fail fail) {
  if (!oldName || !newName) {
    fmFailArgs(fail, kFmRenameArgs);
    return 0;
  }
  auto* cb = MakePlainActionCallback(
      [succ](const std::vector<imcore::FriendProfile>&) {
        if (succ) succ();
      },
      std::move(fail));
  withFriendshipCore(getIdentifier(), [&](imcore::FriendshipManager& m) {
    m.RenameFriendGroup(*oldName, *newName, cb);
  });
  return 0;
}

int32_t VixFriendshipManager::GetFriendGroups(const Texts& names, GroupsSucc succ, Fail fail) {
  std::vector<std::string> list = fmTexts(names);
  auto* cb = new FriendshipGroupCallbackImpl(std::move(succ), std::move(fail));
  withFriendshipCore(getIdentifier(),
                     [&](imcore::FriendshipManager& m) { m.GetFriendGroup(list, true, cb); });
  return 0;
}

// ---- requests, recommendations, future friends, search ----

int32_t VixFriendshipManager::PendencyReport(uint64_t timestamp, Succ succ, Fail fail) {
  auto* cb = new FriendNotifyCallbackImpl(std::move(succ), std::move(fail));
  withFriendshipCore(getIdentifier(),
                     [&](imcore::FriendshipManager& m) { m.PendencyReport(timestamp, cb); });
  return 0;
}

int32_t VixFriendshipManager::RecommendReport(uint64_t timestamp, Succ succ, Fail fail) {
  auto* cb = new FriendNotifyCallbackImpl(std::move(succ), std::move(fail));
  withFriendshipCore(getIdentifier(),
                     [&](imcore::FriendshipManager& m) { m.RecommendReport(timestamp, cb); });
  return 0;
}

int32_t VixFriendshipManager::GetPendencyFromServer(
    const std::optional<VixFriendPendencyMeta>& meta, int64_t type, PendencySucc succ, Fail fail) {
  imcore::FriendPendencyMeta m;
  if (meta) {
    m.timestamp = meta->timestamp;
    m.seq = meta->seq;
    m.num_per_page = meta->numPerPage;
    m.unread_cnt = meta->unReadCnt;
  }
  const auto kind = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(type)));
  auto* cb = new FriendshipPendencyCallbackImpl(std::move(succ), std::move(fail));
  withFriendshipCore(getIdentifier(), [&](imcore::FriendshipManager& core) {
    core.GetPendencyFromServer(m, kind, cb);
  });
  return 0;
}

int32_t VixFriendshipManager::GetFutureFriends(int64_t flags, int64_t kinds, const Texts& custom,
                                               const std::optional<VixFriendFutureMeta>& meta,
                                               FutureSucc succ, Fail fail) {
  imcore::FriendFutureMeta m;
  if (meta) {
    m.direction =
        static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(meta->directionType)));
    m.req_num = meta->reqNum;
    m.timestamp = meta->timestamp;
    m.pendency_seq = meta->pendencySeq;
    m.recommend_seq = meta->recommendSeq;
    m.decide_seq = meta->decideSeq;
    m.pendency_unread_cnt = meta->pendencyUnReadCnt;
    m.recommend_unread_cnt = meta->recommendUnReadCnt;
    // The decision unread count is an answer-only field.
    m.current_pendency_timestamp = meta->currentPendencyTimestamp;
    m.current_recommend_timestamp = meta->currentRecommendTimestamp;
    m.current_decide_timestamp = meta->currentDecideTimestamp;
  }
  std::vector<std::string> keys = fmTexts(custom);
  auto* cb = new FriendFutureItemCallbackImpl(std::move(succ), std::move(fail));
  withFriendshipCore(getIdentifier(), [&](imcore::FriendshipManager& core) {
    core.GetFutureFriends(static_cast<uint64_t>(flags), static_cast<uint64_t>(kinds), keys, m, cb);
  });
  return 0;
}

int32_t VixFriendshipManager::DeletePendency(int64_t type, const Texts& users, ResultsSucc succ,
                                             Fail fail) {
  const auto kind = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(type)));
  return fmUsersResults(
      getIdentifier(), users, kFmUsersNil, std::move(succ), std::move(fail),
      [&](imcore::FriendshipManager& m, const std::vector<std::string>& list,
          FriendshipActionCallbackImpl* cb) { m.DeletePendency(kind, list, cb); });
}

int32_t VixFriendshipManager::DeleteRecommend(const Texts& users, ResultsSucc succ, Fail fail) {
  return fmUsersResults(getIdentifier(), users, kFmUsersNil, std::move(succ), std::move(fail),
                        [&](imcore::FriendshipManager& m, const std::vector<std::string>& list,
                            FriendshipActionCallbackImpl* cb) { m.DeleteRecommend(list, cb); });
}

int32_t VixFriendshipManager::DeleteDecide(const Texts& users, ResultsSucc succ, Fail fail) {
  return fmUsersResults(getIdentifier(), users, kFmUsersNil, std::move(succ), std::move(fail),
                        [&](imcore::FriendshipManager& m, const std::vector<std::string>& list,
                            FriendshipActionCallbackImpl* cb) { m.DeleteDecide(list, cb); });
}

int32_t VixFriendshipManager::SearchUser(const Text& nickname, uint64_t pageIndex,
                                         uint64_t pageSize, SearchSucc succ, Fail fail) {
  if (!nickname) {
    fmFailArgs(fail, kFmNickNameNil);
    return 0;
  }
  auto* cb = new FriendshipActionCallbackV2Impl(
      [succ](uint64_t total, const std::vector<imcore::FriendProfile>& list) {
        std::vector<VixUserProfile> profiles;
        for (const auto& p : list) profiles.emplace_back().initWithIMCore(p);
        if (succ) succ(total, profiles);
      },
      std::move(fail));
  withFriendshipCore(getIdentifier(), [&](imcore::FriendshipManager& m) {
    m.SearchUser(*nickname, pageIndex, pageSize, cb);
  });
  return 0;
}

}  // namespace orlet
