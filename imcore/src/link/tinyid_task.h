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
#include "imcore/src/link/sso_task.h"

namespace google::protobuf {
class MessageLite;
}

namespace imcore {

// What both conversions share: the embedded SSO send of the request and one report event per
// remote conversion with its outcome.
class IdConvertTask : public IMCoreTask {
 protected:
  IdConvertTask(const std::string& identifier, int32_t event_id);

  // Arms the SSO child with `req` for `cmd`. False, with the error stored and reported, when
  // the request cannot be serialised.
  bool StartSend(const char* cmd, const google::protobuf::MessageLite& req);
  // Drives the SSO child. Answers 0 = still waiting, 1 = answer parsed into `rsp`, -1 = failed
  // (the error stored and reported).
  int AwaitAnswer(google::protobuf::MessageLite* rsp);
  void Report(int32_t code, const std::string& text);

 private:
  SSOTask sso_;
  SdkReportItem item_;
};

class U2TTask : public IdConvertTask {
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
};

class T2UTask : public IdConvertTask {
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
};

}  // namespace imcore
