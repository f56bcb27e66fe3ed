#pragma once
// Friendship and profile tasks. Each runs on its user's "Task" queue; a root task answers its
// callback once, on the main thread, from copies, and deletes itself; an embedded one leaves its
// result and error to its parent. A task the core refuses (the user logged out) answers `Fail`
// 6014 "current user not login" once.
//
// Reply status: every reply ends with field 1000 status ("OK" on success), 1001 code (64-bit; the
// caller gets the low 32 bits), 1002 and 1003 texts. A refusal whose code has zero low 32 bits
// (an empty body among them) would read as success; it is reported as 6001 with the reply's
// message, or "parse rsp failed" when there is none.

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "imcore/src/callbacks.h"
#include "imcore/src/ctx.h"
#include "imcore/src/friendship/friend_profile.h"
#include "imcore/src/friendship/friendship_task_base.h"
#include "imcore/src/link/sso_task.h"
#include "imcore/src/link/tinyid_task.h"

namespace imcore {

// The code and message a refused reply gives the caller (see above).
void FriendshipRefusal(uint64_t code, const std::string& message, int32_t* out_code,
                       std::string* out_message);

// The status check of a reply: true on "OK"; otherwise logs
// "ApiCall(%s) resp fail code:%llu info:%s" with `logged` and gives the caller's code and message.
template <class Rsp>
bool FriendshipStatusOk(const char* cmd, const Rsp& rsp, const std::string& logged, int32_t* code,
                        std::string* text) {
  if (rsp.status() == "OK") return true;
  IMLOG(kLogInfo, "ApiCall(%s) resp fail code:%llu info:%s", cmd,
        static_cast<unsigned long long>(rsp.error_code()), logged.c_str());
  FriendshipRefusal(rsp.error_code(), rsp.error_message(), code, text);
  return false;
}

// The same with `error_info` as the logged text.
template <class Rsp>
bool FriendshipStatusOk(const char* cmd, const Rsp& rsp, int32_t* code, std::string* text) {
  return FriendshipStatusOk(cmd, rsp, rsp.error_info(), code, text);
}

// Readies `u2t` to look up the tiny ids of `identifiers` as a child of `parent` (with none it
// ends at once, asking nothing).
void StartTinyIdLookup(IMCoreTask* parent, U2TTask* u2t,
                       const std::vector<std::string>& identifiers);

// Sets the identifier of each profile whose tiny id `t2u` found.
void FillIdentifiers(const T2UTask& t2u, std::vector<FriendProfile>* profiles);

// Parses a reply and checks its status as `FriendshipStatusOk` does; false with the caller's
// failure set (6001 "parse rsp failed" when it does not parse).
template <class Rsp>
bool ReadFriendshipReply(const char* cmd, const std::string& body, Rsp* rsp, int32_t* code,
                         std::string* text) {
  if (!rsp->ParseFromString(body)) {
    *code = err::kParseRsp;
    *text = err::kParseRspText;
    return false;
  }
  return FriendshipStatusOk(cmd, *rsp, code, text);
}

// The logged-in user's own tiny id.
uint64_t FriendshipOwnTinyId(const std::string& identifier);

// Reads the logged-in user's own profile ("Profile.PortraitGet_PB") and saves it as the user's
// own profile. Asks for the nickname always, then the cache's profile fields, then its custom
// profile tags ("Tag_Profile_Custom_" only) in ascending order. A reply without a user item saves
// nothing and fails 6003 "no succ result"; any failure keeps the saved profile.
class FriendshipGetSelfProfileTask : public FriendshipAnswerTask<IFriendshipActionCallback> {
 public:
  static constexpr const char* kCmd = "Profile.PortraitGet_PB";
  static constexpr uint16_t kSendPoint = 1;

  explicit FriendshipGetSelfProfileTask(const std::string& identifier,
                                        IFriendshipActionCallback* cb = nullptr);
  ~FriendshipGetSelfProfileTask() override;
  int run() override;

 private:
  FriendProfile self_profile_;
  SSOTask sso_;
  uint64_t flags_ = 0;
  std::set<std::string> custom_;
  struct Bodies;
  std::unique_ptr<Bodies> bodies_;
};

// One batch of the friend list ("Sns.FriendGetAll_PB"): asks with the meta's time and sequences
// for the selected standard tags (group, remark, nick, allow type, image, signature, gender,
// birthday, location, language) and then the custom tags once each in byte order. The reply's
// time and sequences update the meta; "GetAll_Type_YES" sets its recover flag and answers no
// friends; otherwise the friends in reply order, identifiers resolved (an unresolved one stays
// empty).
class GetFriendlistV2Task : public FriendshipLookupTask<IFriendshipGetFriendV2Callback> {
 public:
  static constexpr const char* kCmd = "Sns.FriendGetAll_PB";
  static constexpr uint16_t kSendPoint = 1650;
  static constexpr uint16_t kConvertPoint = 1694;

  explicit GetFriendlistV2Task(const std::string& identifier);
  ~GetFriendlistV2Task() override;

  uint64_t flags = 0;
  std::vector<std::string> custom_tags;
  FriendMetaInfo meta;
  std::vector<FriendProfile> results;

 private:
  std::optional<int> WriteRequest(std::string* body) override;
  std::optional<int> ReadReply(const std::string& response, std::set<uint64_t>* tinyids) override;
  int Answer(const T2UTask& t2u) override;

  struct Bodies;
  std::unique_ptr<Bodies> bodies_;
};

// The result code of a user who had no tiny id and was not sent.
inline constexpr uint64_t kNoTinyIdResult = 10000;

// The status check of the friend, black-list and search replies, which hand the display text
// (field 1003) to the caller and log both texts.
template <class Rsp>
bool FriendDisplayStatusOk(const char* cmd, const Rsp& rsp, int32_t* code, std::string* text) {
  if (rsp.status() == "OK") return true;
  IMLOG(kLogInfo, "ApiCall(%s) resp fail code:%llu info:%s display:%s", cmd,
        static_cast<unsigned long long>(rsp.error_code()), rsp.error_message().c_str(),
        rsp.error_info().c_str());
  FriendshipRefusal(rsp.error_code(), rsp.error_info(), code, text);
  return false;
}

// Parses a friend, black-list or search reply and checks its status as above; false with the
// caller's failure set (6001 "parse rsp failed" when it does not parse).
template <class Rsp>
bool ReadFriendDisplayReply(const char* cmd, const std::string& body, Rsp* rsp, int32_t* code,
                            std::string* text) {
  if (!rsp->ParseFromString(body)) {
    *code = err::kParseRsp;
    *text = err::kParseRspText;
    return false;
  }
  return FriendDisplayStatusOk(cmd, *rsp, code, text);
}

}  // namespace imcore
