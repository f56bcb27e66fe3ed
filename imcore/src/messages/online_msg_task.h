#pragma once
// Pushes that carry a change rather than a conversation message, applied at once:
//   `OnlineMsgTask`     0x5c (the user's own read reports made on another device), 0x5d (a
//                       peer's read receipts) and the group changes 0x14 and 0x38;
//   `StatusNotifyTask`  0x33, a user's status.
// Each resolves the tiny ids the push names first; a failed resolution ends the task with its
// error and nothing is applied.
//
// `OnlineMsgTask` starts one `MsgLocalReportTask` per reported conversation and one
// `ReceiptLocalReportTask` per receipt, waits for all of them, and tells the listener the
// conversations and receipts whose child ended without error (on the main thread). A group
// change goes to the member-update callback (not for type 6), then to the joined-group cache on
// the task's queue, then to the tips-event callback (both callbacks on the main thread).
// `StatusNotifyTask` calls the listener's status operation directly on the "Task" queue.
//
// A child waits for the message manager's answer; an answer the manager can no longer give
// (its IO queue refuses the job, or drops it unrun when it stops at logout) comes as 6014
// "current user not login", so the child and its parent always end.
//
// Threads: bodies on the owning user's "Task" queue; the manager's answers on any thread only
// record the result and queue the resumption.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "imcore/src/link/tinyid_task.h"
#include "imcore/src/tasks/task.h"
#include "imcore/src/user_parts.h"

namespace imcore {

// A child that asks the message manager once and waits for its answer.
class ManagerAnswerTask : public IMCoreTask {
 public:
  explicit ManagerAnswerTask(const std::string& identifier) : IMCoreTask(identifier) {}
  ~ManagerAnswerTask() override;
  int run() override;

 protected:
  using Answer = std::function<void(int32_t code, const std::string& text)>;
  // Starts the manager's operation; `answer` (code 0 for success) must be called exactly once,
  // on any thread. False when there is no manager to ask.
  virtual bool Ask(IMsgManager& mm, Answer answer) = 0;

 private:
  static constexpr uint16_t kWaitPoint = 1;
  static void OnAnswer(uint64_t id, int32_t code, const std::string& text);

  uint64_t answer_id_ = 0;
};

// The user's own read position of one conversation reported by another device.
class MsgLocalReportTask final : public ManagerAnswerTask {
 public:
  MsgLocalReportTask(const std::string& identifier, std::string sid, int32_t kind,
                     uint32_t position)
      : ManagerAnswerTask(identifier), sid_(std::move(sid)), kind_(kind), position_(position) {}
  const std::string& sid() const { return sid_; }
  int32_t kind() const { return kind_; }
  uint32_t position() const { return position_; }

 protected:
  bool Ask(IMsgManager& mm, Answer answer) override;

 private:
  std::string sid_;
  int32_t kind_;
  uint32_t position_;
};

// A peer read the user's one-to-one messages up to `time`.
class ReceiptLocalReportTask final : public ManagerAnswerTask {
 public:
  ReceiptLocalReportTask(const std::string& identifier, std::string sid, int32_t kind,
                         uint32_t time)
      : ManagerAnswerTask(identifier), sid_(std::move(sid)), kind_(kind), time_(time) {}
  const std::string& sid() const { return sid_; }
  int32_t kind() const { return kind_; }
  uint32_t time() const { return time_; }

 protected:
  bool Ask(IMsgManager& mm, Answer answer) override;

 private:
  std::string sid_;
  int32_t kind_;
  uint32_t time_;
};

class OnlineMsgTask final : public IMCoreTask {
 public:
  OnlineMsgTask(const std::string& identifier, const WireMsg& msg);
  ~OnlineMsgTask() override;
  int run() override;

  uint32_t sub_type() const { return sub_type_; }

 private:
  static constexpr uint16_t kResolvePoint = 1;
  static constexpr uint16_t kReportPoint = 2;
  static constexpr uint16_t kReceiptPoint = 3;

  // The steps after the resolution; each answers what `run` returns.
  int AfterResolve();
  int AfterReports();
  int AfterReceipts();
  void ReadReceipts();
  void ReadOwnReports();
  void ApplyGroupChange();

  std::unique_ptr<WireMsg> msg_;
  uint32_t sub_type_ = 0;
  T2UTask t2u_task_;
  std::vector<std::unique_ptr<MsgLocalReportTask>> reports_;
  std::vector<std::unique_ptr<ReceiptLocalReportTask>> receipts_;
};

class StatusNotifyTask final : public IMCoreTask {
 public:
  StatusNotifyTask(const std::string& identifier, const WireMsg& msg);
  ~StatusNotifyTask() override;
  int run() override;

 private:
  static constexpr uint16_t kResolvePoint = 1;

  std::unique_ptr<WireMsg> msg_;
  uint64_t tinyid_ = 0;
  uint32_t status_ = 0;
  std::string status_text_;
  T2UTask t2u_task_;
};

// Start a task for the user with a copy of the message.
void StartOnlineMsg(const std::string& identifier, const WireMsg& msg);
void StartStatusNotify(const std::string& identifier, const WireMsg& msg);

// Registers `UserParts::start_online_msg` / `start_status_notify` unless set.
void InstallOnlinePushStarters();

}  // namespace imcore
