#pragma once
// The group operations that run as tasks on the user's "Task" queue: creation converts the
// members' identifiers to tiny ids, then sends "group_open_svc.create_group". Results reach the
// callback on the main thread; a null callback drops them; a task the core refuses (the user
// logged out) answers `Fail` 6014 once.
//
// Reply handling of a task: a body that does not parse fails with 6001 "parse rsp failed"; a
// non-zero `result.code` fails with the server's code and text (no error translation); a
// failed child (conversion, transport) passes its code and text on.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "imcore/src/groups/group_info.h"
#include "imcore/src/link/sso_task.h"
#include "imcore/src/link/tinyid_task.h"
#include "imcore/src/tasks/answer_task.h"

namespace imcore {

class ICreateGroupCallback;
class IGroupListCallback;
class IGroupMemberCallback;
class IGroupInfoListCallback;
class IGroupInfoListCallbackV2;

class CreateGroupTask : public AnswerTask<ICreateGroupCallback> {
 public:
  static constexpr const char* kCmd = "group_open_svc.create_group";
  static constexpr uint16_t kConvertPoint = 1;
  static constexpr uint16_t kSendPoint = 2;
  // A taken group id; a key in the reply still starts long polling.
  static constexpr int32_t kGroupIdInUse = 10025;

  CreateGroupTask(const std::string& identifier, CreateGroupInfo info, ICreateGroupCallback* cb);
  ~CreateGroupTask() override;
  int run() override;

 private:
  uint64_t OwnTinyId() const;

  CreateGroupInfo info_;
  U2TTask u2t_;
  SSOTask sso_;
  struct Bodies;
  std::unique_ptr<Bodies> bodies_;
};

// The joined groups in one reply. Also keeps local state in step with the list: groups that come
// with a long-polling key start it, and group conversations of groups no longer joined are
// deleted with their messages. Embedded in a parent (no callback), the parent reads `groups`
// and the error once it is done. A reply without its sub-body fails 6001 and deletes nothing.
class GetGroupListTask : public AnswerTask<IGroupListCallback> {
 public:
  static constexpr const char* kCmd = "group_open_tcp_svc.get_group_list";
  static constexpr uint16_t kSendPoint = 1;

  explicit GetGroupListTask(const std::string& identifier, bool seq_only = true,
                            IGroupListCallback* cb = nullptr);
  ~GetGroupListTask() override;
  int run() override;

  bool seq_only = true;
  std::vector<GroupBaseInfo> groups;

 private:
  SSOTask sso_;
  struct Bodies;
  std::unique_ptr<Bodies> bodies_;
};

// The user's own membership of a group (sub-command 0x8), one record with the read sequence.
// With `use_settings` the filter comes from the joined-group cache's member settings (bits 0x1,
// 0x2, 0x8, 0x10, 0x20 and the custom tags); without, it is the fixed join time, message flag,
// role and name card. Every failure, the server's refusal (translated) included, reaches the
// callback once on the main thread and stays in the task for a parent.
class GroupGetSelfInfoTask : public AnswerTask<IGroupMemberCallback> {
 public:
  static constexpr uint16_t kSendPoint = 1;

  GroupGetSelfInfoTask(const std::string& identifier, std::string group_id,
                       IGroupMemberCallback* cb);
  ~GroupGetSelfInfoTask() override;
  int run() override;

  bool use_settings = true;
  std::vector<MemberInfo> results;

 private:
  std::string group_id_;
  SSOTask sso_;
};

// Chosen members of a group (sub-command 0x10): identifiers to tiny ids (each once, in
// identifier order), the request with the cache's member settings (bits 0x1, 0x8, 0x10, 0x20
// and the tags), then the reply's tiny ids back to identifiers; a member without one is left
// out ("Empty user!"). Failures as `GroupGetSelfInfoTask`.
class GroupGetMemberInfoTask : public AnswerTask<IGroupMemberCallback> {
 public:
  static constexpr uint16_t kConvertPoint = 1;
  static constexpr uint16_t kSendPoint = 2;
  static constexpr uint16_t kBackPoint = 3;

  GroupGetMemberInfoTask(const std::string& identifier, std::string group_id,
                         std::vector<std::string> members, IGroupMemberCallback* cb);
  ~GroupGetMemberInfoTask() override;
  int run() override;

  std::vector<MemberInfo> results;

 private:
  std::string group_id_;
  std::vector<std::string> members_;
  SSOTask sso_;
  U2TTask u2t_;
  T2UTask t2u_;
  struct Bodies;
  std::unique_ptr<Bodies> bodies_;
};

// The information of a list of groups (sub-command 0x1) with the fields of the joined-group
// cache's group settings, owners converted to identifiers. For a list of several groups an item
// with its own error is left out; for one group it fails the task with the item's code and
// text. No record left: 6003 "no succ result". An owner the conversion does not know stays
// empty ("Empty owner!"); a failed conversion fails the task. With `collect_results` the
// records are also appended to `result_list` (owned by the creator).
class GroupGetGroupInfoTask : public AnswerTask<IGroupInfoListCallback> {
 public:
  static constexpr uint16_t kSendPoint = 1;
  static constexpr uint16_t kOwnerPoint = 2;

  GroupGetGroupInfoTask(const std::string& identifier, std::vector<std::string> group_ids,
                        IGroupInfoListCallback* cb = nullptr);
  ~GroupGetGroupInfoTask() override;
  int run() override;

  bool collect_results = false;
  std::vector<GroupDetailInfo>* result_list = nullptr;
  std::vector<GroupDetailInfo> results;

 private:
  std::vector<std::string> group_ids_;
  SSOTask sso_;
  T2UTask t2u_;
};

// One page of the public groups whose names contain `search_text` (sub-command 2 of
// "group_open_svc.get_group_public_info"): owners and last senders converted, `Done` with the
// reply's total. A hit with its own error fails the search; the server's refusal is passed on
// untranslated.
class SearchGroupByNameContentTask : public AnswerTask<IGroupInfoListCallbackV2> {
 public:
  static constexpr uint16_t kSendPoint = 1;
  static constexpr uint16_t kConvertPoint = 2;

  explicit SearchGroupByNameContentTask(const std::string& identifier);
  ~SearchGroupByNameContentTask() override;
  int run() override;
  void set_callback(IGroupInfoListCallbackV2* callback) { cb = callback; }

  std::string search_text;
  uint64_t flags = 0;
  std::vector<std::string> custom_keys;
  int32_t page_index = 0;
  int32_t page_size = 0;

 protected:
  void OnRefused() override;

 private:
  SSOTask sso_;
  T2UTask t2u_;
  struct Bodies;
  std::unique_ptr<Bodies> bodies_;
};

}  // namespace imcore
