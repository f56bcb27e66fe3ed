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

#include "imcore/src/group_info.h"
#include "imcore/src/sso_task.h"
#include "imcore/src/tinyid_task.h"

namespace imcore {

class ICreateGroupCallback;
class IGroupListCallback;

class CreateGroupTask : public IMCoreTask {
 public:
  static constexpr const char* kCmd = "group_open_svc.create_group";
  static constexpr uint16_t kConvertPoint = 1;
  static constexpr uint16_t kSendPoint = 2;
  // A taken group id; a key in the reply still starts long polling.
  static constexpr int32_t kGroupIdInUse = 10025;

  CreateGroupTask(const std::string& identifier, CreateGroupInfo info, ICreateGroupCallback* cb);
  ~CreateGroupTask() override;
  int run() override;

 protected:
  void OnRefused() override;

 private:
  int Fail(int32_t code, const std::string& text);
  void Answer(int32_t code, const std::string& text, const std::string& group_id);
  uint64_t OwnTinyId() const;

  CreateGroupInfo info_;
  ICreateGroupCallback* cb_;
  U2TTask u2t_;
  SSOTask sso_;
  struct Bodies;
  std::unique_ptr<Bodies> bodies_;
};

// The joined groups in one reply. Also keeps local state in step with the list: groups that come
// with a long-polling key start it, and group conversations of groups no longer joined are
// deleted with their messages. Embedded in a parent (no callback), the parent reads `groups`
// and the error once it is done. A reply without its sub-body fails 6001 and deletes nothing.
class GetGroupListTask : public IMCoreTask {
 public:
  static constexpr const char* kCmd = "group_open_tcp_svc.get_group_list";
  static constexpr uint16_t kSendPoint = 1;

  explicit GetGroupListTask(const std::string& identifier, bool seq_only = true,
                            IGroupListCallback* cb = nullptr);
  ~GetGroupListTask() override;
  int run() override;

  bool seq_only = true;
  std::vector<GroupBaseInfo> groups;

 protected:
  void OnRefused() override;

 private:
  int Fail(int32_t code, const std::string& text);
  void Answer(int32_t code, const std::string& text);

  IGroupListCallback* cb_;
  SSOTask sso_;
  struct Bodies;
  std::unique_ptr<Bodies> bodies_;
};

}  // namespace imcore
