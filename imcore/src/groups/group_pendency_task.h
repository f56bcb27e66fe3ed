#pragma once
// The user's pending group requests (requests to join and invitations): one page of them with
// its paging and unread counters ("group_open_svc.get_pendency", requesters and addressees
// converted to identifiers), and the report of a read time ("group_open_svc.report_pendency").
// Both run on the user's "Task" queue (checked in debug builds) and answer once on the main
// thread; a null callback drops the outcome; a task the core refuses (the user logged out)
// answers `Fail` 6014.
//
// Reply handling: a body that does not parse fails with 6001 "parse rsp failed"; a non-zero
// `result.code` fails with the server's code and text as they are (no error translation); a
// failed child (transport, conversion) passes its code and text on.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "imcore/src/groups/group_info.h"
#include "imcore/src/link/sso_task.h"
#include "imcore/src/link/tinyid_task.h"
#include "imcore/src/tasks/answer_task.h"
#include "platform/ThreadChecker.h"

namespace imcore {

class IGroupGetPendencyCallback;
class IGroupNotifyCallback;

class GetGroupPendencyTask : public AnswerTask<IGroupGetPendencyCallback> {
 public:
  static constexpr const char* kCmd = "group_open_svc.get_pendency";
  static constexpr uint16_t kSendPoint = 1;
  static constexpr uint16_t kConvertPoint = 2;

  GetGroupPendencyTask(const std::string& identifier, GroupPendencyOption option,
                       IGroupGetPendencyCallback* cb);
  ~GetGroupPendencyTask() override;
  int run() override;

  // Filled once the page is done (for a parent or a test).
  GroupPendencyMeta meta;
  std::vector<GroupPendencyItem> items;

 private:
  platform::ThreadChecker checker_;  // the "Task" queue: bound by the first run
  GroupPendencyOption option_;
  SSOTask sso_;
  T2UTask t2u_;
  struct Bodies;
  std::unique_ptr<Bodies> bodies_;
};

class GroupPendencyReportTask : public AnswerTask<IGroupNotifyCallback> {
 public:
  static constexpr const char* kCmd = "group_open_svc.report_pendency";
  static constexpr uint16_t kSendPoint = 1;

  GroupPendencyReportTask(const std::string& identifier, uint64_t read_time,
                          IGroupNotifyCallback* cb);
  ~GroupPendencyReportTask() override;
  int run() override;

 private:
  platform::ThreadChecker checker_;  // the "Task" queue: bound by the first run
  uint64_t read_time_;
  SSOTask sso_;
};

}  // namespace imcore
