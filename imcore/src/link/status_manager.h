#pragma once
// The user-defined status texts: the logged-in user sets its own ("im_open_status.stat_usrdefined"
// through a task) and reads those of others ("open_status_search.get_field": identifiers →
// tiny ids, a framed CS query, the per-instance fields of the answer, tiny ids → identifiers).
// Holds only the identifier of its user object; every other value is looked up at each use.
//
// Answer frame of the query (and the layout of the request), integers big-endian:
//   offset 0             1 byte         "(" (0x28)
//   offset 1             4 bytes        head length H
//   offset 5             4 bytes        body length B
//   offset 9             H bytes        cs::Head (only its ServiceHead, field 11)
//   offset 9 + H         B bytes        open::ReqBody / open::RspBody
//   offset 9 + H + B     1 byte         ")" (0x29); nothing follows
// Status field 2001 (client record): the client type is the big-endian u32 at bytes 12..15 of
// its value; field 5200: an encoded usinfo::UsInsInfo whose OrletIns field 4 is the status.
//
// Threads: any caller thread. Query answers come on the environment's callback thread (or
// inside the call when it ends before sending); set answers always on the main thread.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "imcore/src/link/sso_task.h"

namespace morvane::im::status::open {
class InstInfo;
}

namespace imcore {

struct UserDefinedStatusUint {
  uint32_t client_type = 0;
  std::string status;
};

struct UserDefinedStatus {
  uint64_t tinyid = 0;
  std::string identifier;
  std::vector<UserDefinedStatusUint> instances;
};

// Exactly one of OnSuccess / OnError is called, once; implementations delete themselves then.
class IStatusCallback {
 public:
  virtual ~IStatusCallback() = default;
  virtual void OnSuccess(const std::vector<UserDefinedStatus>& statuses) = 0;
  virtual void OnError(int32_t code, const std::string& text) = 0;
  std::vector<UserDefinedStatus> statuses;  // filled by the manager
};

class IStatusSetUserDefCallback {
 public:
  virtual ~IStatusSetUserDefCallback() = default;
  virtual void OnSuccess() = 0;
  virtual void OnError(int32_t code, const std::string& text) = 0;
};

class StatusManager {
 public:
  static constexpr const char* kQueryCmd = "open_status_search.get_field";
  static constexpr const char* kInnerCmd = "open_status.get_field";
  static constexpr const char* kSetCmd = "im_open_status.stat_usrdefined";
  static constexpr uint32_t kInstanceKind = 1023;
  static constexpr uint32_t kClientField = 2001;
  static constexpr uint32_t kUserInsField = 5200;

  explicit StatusManager(std::string identifier) : identifier_(std::move(identifier)) {}
  const std::string& identifier() const { return identifier_; }

  // Always true; `cb` (required) is answered.
  bool GetUserStatus(const std::vector<std::string>& identifiers, IStatusCallback* cb);
  // False after a failure already reported to `cb`.
  bool GetUserStatusByTinyId(const std::vector<uint64_t>& tinyids, IStatusCallback* cb);
  bool GetUserStatusReq(const std::string& packet, IStatusCallback* cb);
  // True when the instance yields a status.
  bool GetUserDefined(UserDefinedStatusUint& out, const morvane::im::status::open::InstInfo& inst);
  // `cb` may be null; answered on the main thread.
  void SetUserDefinedStatus(const std::string& status, IStatusSetUserDefCallback* cb);

 private:
  std::string identifier_;
};

class SetUserStatusTask : public IMCoreTask {
 public:
  static constexpr uint16_t kWaitPoint = 278;
  SetUserStatusTask(const std::string& identifier, IStatusSetUserDefCallback* cb,
                    const std::string& status, uint32_t sdk_app_id);
  ~SetUserStatusTask() override;
  int run() override;

 protected:
  // The identifier is not logged in: the caller hears 6014.
  void OnRefused() override;

 private:
  int Fail(int32_t code, const std::string& text);
  void Answer(int32_t code, const std::string& text);

  IStatusSetUserDefCallback* cb_;
  SSOTask sso_;
  struct Bodies;  // the request and answer records
  std::unique_ptr<Bodies> bodies_;
};

}  // namespace imcore
