#pragma once
// The manager's conversation, batch-send, invitation and user-defined status methods (members of
// `VixManager`, defined in VixManagerImpl.cc) and the three adapters that turn their core
// callbacks into the caller's blocks. Every method first takes the manager's current
// identifier; without one it answers at once (see VixManager.h).
//
// Threads: the methods run on the caller's thread; the adapters call the blocks on the thread
// the core answers on (the main loop, or the calling thread when a query ends before sending).

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "imcore/src/imcore_user.h"
#include "imcore/src/link/status_manager.h"
#include "orlet/CallbackAdapters.h"
#include "orlet/VixParams.h"

namespace orlet {

class VixManagerImpl {
 public:
  // Made once, on first use, safely from any thread.
  static VixManagerImpl& sharedInstance();
};

class SendOneMsgToMultiUsersCallback final : public imcore::IBatchOprCallback, private AdapterLife {
 public:
  using BatchFail = std::function<void(int32_t code, const std::string& msg,
                                       const std::optional<VixSendToUsersDetailInfo>& detail)>;
  SendOneMsgToMultiUsersCallback(AdapterSucc succ, BatchFail fail)
      : succ_(std::move(succ)), fail_(std::move(fail)) {}
  void Done() override;
  // A detail that names no receiver and counts none is taken as no detail.
  void Fail(int32_t code, const std::string& text, const imcore::BatchOprDetail& detail) override;

 private:
  ~SendOneMsgToMultiUsersCallback() override = default;
  AdapterSucc succ_;
  BatchFail fail_;
};

class UserDefinedStatusCallback final : public imcore::IStatusCallback, private AdapterLife {
 public:
  using Succ = std::function<void(const std::vector<VixUserDefinedStatus>&)>;
  UserDefinedStatusCallback(Succ succ, AdapterFail fail)
      : succ_(std::move(succ)), fail_(std::move(fail)) {}
  void OnSuccess(const std::vector<imcore::UserDefinedStatus>& users) override;
  void OnError(int32_t code, const std::string& text) override;

 private:
  ~UserDefinedStatusCallback() override = default;
  Succ succ_;
  AdapterFail fail_;
};

class StatusSetUserDefCallback final : public imcore::IStatusSetUserDefCallback,
                                       private AdapterLife {
 public:
  StatusSetUserDefCallback(AdapterSucc succ, AdapterFail fail)
      : succ_(std::move(succ)), fail_(std::move(fail)) {}
  void OnSuccess() override;
  void OnError(int32_t code, const std::string& text) override;

 private:
  ~StatusSetUserDefCallback() override = default;
  AdapterSucc succ_;
  AdapterFail fail_;
};

}  // namespace orlet
