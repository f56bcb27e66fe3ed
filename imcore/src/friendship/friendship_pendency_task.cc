/*
 * Sends the read-time reports for friend lists and fetches one page of friend requests or of
 * future friends. A report runs its own small state machine: build, arm the SSO child, wait, check
 * the status. The two fetches instead fill in three hooks of their lookup base: `WriteRequest`
 * turns the public fields into a body, `ReadReply` parses the reply and collects the tiny ids to
 * convert, and `Answer` joins the parsed reply with the converted identifiers. The reply has to
 * outlive `ReadReply`, so it sits in `bodies_`. `meta` is both input and output: `Answer`
 * overwrites the paging fields that `WriteRequest` reads.
 */
#include "imcore/src/friendship/friendship_pendency_task.h"

#include <set>

#include "imcore/src/callbacks.h"
#include "imcore/src/errors.h"
#include "imcore/src/friendship/friendship_manager_task.h"
#include "imcore/src/friendship/friendship_vocab.h"
#include "imcore/src/imcore_user_impl.h"
#include "proto/imcore/sns_future_friend_get.pb.h"
#include "proto/imcore/sns_pendency_get.pb.h"
#include "proto/imcore/sns_pendency_report.pb.h"

namespace imcore {

namespace report_pb = Morvane::Cirrel::Sns::PendencyReport;  // same layout for both reports
namespace pendency_pb = Morvane::Cirrel::Sns::PendencyGet;

// `cmd_` keeps the pointer and not a copy, so the command text must outlive the task; the two
// subclasses pass static constants.
FriendReadReportTask::FriendReadReportTask(const std::string& identifier, const char* cmd,
                                           uint16_t send_point)
    : FriendshipAnswerTask(identifier), cmd_(cmd), send_point_(send_point), sso_(identifier) {}

FriendReadReportTask::~FriendReadReportTask() = default;

// Entered again at each resume. The first pass builds and arms the request, then goes straight on
// to the wait; later passes skip to the wait because `resume_point_` has moved.
int FriendReadReportTask::run() {
  if (resume_point_ == 0) {
    report_pb::ReqBody req;
    req.set_from_tiny_id(FriendshipOwnTinyId(identifier_));
    req.set_report_timestamp(report_timestamp);
    std::string body;
    if (!req.SerializeToString(&body)) return Fail(err::kSerializeReq, err::kSerializeReqText);
    sso_.Arm(cmd_, body, this);
    // Set before the wait below, so that a resumed run does not build and arm the request a second
    // time.
    resume_point_ = send_point_;
  }
  // The send point is a member given by the subclass, 1725 or 1763, and so cannot be a case label;
  // hence the plain comparisons. A resume point that is neither 0 nor the send point just finishes
  // the task.
  if (resume_point_ != send_point_) return Finish();
  if (auto stop = Await(sso_)) return *stop;
  report_pb::RspBody rsp;
  // Only the status matters here: once the reply is accepted nothing else is taken from `rsp`, and
  // the task succeeds without a value.
  if (auto stop = ReadSnsReply(cmd_, sso_.response(), rsp)) return *stop;
  return Succeed();
}

// Defined here so that the header needs no generated message types. `rsp` carries the page from
// `ReadReply` to `Answer`, across the tiny id conversion that runs between them.
struct FriendGetPendencyFromServerTask::Bodies {
  pendency_pb::ReqBody req;
  pendency_pb::RspBody rsp;
};

FriendGetPendencyFromServerTask::FriendGetPendencyFromServerTask(const std::string& identifier)
    : FriendshipLookupTask(identifier, kCmd, kSendPoint, kConvertPoint),
      bodies_(std::make_unique<Bodies>()) {}

// Must stay in this file: destroying the `unique_ptr` needs the complete `Bodies`, which the
// header only declares.
FriendGetPendencyFromServerTask::~FriendGetPendencyFromServerTask() = default;

// An empty optional lets the base go on; a value is what `Fail` returned and stops the task before
// anything is sent.
std::optional<int> FriendGetPendencyFromServerTask::WriteRequest(std::string* body) {
  // Indexed directly by `pendency_type`, with a null entry to fill slot 0: type 2 gives
  // "Pendency_Type_SendOut".
  static const char* const kTypes[] = {nullptr, "Pendency_Type_ComeIn", "Pendency_Type_SendOut",
                                       "Pendency_Type_Both"};
  // Has to come before the table is used: 0 would pick the null entry and 4 would read past the
  // end.
  if (pendency_type < 1 || pendency_type > 3) return Fail(kInvalidParam, "invalid pendency type");
  pendency_pb::ReqBody& req = bodies_->req;
  req.Clear();
  req.set_from_tiny_id(FriendshipOwnTinyId(identifier_));
  req.set_pendency_type(kTypes[pendency_type]);
  req.set_timestamp(meta.timestamp);
  req.set_num_per_page(meta.num_per_page);
  req.set_seq(meta.seq);
  if (!req.SerializeToString(body)) return Fail(err::kSerializeReq, err::kSerializeReqText);
  return std::nullopt;
}

std::optional<int> FriendGetPendencyFromServerTask::ReadReply(const std::string& response,
                                                              std::set<uint64_t>* tinyids) {
  pendency_pb::RspBody& rsp = bodies_->rsp;
  rsp.Clear();
  if (auto stop = ReadSnsReply(kCmd, response, rsp)) return stop;
  // The set folds repeats, so a user who appears in two items is converted once.
  for (const auto& item : rsp.pendencies()) tinyids->insert(item.tiny_id());
  return std::nullopt;
}

// Relies on `ReadReply` having filled `bodies_->rsp`. `num_per_page` is left as the caller set it,
// while the time and sequence become those of the reply.
int FriendGetPendencyFromServerTask::Answer(const T2UTask& t2u) {
  const pendency_pb::RspBody& rsp = bodies_->rsp;
  meta.timestamp = rsp.timestamp();
  meta.seq = rsp.seq();
  meta.unread_cnt = rsp.unread_count();
  results.clear();
  for (const auto& item : rsp.pendencies()) {
    FriendPendencyItem p;
    auto it = t2u.result.find(item.tiny_id());
    if (it != t2u.result.end()) p.identifier = it->second;
    p.add_time = item.add_time();
    p.add_source = item.add_source();
    p.add_wording = item.add_wording();
    p.nickname = item.nickname();
    const std::string& t = item.pendency_type();
    // The reverse of `kTypes` in `WriteRequest`; a new type has to be added in both places.
    p.type = t == "Pendency_Type_ComeIn"    ? 1
             : t == "Pendency_Type_SendOut" ? 2
             : t == "Pendency_Type_Both"    ? 3
                                            : 0;
    results.push_back(std::move(p));
  }
  return Succeed(meta, results);
}

namespace future_pb = Morvane::Cirrel::Sns::FutureFriendGet;

struct GetFutureFriendsTask::Bodies {
  future_pb::ReqBody req;
  future_pb::RspBody rsp;
};

GetFutureFriendsTask::GetFutureFriendsTask(const std::string& identifier)
    : FriendshipLookupTask(identifier, kCmd, kSendPoint, kConvertPoint),
      bodies_(std::make_unique<Bodies>()) {}

// Here for the same reason as the pendency task's destructor: `Bodies` is incomplete in the
// header.
GetFutureFriendsTask::~GetFutureFriendsTask() = default;

std::optional<int> GetFutureFriendsTask::WriteRequest(std::string* body) {
  future_pb::ReqBody& req = bodies_->req;
  // Needed on a refill: `add_tags` appends, and the direction and kind flags are set only under
  // conditions, so old values would otherwise stay in the request.
  req.Clear();
  req.set_from_tiny_id(FriendshipOwnTinyId(identifier_));
  req.set_timestamp(meta.timestamp);
  req.set_req_num(meta.req_num);
  req.set_pendency_seq(meta.pendency_seq);
  req.set_decide_seq(meta.decide_seq);
  for (const auto& tag : ProfileRequestTags(flags, false, custom_tags)) req.add_tags(tag);
  // A bad direction is found only after part of the request is filled, but still before it is
  // serialised, so nothing leaves the task.
  if (meta.direction == 1) {
    req.set_direction("Direction_Up");
  } else if (meta.direction == 2) {
    req.set_direction("Direction_Down");
  } else {
    return Fail(kInvalidParam, "invalid direction");
  }
  // Each low bit of `kinds` sets its own flag: 0x5 sets `future_flag_1` and `future_flag_4`.
  // Higher bits are ignored, and with 0 the request goes out with no flag set.
  if (kinds & 0x1) req.set_future_flag_1(1);
  if (kinds & 0x2) req.set_future_flag_2(1);
  if (kinds & 0x4) req.set_future_flag_4(1);
  if (kinds & 0x8) req.set_future_flag_8(1);
  // The add source and wording have no fields of their own in an item; `Answer` finds them among
  // the profile items by tag, so they must be asked for whatever `flags` says.
  for (const char* tag : {kTagSNSIMAddSource, kTagSNSIMAddWording, "Tag_Recommend_Custom_Tag1",
                          "Tag_Recommend_Custom_Tag2", "Tag_Recommend_Custom_Tag3"}) {
    req.add_tags(tag);
  }
  if (!req.SerializeToString(body)) return Fail(err::kSerializeReq, err::kSerializeReqText);
  return std::nullopt;
}

std::optional<int> GetFutureFriendsTask::ReadReply(const std::string& response,
                                                   std::set<uint64_t>* tinyids) {
  future_pb::RspBody& rsp = bodies_->rsp;
  rsp.Clear();
  if (auto stop = ReadSnsReply(kCmd, response, rsp)) return stop;
  for (const auto& item : rsp.future_items()) tinyids->insert(item.tiny_id());
  return std::nullopt;
}

int GetFutureFriendsTask::Answer(const T2UTask& t2u) {
  const future_pb::RspBody& rsp = bodies_->rsp;
  meta.timestamp = rsp.timestamp();
  meta.pendency_unread_cnt = rsp.pendency_unread_count();
  meta.recommend_unread_cnt = rsp.recommend_unread_count();
  meta.decide_unread_cnt = rsp.decide_unread_count();
  meta.pendency_seq = rsp.pendency_seq();
  meta.recommend_seq = rsp.recommend_seq();
  meta.decide_seq = rsp.decide_seq();
  meta.current_pendency_timestamp = rsp.current_pendency_timestamp();
  meta.current_recommend_timestamp = rsp.current_recommend_timestamp();
  meta.current_decide_timestamp = rsp.current_decide_timestamp();
  results.clear();
  for (const auto& item : rsp.future_items()) {
    FriendFutureItem f;
    const std::string& t = item.item_type();
    // The numbers match the bits of `kinds`, so "Decide_Type" gives 8. Received requests have no
    // branch of their own: they share the fallback 1 with any unknown text, unlike the pendency
    // page, where unknown gives 0.
    f.type = t == "Pendency_Type_SendOut"   ? 2
             : t == "Recommend_Type_System" ? 4
             : t == "Decide_Type"           ? 8
                                            : 1;
    auto it = t2u.result.find(item.tiny_id());
    if (it != t2u.result.end()) f.identifier = it->second;
    f.profile.identifier = f.identifier;
    // Set even when no identifier was found, so the entry can still be told apart.
    f.profile.tinyid = item.tiny_id();
    f.add_time = item.add_time();
    for (const auto& pi : item.profile_items()) ApplySnsProfileItem(pi, &f.profile);
    // A second pass over the same items, for the values that belong to the future item and not to
    // its profile. If a tag comes twice, the later value replaces the earlier one.
    for (const auto& pi : item.profile_items()) {
      const std::string& tag = pi.tag();
      if (tag == kTagSNSIMAddSource) {
        f.add_source = pi.value_bytes();
      } else if (tag == kTagSNSIMAddWording) {
        f.add_wording = pi.value_bytes();
      } else if (tag == kRecommendTypeFirst || tag == kRecommendTypeSecond ||
                 tag == kRecommendTypeThird) {
        f.recommend_tags[tag] = pi.value_bytes();
      }
    }
    results.push_back(std::move(f));
  }
  return Succeed(meta, results);
}

}  // namespace imcore
