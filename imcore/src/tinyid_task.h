#pragma once
// Identifier ↔ tiny id conversion as child tasks of a task chain: cache first, then one SSO
// request for the rest through the embedded SSO task. The parent fills the input set, drives
// the task and reads error and result map. Each remote conversion writes one report event
// (13, resp. 14) with its result code.
//
// Threads: the owning user's "Task" queue.

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "imcore/src/ctx.h"
#include "imcore/src/sso_task.h"

namespace imcore {

class U2TTask : public IMCoreTask {
 public:
  static constexpr uint16_t kWaitPoint = 139;
  explicit U2TTask(const std::string& identifier);
  ~U2TTask() override;
  int run() override;

  std::set<std::string> identifiers;       // input
  std::map<std::string, uint64_t> result;  // output

 private:
  struct Bodies;
  std::unique_ptr<Bodies> bodies_;
  SSOTask sso_;
  SdkReportItem item_;
};

class T2UTask : public IMCoreTask {
 public:
  static constexpr uint16_t kWaitPoint = 57;
  explicit T2UTask(const std::string& identifier);
  ~T2UTask() override;
  int run() override;

  std::set<uint64_t> tinyids;              // input
  std::map<uint64_t, std::string> result;  // output

 private:
  struct Bodies;
  std::unique_ptr<Bodies> bodies_;
  SSOTask sso_;
  SdkReportItem item_;
};

}  // namespace imcore
