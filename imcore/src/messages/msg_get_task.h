#pragma once
// History pages of a conversation: older messages (or the newest), newer messages, older local
// messages only, and given messages by locator.
//
// A page is read locally (the conversation's message cache, then the store). Unless the page
// is local only, a gap check decides whether messages are missing; if so the service is asked
// once (the roaming fetches) and server and local messages are merged into one ordered page.
// One-to-one conversations are checked by the gap flag (1: older messages may be missing before
// this one), groups by their seqs (numbered without holes) and the end mark (flag 4); system
// conversations never. A failing fetch is never the caller's failure: the local page is answered.
//
// `MsgGetTask` drops removed messages (status 4) and reads on while the page is short, nothing
// was fetched and fewer than 2 × count (at least 300) messages were examined. A backward page
// is newest first, a forward page oldest first.
//
// Threads: bodies on the owning user's "Task" queue; store reads on its "IO" queue; the
// handler is answered once on the main thread (refused chains: 6014).

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "imcore/src/messages/msg_ramble_task.h"
#include "imcore/src/messages/session.h"
#include "imcore/src/tasks/task.h"
#include "imcore/src/user_parts.h"

namespace imcore {

class IGetMsgs;
class MsgManager;

// What the two page readers share: the page asked for and the page read.
class MsgPageReadTask : public IMCoreTask {
 public:
  explicit MsgPageReadTask(const std::string& identifier) : IMCoreTask(identifier) {}

  uint64_t count = 0;
  MsgPtr last;
  SessionPtr session;
  std::vector<MsgPtr> result;

 protected:
  static constexpr uint16_t kWaitPoint = 10;
};

// The backward page reader: the manager's cache-then-store page.
class MsgGetInternalTask : public MsgPageReadTask {
 public:
  explicit MsgGetInternalTask(const std::string& identifier) : MsgPageReadTask(identifier) {}
  int run() override;
};

// The forward page reader: `count` stored messages newer than `last`, oldest first.
class MsgForwardGetInternalTask : public MsgPageReadTask {
 public:
  explicit MsgForwardGetInternalTask(const std::string& identifier) : MsgPageReadTask(identifier) {}
  int run() override;
};

// The course both directions of a page take: read locally, check for a gap by the
// conversation's kind, fetch once from the service when one is found, merge. The direction
// supplies the reader, the checks and the merges; a check that finds a gap starts the fetch
// with `StartGroupFetch` or `StartC2CFetch`. A failing fetch leaves the local page as it is.
class MsgPageGetTask : public IMCoreTask {
 public:
  int run() override;

  uint64_t count = 0;
  MsgPtr last;
  SessionPtr session;
  std::vector<MsgPtr> result;
  bool rambled = false;
  bool missing = false;
  uint64_t check_begin = 0;

  const MsgGetGroupRambleTask& group_fetch() const { return group_ramble_; }
  const MsgGetC2CRambleTask& c2c_fetch() const { return c2c_ramble_; }

 protected:
  // `reader` is the direction's own member; it is only used once construction is over.
  MsgPageGetTask(const std::string& identifier, MsgPageReadTask& reader);

  // True when the page is answered from the local read alone.
  virtual bool LocalOnly() const { return false; }
  // Each answers what `run` answers: the fetch's start, or `Finish()`.
  virtual int CheckC2CMsgsMissing() = 0;
  virtual int CheckGroupMsgsMissing() = 0;
  // Fold the fetched messages (already converted and stored by `mm`) into `result`.
  virtual void MergeGroup(MsgManager& mm, const std::vector<MsgPtr>& fetched) = 0;
  virtual void MergeC2C(MsgManager& mm, const std::vector<MsgPtr>& fetched) = 0;

  int StartGroupFetch(uint64_t top_seq, uint64_t number);
  int StartC2CFetch(MsgPtr start, uint64_t req_number, bool forward);

 private:
  static constexpr uint16_t kReadPoint = 10;
  static constexpr uint16_t kGroupFetchPoint = 20;
  static constexpr uint16_t kC2CFetchPoint = 30;

  MsgGetGroupRambleTask group_ramble_;
  MsgGetC2CRambleTask c2c_ramble_;
  MsgPageReadTask& page_reader_;
};

class MsgBackwardGetTask : public MsgPageGetTask {
 public:
  explicit MsgBackwardGetTask(const std::string& identifier);

  bool local_only = false;
  uint64_t server_seq = 0;

 private:
  bool LocalOnly() const override { return local_only; }
  int CheckC2CMsgsMissing() override;
  int CheckGroupMsgsMissing() override;
  void MergeGroup(MsgManager& mm, const std::vector<MsgPtr>& fetched) override;
  void MergeC2C(MsgManager& mm, const std::vector<MsgPtr>& fetched) override;

  MsgGetInternalTask reader_;
};

class MsgForwardGetTask : public MsgPageGetTask {
 public:
  static constexpr int32_t kNoLastMsg = 6017;
  static constexpr const char* kNoLastMsgText = "last msg nullptr";

  explicit MsgForwardGetTask(const std::string& identifier);
  // Refuses a page without `last` before anything is read.
  int run() override;

  uint64_t latest_seq = 0;
  uint64_t readed_time = 0;

 private:
  int CheckC2CMsgsMissing() override;
  int CheckGroupMsgsMissing() override;
  void MergeGroup(MsgManager& mm, const std::vector<MsgPtr>& fetched) override;
  void MergeC2C(MsgManager& mm, const std::vector<MsgPtr>& fetched) override;

  MsgForwardGetInternalTask reader_;
};

class MsgGetTask : public IMCoreTask {
 public:
  static constexpr int32_t kMinScanLimit = 300;

  // `cb` may be null; it is answered once.
  MsgGetTask(const std::string& identifier, SessionPtr session, bool backward, bool local_only,
             uint64_t count, MsgPtr last, IGetMsgs* cb);
  int run() override;

 protected:
  void OnRefused() override;

 private:
  static constexpr uint16_t kRunPoint = 10;
  void Answer(int32_t code, const std::string& text);
  MsgPageGetTask& PageTask() {
    return backward_ ? static_cast<MsgPageGetTask&>(backward_task_) : forward_task_;
  }

  bool backward_;
  bool local_only_;
  uint64_t count_;
  MsgPtr last_;
  SessionPtr session_;
  std::vector<MsgPtr> result_;
  IGetMsgs* handler_;
  MsgBackwardGetTask backward_task_;
  MsgForwardGetTask forward_task_;
  int32_t removed_ = 0;
  int32_t scanned_ = 0;
  int32_t scan_limit_ = 0;
};

class MsgFindTask : public IMCoreTask {
 public:
  // `cb` may be null; it is answered once.
  MsgFindTask(const std::string& identifier, std::vector<MsgLocator> locators, SessionPtr session,
              IGetMsgs* cb);
  int run() override;

 protected:
  void OnRefused() override;

 private:
  static constexpr uint16_t kWaitPoint = 10;

  std::vector<MsgLocator> locators_;
  SessionPtr session_;
  IGetMsgs* handler_;
  std::vector<MsgPtr> result_;
};

}  // namespace imcore
