/*
 * Writes the user's own profile, reads profiles, updates relationship fields of friends and
 * searches users by nickname. The reads and the friend update first convert identifiers to tiny
 * ids, then send, and use `tinyid_map_` to name the users in the reply. The search goes the other
 * way: it sends first and converts the tiny ids it found afterwards, through the hooks of its
 * lookup base. The other tasks have a `run` that is re-entered at `resume_point_`; each stage
 * falls through to the next, and returns early when `Await` gives a value.
 */
#include "imcore/src/friendship/friendship_profile_task.h"

#include "imcore/src/errors.h"
#include "imcore/src/friendship/friendship_manager_task.h"
#include "imcore/src/friendship/friendship_tags.h"
#include "imcore/src/friendship/friendship_vocab.h"
#include "imcore/src/imcore_user_impl.h"
#include "imcore/src/utils.h"
#include "proto/imcore/profile_portrait_get.pb.h"
#include "proto/imcore/profile_portrait_set.pb.h"
#include "proto/imcore/profile_search_by_nick.pb.h"
#include "proto/imcore/sns_friend_get_list.pb.h"
#include "proto/imcore/sns_friend_update.pb.h"

namespace imcore {

namespace portrait_set_pb = Morvane::Cirrel::Profile::PortraitSet;
namespace portrait_get_pb = Morvane::Cirrel::Profile::PortraitGet;
namespace by_nick_pb = Morvane::Cirrel::Profile::SearchByNick;
namespace get_list_pb = Morvane::Cirrel::Sns::FriendGetList;
namespace sns_update_pb = Morvane::Cirrel::Sns::FriendUpdate;

namespace {

// The refusal of a profile read: logs both texts, gives field 1002.
template <class Rsp>
bool FptReadStatusOk(const char* cmd, const Rsp& rsp, const std::string& display, int32_t* code,
                     std::string* text) {
  // Only the exact text "OK" passes, so an empty status counts as a refusal. On success `code` and
  // `text` are left untouched.
  if (rsp.status() == "OK") return true;
  IMLOG(kLogInfo, "ApiCall(%s) resp fail code:%llu info:%s display:%s", cmd,
        static_cast<unsigned long long>(rsp.error_code()), rsp.error_message().c_str(),
        display.c_str());
  // `display` goes to the log only; the caller is answered with the error message.
  FriendshipRefusal(rsp.error_code(), rsp.error_message(), code, text);
  return false;
}

}  // namespace

// ---- own profile write ----

struct SetProfileTask::Bodies {
  // Held by the task and not by `BuildRequest`, because a cleared protobuf message can hand its
  // allocated items out again on the next fill.
  portrait_set_pb::ReqBody req;
  portrait_set_pb::RspBody rsp;
};

SetProfileTask::SetProfileTask(const std::string& identifier)
    : FriendshipAnswerTask(identifier), sso_(identifier), bodies_(std::make_unique<Bodies>()) {}

SetProfileTask::~SetProfileTask() = default;

// Items are added in the order of the lines below. With the nickname and gender flags and one
// custom field, the request holds three items: nickname, gender, custom.
bool SetProfileTask::BuildRequest(uint64_t own, std::string* body) {
  portrait_set_pb::ReqBody& req = bodies_->req;
  req.Clear();  // keeps the items for the next fill
  req.set_from_tiny_id(own);
  // The two helpers differ in the value field they fill: texts go into the bytes value, numbers
  // into the unsigned one.
  auto text = [&](const char* tag, const std::string& value) {
    auto* item = req.add_profile_items();
    item->set_tag(tag);
    item->set_value_bytes(value);
  };
  auto number = [&](const char* tag, uint32_t value) {
    auto* item = req.add_profile_items();
    item->set_tag(tag);
    item->set_value_uint(value);
  };
  const ProfileChange& c = change;
  // The flag alone decides whether a field is sent, not its value: a flagged empty nickname is
  // sent as an empty text, and an unflagged one is left out.
  if (c.flags & kProfileFlagNick) text(kTagProfileIMNick, c.nickname);
  if (c.flags & kProfileFlagAllowType) text(kTagProfileIMAllowType, c.allow_type);
  if (c.flags & kProfileFlagFaceUrl) text(kTagProfileIMImage, c.face_url);
  if (c.flags & kProfileFlagSelfSignature) text(kTagProfileIMSelfSignature, c.self_signature);
  if (c.flags & kProfileFlagGender) {
    // Sent as text, not as a number; any gender other than 1 or 2 becomes "Gender_Type_Unknown".
    text(kTagProfileIMGender, c.gender == 2   ? "Gender_Type_Female"
                              : c.gender == 1 ? "Gender_Type_Male"
                                              : "Gender_Type_Unknown");
  }
  if (c.flags & kProfileFlagBirthday) number(kTagProfileIMBirthDay, c.birthday);
  if (c.flags & kProfileFlagLocation) text(kTagProfileIMLocation, c.location);
  if (c.flags & kProfileFlagLanguage) number(kTagProfileIMLanguage, c.language);
  // Custom fields have no flag: whatever is in the map is sent.
  for (const auto& [tag, value] : c.custom) text(tag.c_str(), value);
  return req.SerializeToString(body);
}

// Gives the item's address, so that two fills can be compared to see whether an item was reused.
// An index past the last item gives null.
const void* SetProfileTask::RequestItemForTesting(int index) const {
  const auto& items = bodies_->req.profile_items();
  return index < items.size() ? &items.Get(index) : nullptr;
}

int SetProfileTask::run() {
  switch (resume_point_) {
    case 0: {
      std::string body;
      if (!BuildRequest(FriendshipOwnTinyId(identifier_), &body))
        return Fail(err::kSerializeReq, "serial req failed");
      IMLOG(kLogInfo, "req hex str:%s", ToHexString(body).c_str());
      sso_.Arm(kCmd, body, this);
      resume_point_ = kSendPoint;
      [[fallthrough]];
    }
    case kSendPoint: {
      if (auto stop = Await(sso_)) return *stop;
      portrait_set_pb::RspBody& rsp = bodies_->rsp;
      // The reply object is kept between runs like the request, so what an earlier reply left in
      // it is dropped first.
      rsp.Clear();
      if (auto stop = ReadSnsReply(kCmd, sso_.response(), rsp)) return *stop;
      return Succeed();
    }
  }
  // Reached only with a resume point that has no case, since the send stage returns on every path.
  return kRunSuspended;
}

// ---- profile and friend-profile reads ----

ProfileReadTask::ProfileReadTask(const std::string& identifier, bool friend_read)
    : FriendshipAnswerTask(identifier),
      friend_read_(friend_read),
      sso_(identifier),
      u2t_(identifier) {}

ProfileReadTask::~ProfileReadTask() = default;

// Used for sending as well as for the logs, so both always name the same command.
const char* ProfileReadTask::cmd() const {
  return friend_read_ ? GetFriendProfileTask::kCmd : GetProfileTask::kCmd;
}

// Runs once the conversion is done. Only identifiers present in `u2t_.result` are asked for; one
// that was not resolved is left out without an entry in the answer.
int ProfileReadTask::Send() {
  const uint64_t own = FriendshipOwnTinyId(identifier_);
  std::vector<uint64_t> tinyids;
  for (const auto& [id, tiny] : u2t_.result) {
    tinyids.push_back(tiny);
    // The reverse of the conversion result. The reply carries only tiny ids, and `run` names the
    // users from this map.
    tinyid_map_[tiny] = id;
  }
  std::string body;
  bool ok;
  // Generic because the two request messages are unrelated types that happen to share these
  // setters. The standard tags go in before the custom ones.
  auto fill = [&](auto& req) {
    req.set_from_tiny_id(own);
    for (uint64_t t : tinyids) req.add_to_tiny_ids(t);
    for (const char* tag : ProfileFlagTags(option.flags, friend_read_)) req.add_tags(tag);
    for (const auto& kv : option.custom) req.add_tags(kv.first);
    return req.SerializeToString(&body);
  };
  if (friend_read_) {
    get_list_pb::ReqBody req;
    ok = fill(req);
  } else {
    portrait_get_pb::ReqBody req;
    ok = fill(req);
  }
  if (!ok) {
    IMLOG(kLogInfo, "GetProfileByTinyId SerializeToString failed");
    return Fail(err::kSerializeReq, "serial req failed");
  }
  IMLOG(kLogDebug, "req: %s", ToHexString(body).c_str());
  sso_.Arm(cmd(), body, this);
  // Moved on here and not in `run`, so a failed serialisation above leaves the resume point where
  // it was.
  resume_point_ = kSendPoint;
  return -1;  // sent; the body goes on waiting for the reply
}

// Three stages: convert, send, read the reply. The last one splits by `friend_read_`, as the two
// commands answer with different messages.
int ProfileReadTask::run() {
  switch (resume_point_) {
    case 0:
      if (friend_read_) {
        // Checked before the lookup starts, so a bad key costs no request at all. The plain
        // profile read does not check its custom tags.
        for (const auto& kv : option.custom)
          if (!IsCustomKey(kv.first)) return Fail(kInvalidParam, kCustomKeyText);
      }
      // `Send` only adds to the map, so entries of an earlier run would otherwise still name
      // users.
      tinyid_map_.clear();
      StartTinyIdLookup(this, &u2t_, identifiers);
      resume_point_ = kConvertPoint;
      [[fallthrough]];
    case kConvertPoint: {
      if (auto stop = Await(u2t_)) return *stop;
      // A result of -1 means handed over, and the same call goes on to wait for the reply; 0 or
      // more is a failure already answered, and ends the run.
      if (const int sent = Send(); sent >= 0) return sent;
      [[fallthrough]];
    }
    case kSendPoint: {
      if (auto stop = Await(sso_)) return *stop;
      IMLOG(kLogInfo, "ApiCall(%s) done.", cmd());
      // Profiles are written straight into the callback's vector, after whatever it already holds.
      // Without a callback they go to `local`, so the code below need not test for one.
      std::vector<FriendProfile>* out = cb ? &cb->results : nullptr;
      std::vector<FriendProfile> local;
      if (!out) out = &local;
      // Takes the item handling as a parameter because the two replies hold different item types;
      // everything else about a user is the same for both.
      auto read_user = [&](uint64_t tiny, auto add_items) {
        FriendProfile p;
        p.tinyid = tiny;
        auto it = tinyid_map_.find(tiny);
        if (it != tinyid_map_.end()) {
          p.identifier = it->second;
        } else {
          // The user is still delivered, with the tiny id but without an identifier.
          IMLOG(kLogError, "can not found identifier for tinyid:%llu",
                static_cast<unsigned long long>(tiny));
        }
        add_items(&p);
        out->push_back(std::move(p));
      };
      // For a body that cannot be parsed. A reply that parses but is refused goes through
      // `FptReadStatusOk` and gives the service's code instead.
      auto decode_failed = [&] {
        IMLOG(kLogInfo, "ApiCall(%s) resp decode failed.", cmd());
        return Fail(err::kParseRsp, err::kParseRespText);
      };
      int32_t code = 0;
      std::string text;
      if (friend_read_) {
        get_list_pb::RspBody rsp;
        if (!rsp.ParseFromString(sso_.response())) return decode_failed();
        IMLOG(kLogDebug, "cmd: %s|rsp: %s", cmd(), ToHexString(sso_.response()).c_str());
        if (!FptReadStatusOk(cmd(), rsp, rsp.error_info(), &code, &text)) return Fail(code, text);
        for (const auto& info : rsp.infos()) {
          read_user(info.tiny_id(), [&](FriendProfile* p) {
            for (const auto& item : info.profile_items()) ApplySnsProfileItem(item, p);
          });
        }
        // Tiny ids the service rejects are only logged. A caller that needs to know who is missing
        // has to compare the results with its own list.
        for (uint64_t t : rsp.invalid_tiny_ids())
          IMLOG(kLogInfo, "ApiCall(%s) tinyid invalid: %llu.", cmd(),
                static_cast<unsigned long long>(t));
      } else {
        portrait_get_pb::RspBody rsp;
        if (!rsp.ParseFromString(sso_.response())) return decode_failed();
        IMLOG(kLogDebug, "cmd: %s|rsp: %s", cmd(), ToHexString(sso_.response()).c_str());
        if (!FptReadStatusOk(cmd(), rsp, rsp.error_display(), &code, &text))
          return Fail(code, text);
        for (const auto& user : rsp.user_profiles()) {
          read_user(user.tiny_id(), [&](FriendProfile* p) {
            // The item is repacked field by field, as `ApplyProfileItem` takes its own item type;
            // the friend reply above uses the relationship variant instead.
            for (const auto& item : user.profile_items())
              ApplyProfileItem({item.tag(), item.value_uint(), item.value_bytes(), {}}, p,
                               ProfileTagFamilies::kProfile);
          });
        }
        for (uint64_t t : rsp.invalid_tiny_ids())
          IMLOG(kLogInfo, "ApiCall(%s) tinyid invalid: %llu.", cmd(),
                static_cast<unsigned long long>(t));
      }
      return Succeed(*out);
    }
  }
  return kRunSuspended;
}

// ---- nickname search ----

GetProfileByNickTask::GetProfileByNickTask(const std::string& identifier)
    : FriendshipLookupTask(identifier, kCmd, kSendPoint, kConvertPoint) {}

GetProfileByNickTask::~GetProfileByNickTask() = default;

std::optional<int> GetProfileByNickTask::WriteRequest(std::string* body) {
  const uint64_t own = FriendshipOwnTinyId(identifier_);
  IMLOG(kLogInfo, "GetProfileByNick : nickName=%s from=%llu index=%llu size=%llu", nickname.c_str(),
        static_cast<unsigned long long>(own), static_cast<unsigned long long>(page_index),
        static_cast<unsigned long long>(page_size));
  by_nick_pb::ReqBody req;
  // The page index and size are passed on as the caller set them, with no range check or default
  // here.
  req.set_from_tiny_id(own);
  req.set_nick(nickname);
  req.set_page_index(page_index);
  req.set_page_size(page_size);
  if (!req.SerializeToString(body)) return Fail(err::kParseRsp, err::kParseReqText);
  return std::nullopt;
}

// The reply can be a local, unlike in tasks that keep their bodies: the users are turned into
// profiles at once, and only the total is still needed by `Answer`.
std::optional<int> GetProfileByNickTask::ReadReply(const std::string& response,
                                                   std::set<uint64_t>* tinyids) {
  by_nick_pb::RspBody rsp;
  if (!rsp.ParseFromString(response)) return Fail(err::kParseRsp, err::kParseRspText);
  int32_t code = 0;
  std::string text;
  if (!FriendshipStatusOk(kCmd, rsp, rsp.error_message(), &code, &text)) return Fail(code, text);
  IMLOG(kLogInfo, "GetProfileByNick done: nickName=%s user_item_size=%d", nickname.c_str(),
        rsp.user_profiles_size());
  // Kept in a member because `Answer` runs only after the tiny ids have been converted.
  total_ = rsp.total();
  for (const auto& user : rsp.user_profiles()) {
    FriendProfile p;
    p.tinyid = user.tiny_id();
    for (const auto& item : user.profile_items())
      ApplyProfileItem({item.tag(), item.value_uint(), item.value_bytes(), {}}, &p,
                       ProfileTagFamilies::kProfile);
    // Without a callback the profile is dropped, `tinyids` stays empty and `Answer` just finishes.
    if (cb) cb->results.push_back(std::move(p));
  }
  // Collected from the callback's vector, the same one `Answer` hands to `FillIdentifiers`, so
  // each entry there has its tiny id in the conversion.
  if (cb)
    for (const auto& p : cb->results) tinyids->insert(p.tinyid);
  return std::nullopt;
}

int GetProfileByNickTask::Answer(const T2UTask& t2u) {
  // Must come first, since the lines below use the callback's results.
  if (!cb) return Finish();
  FillIdentifiers(t2u, &cb->results);
  return Succeed(total_, cb->results);
}

// ---- relationship fields of friends ----

SetSnsProfileTask::SetSnsProfileTask(const std::string& identifier)
    : FriendshipAnswerTask(identifier), u2t_(identifier), sso_(identifier) {}

SetSnsProfileTask::~SetSnsProfileTask() = default;

// The answer is put together in two stages: friends without a tiny id are entered before sending,
// the service's results after the reply. For A with tiny id 7 and B with none, B gets 10000 at
// once, the request holds one item for 7, and A's result follows, so the order can differ from
// `changes`.
int SetSnsProfileTask::run() {
  switch (resume_point_) {
    case 0:
      // The child may hold data from an earlier run, and `insert` only adds, so both its input and
      // its result are emptied first.
      u2t_.Reset();
      u2t_.identifiers.clear();
      u2t_.result.clear();
      for (const auto& c : changes) u2t_.identifiers.insert(c.identifier);
      u2t_.set_parent(this);
      resume_point_ = kConvertPoint;
      [[fallthrough]];
    case kConvertPoint: {
      if (auto stop = Await(u2t_)) return *stop;
      // Cleared in this stage and not in the next: the entries made below must still be there when
      // the run resumes at the send point.
      results.clear();
      tinyid_map_.clear();
      sns_update_pb::ReqBody req;
      req.set_from_tiny_id(FriendshipOwnTinyId(identifier_));
      for (const SNSProfileItem& c : changes) {
        auto it = u2t_.result.find(c.identifier);
        // A tiny id of 0 is treated like a missing one, so it never gets into the request.
        if (it == u2t_.result.end() || it->second == 0) {
          FriendProfile p;
          p.identifier = c.identifier;
          p.result_code = kNoTinyIdResult;
          results.push_back(std::move(p));
          continue;
        }
        // Two changes for one friend give two update items but a single map entry, which is enough
        // to name both results.
        tinyid_map_[it->second] = c.identifier;
        auto* item = req.add_update_items();
        item->set_tiny_id(it->second);
        // Loops over pointers so that the two maps are not copied; the standard fields go in ahead
        // of the custom ones.
        for (const auto* values : {&c.values, &c.custom_values}) {
          for (const auto& [tag, text] : *values) {
            auto* sns = item->add_sns_items();
            sns->set_tag(tag);
            sns->set_value_bytes(text);
          }
        }
      }
      std::string body;
      // There is no shortcut for an empty list: if no friend was resolved, the request still goes
      // out, without update items.
      if (!req.SerializeToString(&body)) return Fail(err::kSerializeReq, err::kSerializeReqText);
      sso_.Arm(kCmd, body, this);
      resume_point_ = kSendPoint;
      [[fallthrough]];
    }
    case kSendPoint: {
      if (auto stop = Await(sso_)) return *stop;
      sns_update_pb::RspBody rsp;
      int32_t code = 0;
      std::string text;
      // A refusal of the whole request answers with the code and text, not with the entries
      // already collected in `results`.
      if (!ReadFriendDisplayReply(kCmd, sso_.response(), &rsp, &code, &text))
        return Fail(code, text);
      for (const auto& item : rsp.results()) {
        FriendProfile p;
        p.tinyid = item.tiny_id();
        // Each friend has a result code of its own, so the task can succeed while single updates
        // failed; callers have to look at each entry.
        p.result_code = item.result_code();
        auto it = tinyid_map_.find(item.tiny_id());
        // A tiny id that was not asked for keeps its entry, only without an identifier.
        if (it != tinyid_map_.end()) p.identifier = it->second;
        results.push_back(std::move(p));
      }
      return Succeed(results);
    }
  }
  return kRunSuspended;
}

}  // namespace imcore
