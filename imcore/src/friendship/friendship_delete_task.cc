/*
 * Deletes entries for a list of users with one run() shared by three tasks: look up the tiny ids,
 * let the subclass build the request body, send it, and turn the reply into records. The
 * subclasses supply the command, the body and the two resume points. run() may be entered several
 * times, and the tiny-id map filled before sending is what gives the reply its identifiers back.
 */
#include "imcore/src/friendship/friendship_delete_task.h"

#include "imcore/src/callbacks.h"
#include "imcore/src/errors.h"
#include "imcore/src/friendship/friendship_manager_task.h"
#include "imcore/src/friendship/friendship_vocab.h"
#include "imcore/src/imcore_user_impl.h"
#include "proto/imcore/sns_pendency_delete.pb.h"
#include "proto/imcore/sns_recommend_delete.pb.h"

namespace imcore {

namespace pdel_pb = Morvane::Cirrel::Sns::PendencyDelete;
namespace rdel_pb = Morvane::Cirrel::Sns::RecommendDelete;  // also the decision deletion

// The two points must differ from each other and from 0, or a resumed run would repeat a step that
// is already done.
FriendDeleteListTask::FriendDeleteListTask(const std::string& identifier, const char* cmd,
                                           uint16_t convert_point, uint16_t send_point)
    : FriendshipAnswerTask(identifier),
      cmd_(cmd),
      convert_point_(convert_point),
      send_point_(send_point),
      u2t_(identifier),
      sso_(identifier) {}

FriendDeleteListTask::~FriendDeleteListTask() = default;

int FriendDeleteListTask::run() {
  if (resume_point_ == 0) {
    StartTinyIdLookup(this, &u2t_, identifiers);
    resume_point_ = convert_point_;
  }
  // Plain ifs instead of a switch, because the points are set per object and case labels must be
  // constants.
  if (resume_point_ == convert_point_) {
    if (auto stop = Await(u2t_)) return *stop;
    tinyid_map_.clear();
    std::vector<uint64_t> tinyids;
    // Tiny ids go out in the order of the lookup's result, not in the caller's, so nothing may
    // rely on positions in `identifiers`.
    for (const auto& [id, tiny] : u2t_.result) {
      if (tiny == 0) continue;  // not resolved
      tinyids.push_back(tiny);
      tinyid_map_[tiny] = id;
    }
    const uint64_t own = FriendshipOwnTinyId(identifier_);
    std::string body;
    int32_t code = 0;
    std::string text;
    // Nothing is armed yet, so a body the subclass rejects ends the task before anything is sent.
    if (!BuildRequest(own, tinyids, &body, &code, &text)) return Fail(code, text);
    sso_.Arm(cmd_, body, this);
    resume_point_ = send_point_;
  }
  if (resume_point_ != send_point_) return Finish();
  if (auto stop = Await(sso_)) return *stop;
  rdel_pb::RspBody rsp;  // the three replies share one layout
  if (auto stop = ReadSnsReply(cmd_, sso_.response(), rsp)) return *stop;
  // Cleared only once a reply has been accepted; a failed run leaves the field as it was.
  results.clear();
  for (const auto& item : rsp.results()) {
    FriendProfile p;
    // The record does not carry the tiny id, so the identifier is the caller's one link between a
    // result and a user.
    auto it = tinyid_map_.find(item.tiny_id());
    if (it != tinyid_map_.end()) p.identifier = it->second;
    p.result_code = item.result_code();
    results.push_back(std::move(p));
  }
  return SucceedWithResults(results);
}

bool FriendDeletePendencyTask::BuildRequest(uint64_t own, const std::vector<uint64_t>& tinyids,
                                            std::string* body, int32_t* code, std::string* text) {
  // The default of 0 is rejected too, so the caller must set the type before the task runs.
  if (pendency_type != 1 && pendency_type != 2) {
    *code = kInvalidParam;
    *text = "invalid pendency type";
    return false;
  }
  pdel_pb::ReqBody req;
  req.set_from_tiny_id(own);
  // Relies on the check above: whatever is not 1 would be sent as "Pendency_Type_SendOut".
  req.set_pendency_type(pendency_type == 1 ? "Pendency_Type_ComeIn" : "Pendency_Type_SendOut");
  for (uint64_t t : tinyids) req.add_tiny_ids(t);
  if (req.SerializeToString(body)) return true;
  *code = err::kSerializeReq;
  *text = err::kSerializeReqText;
  return false;
}

namespace {

// Recommendations and decisions use the same request layout, so both overrides below call this;
// what tells the service which to delete is the command each task was constructed with.
bool BuildRecommendDeleteBody(uint64_t own, const std::vector<uint64_t>& tinyids, std::string* body,
                              int32_t* code, std::string* text) {
  rdel_pb::ReqBody req;
  req.set_from_tiny_id(own);
  for (uint64_t t : tinyids) req.add_tiny_ids(t);
  if (req.SerializeToString(body)) return true;
  *code = err::kSerializeReq;
  *text = err::kSerializeReqText;
  return false;
}

}  // namespace

bool FriendDeleteRecommendTask::BuildRequest(uint64_t own, const std::vector<uint64_t>& tinyids,
                                             std::string* body, int32_t* code, std::string* text) {
  return BuildRecommendDeleteBody(own, tinyids, body, code, text);
}

bool FriendDeleteDecideTask::BuildRequest(uint64_t own, const std::vector<uint64_t>& tinyids,
                                          std::string* body, int32_t* code, std::string* text) {
  return BuildRecommendDeleteBody(own, tinyids, body, code, text);
}

}  // namespace imcore
