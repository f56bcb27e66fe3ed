/*
 * Changes and reads the black list through resumable tasks: run() is entered again after a wait
 * and goes on from resume_point_, so whatever must outlive a wait sits in members. The add and
 * removal tasks share one path, which turns identifiers into tiny ids, sends them, and maps the
 * tiny ids in the reply back to identifiers. Reading uses an outer task that runs one embedded
 * page task again and again; the page task advances its own start index and gathers the users,
 * while the outer one limits the number of pages and gives the answer.
 */
#include "imcore/src/friendship/friendship_blacklist_task.h"

#include <set>

#include "imcore/src/callbacks.h"
#include "imcore/src/errors.h"
#include "imcore/src/friendship/friendship_manager_task.h"
#include "imcore/src/imcore_user_impl.h"
#include "imcore/src/messages/msg_settings.h"
#include "proto/imcore/sns_black_list_add.pb.h"
#include "proto/imcore/sns_black_list_get.pb.h"

namespace imcore {

namespace black_add_pb = Morvane::Cirrel::Sns::BlackListAdd;  // also the removal
namespace black_get_pb = Morvane::Cirrel::Sns::BlackListGet;

// `cmd` is kept as a pointer, so it must outlive the task; the subclasses pass their static kCmd.
FriendUserListTask::FriendUserListTask(const std::string& identifier, const char* cmd)
    : FriendshipAnswerTask(identifier), cmd_(cmd), u2t_(identifier), sso_(identifier) {}

FriendUserListTask::~FriendUserListTask() = default;

std::string FriendUserListTask::IdentifierOf(uint64_t tinyid) const {
  auto it = tinyid_map_.find(tinyid);
  return it == tinyid_map_.end() ? std::string() : it->second;
}

int FriendUserListTask::run() {
  switch (resume_point_) {
    case 0:
      StartTinyIdLookup(this, &u2t_, identifiers);
      // Set before the wait, so that a resumed run goes to the conversion's outcome instead of
      // starting the lookup again.
      resume_point_ = kConvertPoint;
      [[fallthrough]];
    case kConvertPoint: {
      if (auto stop = Await(u2t_)) return *stop;
      results.clear();
      tinyid_map_.clear();
      std::vector<std::pair<size_t, uint64_t>> sent;
      for (size_t i = 0; i < identifiers.size(); ++i) {
        const std::string& id = identifiers[i];
        auto it = u2t_.result.find(id);
        // A missing entry and a zero tiny id both count as not resolved.
        if (it == u2t_.result.end() || it->second == 0) {
          if (!answer_unsent_) continue;
          FriendProfile p;
          p.identifier = id;
          p.result_code = kNoTinyIdResult;
          results.push_back(std::move(p));
          continue;
        }
        tinyid_map_[it->second] = id;
        // The index points into `identifiers`, not into `sent`. With "a", "b", "c" and "b" not
        // resolved, `sent` holds indexes 0 and 2, so a subclass with data parallel to
        // `identifiers` can still find the right element.
        sent.emplace_back(i, it->second);
      }
      // The records gathered above for unresolved users are not passed along with this failure.
      if (sent.empty()) return Fail(err::kUserNotExist, "user does not exit");
      const uint64_t own = FriendshipOwnTinyId(identifier_);
      std::string body;
      if (!BuildRequest(own, sent, &body)) return Fail(err::kSerializeReq, err::kSerializeReqText);
      sso_.Arm(cmd_, body, this);
      resume_point_ = kSendPoint;
      [[fallthrough]];
    }
    case kSendPoint: {
      if (auto stop = Await(sso_)) return *stop;
      int32_t code = 0;
      std::string text;
      // ReadReply appends to `results`, which may already hold the unresolved users from the
      // convert step, so an override must not clear it.
      if (!ReadReply(sso_.response(), &code, &text)) return Fail(code, text);
      return SucceedWithResults(results);
    }
  }
  return Finish();
}

// The indexes in `sent` are not needed here: adding and removing carry nothing per user but the
// tiny id, and differ only in the command.
bool BlacklistChangeTask::BuildRequest(uint64_t own,
                                       const std::vector<std::pair<size_t, uint64_t>>& sent,
                                       std::string* body) {
  black_add_pb::ReqBody req;
  req.set_from_tiny_id(own);
  for (const auto& s : sent) req.add_tiny_ids(s.second);
  return req.SerializeToString(body);
}

bool BlacklistChangeTask::ReadReply(const std::string& body, int32_t* code, std::string* text) {
  black_add_pb::RspBody rsp;
  if (!ReadFriendDisplayReply(cmd(), body, &rsp, code, text)) return false;
  for (const auto& item : rsp.results()) {
    FriendProfile p;
    p.tinyid = item.tiny_id();
    p.result_code = item.result_code();
    // A tiny id that was not in the request gets an empty identifier; its record is still
    // reported.
    p.identifier = IdentifierOf(item.tiny_id());
    results.push_back(std::move(p));
  }
  return true;
}

GetBlacklistReqTask::GetBlacklistReqTask(const std::string& identifier)
    : IMCoreTask(identifier), t2u_(identifier), sso_(identifier) {}

GetBlacklistReqTask::~GetBlacklistReqTask() = default;

int GetBlacklistReqTask::run() {
  switch (resume_point_) {
    case 0: {
      // The same lookup object serves page after page, and `results` is appended to, so leftovers
      // from the previous page would be listed twice.
      ClearIdentifierLookup(&t2u_);
      black_get_pb::ReqBody req;
      req.set_from_tiny_id(FriendshipOwnTinyId(identifier_));
      req.set_start_index(start_index);
      req.set_page_size(kPageSize);
      std::string body;
      if (!req.SerializeToString(&body))
        return FinishWithError(err::kSerializeReq, err::kSerializeReqText);
      sso_.Arm(kCmd, body, this);
      resume_point_ = kSendPoint;
      [[fallthrough]];
    }
    case kSendPoint: {
      // Zero means the child is still at work and a negative value that it failed, with the error
      // then taken from this task's own fields.
      const int r = AwaitChild(sso_);
      if (r == 0) return kRunSuspended;
      if (r < 0) return FinishWithError(error_code_, error_message_);
      black_get_pb::RspBody rsp;
      if (!rsp.ParseFromString(sso_.response()))
        return FinishWithError(err::kParseRsp, err::kParseRspText);
      int32_t code = 0;
      std::string text;
      if (!FriendDisplayStatusOk(kCmd, rsp, &code, &text)) return FinishWithError(code, text);
      const uint64_t next = rsp.next_start_index();
      // With start index 1000, a next index of 1000 or 500 is refused, and so is 2000 if the page
      // has no items; 2000 with items goes on. Zero is exempt, so an empty last page is fine.
      if (next != 0 && (next <= start_index || rsp.items_size() == 0)) {
        // The same page again, or paging on over nothing, would never end the read.
        IMLOG(kLogInfo, "ApiCall(%s) next index %llu does not advance", kCmd,
              static_cast<unsigned long long>(next));
        return FinishWithError(err::kParseRsp, err::kParseRspText);
      }
      // The parsed reply is local and gone after the next wait, so the index, the end mark and the
      // tiny ids are moved into members first.
      start_index = next;
      if (next == 0) finished = true;
      for (const auto& item : rsp.items()) t2u_.tinyids.insert(item.tiny_id());
      t2u_.set_parent(this);
      resume_point_ = kConvertPoint;
      [[fallthrough]];
    }
    case kConvertPoint: {
      const int r = AwaitChild(t2u_);
      if (r == 0) return kRunSuspended;
      if (r < 0) return FinishWithError(error_code_, error_message_);
      // Records are made from the conversion's result, not from the reply, so a user it gives no
      // identifier for is left out. Only the identifier is filled in.
      for (const auto& [tiny, id] : t2u_.result) {
        FriendProfile p;
        p.identifier = id;
        results.push_back(std::move(p));
      }
      return Finish();
    }
  }
  return Finish();
}

GetBlacklistTask::GetBlacklistTask(const std::string& identifier)
    : FriendshipAnswerTask(identifier), page_(identifier) {}

GetBlacklistTask::~GetBlacklistTask() = default;

int GetBlacklistTask::run() {
  if (resume_point_ == 0) {
    // Start index and results build up across pages, so a fresh read has to clear them here;
    // between pages they must be left alone.
    page_.start_index = 0;
    page_.finished = false;
    page_.results.clear();
    page_.Reset();
    page_.set_parent(this);
    pages_ = 1;
    max_pages_ = MsgSettings::Get().black_list_max_pages;
    resume_point_ = kPagePoint;
  }
  while (true) {
    // A resumed run enters the loop here and picks up the page in progress, without counting it
    // again.
    if (auto stop = Await(page_)) return *stop;
    if (page_.finished) break;
    // Checked after `finished`, so with a limit of 3 a list that ends on the third page succeeds,
    // while one that does not fails without a fourth request. The users read until then are not
    // answered.
    if (pages_ >= max_pages_) {
      // A service that keeps paging would otherwise hold the task queue for good.
      IMLOG(kLogInfo, "ApiCall(%s) black list not ended after %lld pages",
            GetBlacklistReqTask::kCmd, static_cast<long long>(pages_));
      return Fail(err::kParseRsp, err::kParseRspText);
    }
    ++pages_;
    page_.Reset();
  }
  return SucceedWithResults(page_.results);
}

}  // namespace imcore
