/*
 * Declares one small abstract class per kind of result: Done takes what the operation produced and
 * Fail takes a code with a text. The classes share no base, so a callback for one kind cannot be
 * passed where another is expected, and the V2 forms are separate types rather than extensions of
 * the older ones. Both calls are pure virtual except in the two friendship action classes, which
 * have empty defaults and also store results.
 */
#pragma once
// The result interfaces of the core's asynchronous message, group and friendship operations.
// Each is answered at most once, by `Done` or `Fail`; the implementations (the SDK's adapters)
// delete themselves after that call. The core never deletes one itself and keeps no pointer to
// it afterwards. Records are passed by const reference, valid only during the call.

#include <cstdint>
#include <string>
#include <vector>

#include "imcore/src/friendship/friend_profile.h"
#include "imcore/src/groups/group_info.h"
#include "imcore/src/user_parts.h"

namespace imcore {

// ---- messages and conversations ----

class ISendMsg {
 public:
  // Virtual, here and in the classes below, so that deleting through the interface pointer also
  // runs the implementation's destructor.
  virtual ~ISendMsg() = default;
  virtual void Done() = 0;
  virtual void Fail(int32_t code, const std::string& text) = 0;
};

class IGetMsgs {
 public:
  virtual ~IGetMsgs() = default;
  // An implementation that needs the messages later has to copy the vector before it returns;
  // keeping the reference would leave it dangling.
  virtual void Done(const std::vector<MsgPtr>& msgs) = 0;
  virtual void Fail(int32_t code, const std::string& text) = 0;
};

class IDeleteLocalMsg {
 public:
  virtual ~IDeleteLocalMsg() = default;
  virtual void Done() = 0;
  virtual void Fail(int32_t code, const std::string& text) = 0;
};

class ISetReadMsg {
 public:
  virtual ~ISetReadMsg() = default;
  virtual void Done() = 0;
  virtual void Fail(int32_t code, const std::string& text) = 0;
};

// ---- groups ----

class IGroupNotifyCallback {
 public:
  virtual ~IGroupNotifyCallback() = default;
  virtual void Done() = 0;
  virtual void Fail(int32_t code, const std::string& text) = 0;
};

class ICreateGroupCallback {
 public:
  virtual ~ICreateGroupCallback() = default;
  virtual void Done(const std::string& group_id) = 0;
  virtual void Fail(int32_t code, const std::string& text) = 0;
};

class IGroupListCallback {
 public:
  virtual ~IGroupListCallback() = default;
  virtual void Done(const std::vector<GroupBaseInfo>& groups) = 0;
  virtual void Fail(int32_t code, const std::string& text) = 0;
};

class IGroupInfoListCallback {
 public:
  virtual ~IGroupInfoListCallback() = default;
  virtual void Done(const std::vector<GroupDetailInfo>& groups) = 0;
  virtual void Fail(int32_t code, const std::string& text) = 0;
};

class IGroupInfoListCallbackV2 {
 public:
  virtual ~IGroupInfoListCallbackV2() = default;
  // The total travels apart from the vector and nothing here ties it to groups.size(), so an
  // implementation should not derive one from the other.
  virtual void Done(uint64_t total, const std::vector<GroupDetailInfo>& groups) = 0;
  virtual void Fail(int32_t code, const std::string& text) = 0;
};

class IGroupMemberCallback {
 public:
  virtual ~IGroupMemberCallback() = default;
  virtual void Done(const std::vector<MemberInfo>& members) = 0;
  virtual void Fail(int32_t code, const std::string& text) = 0;
};

class IGroupMemberCallbackV2 {
 public:
  virtual ~IGroupMemberCallbackV2() = default;
  // next_seq comes with the members in the same call, so an implementation that needs both must
  // save it before deleting itself.
  virtual void Done(uint64_t next_seq, const std::vector<MemberInfo>& members) = 0;
  virtual void Fail(int32_t code, const std::string& text) = 0;
};

class IGroupMemberResultCallback {
 public:
  virtual ~IGroupMemberResultCallback() = default;
  virtual void Done(const std::vector<GroupMemberResult>& results) = 0;
  virtual void Fail(int32_t code, const std::string& text) = 0;
};

class IGroupGetPendencyCallback {
 public:
  virtual ~IGroupGetPendencyCallback() = default;
  virtual void Done(const GroupPendencyMeta& meta, const std::vector<GroupPendencyItem>& items) = 0;
  virtual void Fail(int32_t code, const std::string& text) = 0;
};

// ---- friendship ----

class IFriendshipCallback {
 public:
  virtual ~IFriendshipCallback() = default;
  virtual void Done() = 0;
  virtual void Fail(int32_t code, const std::string& text) = 0;
};

// Carries the per-user results some tasks collect before answering (owned here).
class IFriendshipActionCallback {
 public:
  virtual ~IFriendshipActionCallback() = default;
  // The empty body lets a subclass leave this out, but it also means a wrong signature compiles
  // and the result is silently lost. Mark overrides with `override` to have the compiler check
  // them.
  virtual void Done(const std::vector<FriendProfile>& results) {}
  virtual void Fail(int32_t code, const std::string& text) {}
  // Has the same name as the parameter of Done, which hides it inside a body that keeps that
  // parameter name; use this->results there. If this vector itself is passed to Done, the argument
  // refers into the callback object and ends when the object deletes itself, so read it before
  // that.
  std::vector<FriendProfile> results;
};

class IFriendshipActionCallbackV2 {
 public:
  virtual ~IFriendshipActionCallbackV2() = default;
  // Takes a total as well, so it does not override or match the Done of IFriendshipActionCallback.
  // The empty default hides a mismatched override here too, for example one that takes a 32-bit
  // total.
  virtual void Done(uint64_t total, const std::vector<FriendProfile>& results) {}
  virtual void Fail(int32_t code, const std::string& text) {}
  // Belongs to the callback object and is destroyed with it, so anything needed after the answer
  // must be copied or moved out first.
  std::vector<FriendProfile> results;
};

class IFriendshipGetFriendV2Callback {
 public:
  virtual ~IFriendshipGetFriendV2Callback() = default;
  virtual void Done(const FriendMetaInfo& meta, const std::vector<FriendProfile>& friends) = 0;
  virtual void Fail(int32_t code, const std::string& text) = 0;
};

class IFriendGroupCallback {
 public:
  virtual ~IFriendGroupCallback() = default;
  virtual void Done(const std::vector<FriendGroup>& groups) = 0;
  virtual void Fail(int32_t code, const std::string& text) = 0;
};

class IFriendshipPendencyCallback {
 public:
  virtual ~IFriendshipPendencyCallback() = default;
  // Both arguments are references with the same short life, so the meta record has to be copied
  // along with the items if it is needed later.
  virtual void Done(const FriendPendencyMeta& meta,
                    const std::vector<FriendPendencyItem>& items) = 0;
  virtual void Fail(int32_t code, const std::string& text) = 0;
};

class IFriendshipGetFutureCallback {
 public:
  virtual ~IFriendshipGetFutureCallback() = default;
  virtual void Done(const FriendFutureMeta& meta, const std::vector<FriendFutureItem>& items) = 0;
  virtual void Fail(int32_t code, const std::string& text) = 0;
};

}  // namespace imcore
