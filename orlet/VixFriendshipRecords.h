#pragma once
// The SDK's friendship records handed to the client: profiles, add-friend requests, answers to
// friend requests, friend requests of the cache, per-user results and checks, friend groups,
// friend requests (pendencies), future friends and the paging states of three fetches. Plain
// values; a fresh record has empty texts and zeros (the future-friends paging state excepted:
// direction 1, 10 items); optional members are unset until filled. Records that derive from
// `VixCodingModel` archive every field under its own name; five records describe themselves
// in a fixed text where an empty text prints as "(null)".

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "orlet/VixCodingModel.h"

namespace imcore {
class FriendProfile;
}

namespace orlet {

// The numbers the records carry for the service's texts.
enum class VixAllowType : int64_t { AllowAny = 0, NeedConfirm = 1, DenyAny = 2 };
enum class VixGender : int64_t { Unknown = 0, Male = 1, Female = 2 };
enum class VixResponseAction : int64_t { Agree = 0, AgreeAndAdd = 1, Reject = 2 };
enum class VixCheckType : int64_t { Single = 1, Both = 2 };
enum class VixCheckResultType : int64_t { NoRelation = 0, AWithB = 1, BWithA = 2, BothWay = 3 };
enum class VixPendencyType : int64_t { ComeIn = 1, SendOut = 2, Both = 3 };
enum class VixFutureDirection : int64_t { Up = 1, Down = 2 };
enum class VixFutureItemType : int64_t {
  PendencyComeIn = 1,
  PendencySendOut = 2,
  Recommend = 4,
  Decide = 8
};

struct VixUserProfile : VixCodingModel {
  std::string identifier;
  std::string nickname;
  std::string remark;
  int64_t allowType = 0;
  std::string faceURL;
  std::string selfSignature;  // bytes
  int64_t gender = 0;
  uint32_t birthday = 0;
  std::string location;  // bytes
  uint32_t language = 0;
  std::vector<std::string> friendGroups;
  std::map<std::string, std::string> customInfo;  // whole tag name → bytes

  // Fills every field from the core's record; answers 0. Texts are cut at a zero byte, the
  // signature and location keep all bytes; an unknown allow-type text reads 0; a custom key
  // that is not valid UTF-8 is left out (logged).
  int initWithIMCore(const imcore::FriendProfile& profile);
  std::string description() const;

 protected:
  void describeFields(VixArchiveFields& fields) override;
};

// One entry of an add-friend call (`addSource` is held and described, never sent).
struct VixAddFriendRequest : VixCodingModel {
  std::string identifier;
  std::string remark;
  std::string addWording;
  std::string addSource;
  std::string friendGroup;
  std::string description() const;

 protected:
  void describeFields(VixArchiveFields& fields) override;
};

// The answer to one received friend request.
struct VixFriendResponse {
  int64_t responseType = 0;  // VixResponseAction
  std::string identifier;
  std::string remark;
  std::string description() const;
};

// Paging state of the friend-list fetch.
struct VixFriendMetaInfo : VixCodingModel {
  uint64_t timestamp = 0;
  uint64_t infoSeq = 0;
  uint64_t nextSeq = 0;
  bool recover = false;
  std::string description() const;

 protected:
  void describeFields(VixArchiveFields& fields) override;
};

// Input of a friend check: absent users fail the check.
struct VixFriendCheckInfo {
  std::optional<std::vector<std::string>> users;
  int64_t checkType = 0;  // VixCheckType
};

// A friend request the friend cache reports.
struct VixSNSChangeInfo {
  std::string identifier;
  std::string nickname;
  std::string wording;
  std::string source;
};

struct VixFriendResult {
  std::string identifier;
  int64_t status = 0;
};

struct VixCheckFriendResult {
  std::string identifier;
  int64_t status = 0;
  int64_t resultType = 0;  // 0 none, 1 A with B, 2 B with A, 3 both ways
};

struct VixFriendGroup : VixCodingModel {
  std::string name;
  uint64_t userCnt = 0;
  std::vector<std::string> friends;

 protected:
  void describeFields(VixArchiveFields& fields) override;
};

// A friend group with its members' profiles, one per member in member order (the profiles
// are not archived).
struct VixFriendGroupWithProfiles : VixFriendGroup {
  std::vector<VixUserProfile> profiles;
};

struct VixFriendPendencyMeta : VixCodingModel {
  uint64_t seq = 0;
  uint64_t timestamp = 0;
  uint64_t numPerPage = 0;
  uint64_t unReadCnt = 0;

 protected:
  void describeFields(VixArchiveFields& fields) override;
};

struct VixFriendPendencyItem : VixCodingModel {
  std::string identifier;
  std::string addSource;
  std::string addWording;
  std::string nickname;
  uint64_t addTime = 0;
  int64_t type = 0;  // VixPendencyType

 protected:
  void describeFields(VixArchiveFields& fields) override;
};

struct VixFriendFutureMeta : VixCodingModel {
  int64_t directionType = 1;
  uint64_t reqNum = 10;
  uint64_t timestamp = 0;
  uint64_t pendencySeq = 0;
  uint64_t recommendSeq = 0;
  uint64_t decideSeq = 0;
  uint64_t pendencyUnReadCnt = 0;
  uint64_t recommendUnReadCnt = 0;
  uint64_t decideUnReadCnt = 0;
  uint64_t currentPendencyTimestamp = 0;
  uint64_t currentRecommendTimestamp = 0;
  uint64_t currentDecideTimestamp = 0;

 protected:
  void describeFields(VixArchiveFields& fields) override;
};

struct VixFriendFutureItem : VixCodingModel {
  int64_t type = 0;  // VixFutureItemType
  std::string identifier;
  VixUserProfile profile;
  uint64_t addTime = 0;
  std::optional<std::string> addSource;
  std::optional<std::string> addWording;
  std::optional<std::map<std::string, std::string>> recommendTags;
  std::string description() const;

 protected:
  void describeFields(VixArchiveFields& fields) override;
};

}  // namespace orlet
