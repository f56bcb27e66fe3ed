#pragma once
// The bridge between the public `HarlSDK` and the framework's modules. Its constructor builds
// the framework's module set (once per framework); every other operation is the counterpart of
// a `HarlSDK` operation, named after it with "Impl", and runs on "harlthread" unless
// `HarlSDK` lists it as direct. Parameter errors are logged at level 1 and have no effect,
// with one exception: a rejected request of type 1 to 3 ends with packet state 4, reason 3,
// so its sender is always answered.
//
// The transport half (packet module, connection manager, HTTP engine, server lists, event
// reporter) comes from the module factory registered with `SetHarlModuleFactory`; tests
// install fakes there. Without a factory the framework runs without transport: requests are
// failed with reason 3 and connection calls are logged and ignored.
//
// Threads: built on the caller's thread (the main loop at start-up), used on "harlthread".

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "harl/HarlSDK/source/HarlCallbackAdapter.h"
#include "harl/HarlSDK/source/HarlDict.h"
#include "harl/base/HarlTimer.h"
#include "harl/net/HarlLastSendRecord.h"
#include "platform/ThreadChecker.h"

namespace platform {
class Clock;
}

namespace harl {

class CAuthModule;
class CConfigModule;
class HarlDataAdapter;
class HarlParamMgr;
class IHarlNetworkMgrInterface;
class IHarlPacketAdapterInterface;
class NetSeqIdMgr;
class SpecialCmdSets;

struct HarlTransportModules {
  std::unique_ptr<IHarlPacketAdapterInterface> packetModule;
  std::unique_ptr<IHarlNetworkMgrInterface> networkMgr;
  std::unique_ptr<IHarlHttpSysEngine> httpEngine;
  std::unique_ptr<IServerListInterface> serverList;
  IHarlEventReporter* eventReporter = nullptr;  // a process-wide instance, not owned
  // The connection-mode record's use-HTTP flag (absent: nothing to set).
  std::function<void(bool)> setForceHttp;
  // Anything else the transport half keeps for the framework's life (statistics table,
  // connection mode).
  std::shared_ptr<void> keepAlive;
};

// The framework module set, in creation order. Process-wide in the product; one per `HarlAdapter`.
// The account module, the parameters, the command sets and the sequence manager exist before
// the transport half is built (its modules keep pointers to them) and outlive it.
struct HarlModuleSet {
  std::uint32_t appId = 0;
  platform::Clock* clock = nullptr;
  std::unique_ptr<HarlDataAdapter> dataAdapter;
  std::unique_ptr<HarlCallbackAdapter> callbackAdapter;
  std::unique_ptr<CAuthModule> authModule;
  std::unique_ptr<HarlParamMgr> paramMgr;
  std::unique_ptr<SpecialCmdSets> cmdSets;
  std::unique_ptr<NetSeqIdMgr> seqMgr;
  // Read and written on "harlthread" by the packet module and the connection manager.
  HarlLastSendRecord lastSend;
  HarlTransportModules transport;
  std::unique_ptr<CConfigModule> configModule;
  HarlAppId appIds;
  std::atomic<std::uint16_t> languageId{2052};
  std::atomic<std::uint32_t> openAppId{0};
};

// Builds the transport half. Called once per module set, after the callback adapter, the
// account module, the parameters, the command sets and the sequence manager exist and before
// the configuration module; that one is filled when the factory's modules first run (on
// "harlthread"), so a factory may keep the reference.
using HarlModuleFactory = std::function<HarlTransportModules(HarlModuleSet& set)>;
// Replaces the factory (null: no transport). Until a call, the product's factory
// (`MakeHarlTransportFactory`) is installed.
void SetHarlModuleFactory(HarlModuleFactory factory);

class HarlAdapter {
 public:
  // Logs the framework version, builds the module set and writes the first application
  // sequence number to `firstAppSeqId`.
  HarlAdapter(std::uint32_t appId, std::int32_t* firstAppSeqId,
              HarlCallbackAdapter::Threads threads, std::weak_ptr<HarlSDKCallbackProtocol> upper,
              platform::Clock& clock);
  ~HarlAdapter();
  HarlAdapter(const HarlAdapter&) = delete;
  HarlAdapter& operator=(const HarlAdapter&) = delete;

  void doInitImpl();
  void assignSSOSvrImpl(const std::string& ip, int port, int protocol);
  void connectImpl();
  void switchIPConnectImpl();
  void disconnectImpl();
  void switchHttpConnImpl(const Dict& d);
  void bgConnectImpl();
  void bgDisconnectImpl();
  void notifyPreLoginImpl(const Dict& d);
  void notifyLoginSuccessImpl(const Dict& d);
  void notifyRefreshSigsImpl(const Dict& d);
  void notifyClearSigsImpl(const Dict& d);
  void notifyLogoutImpl();
  void sendPacketImpl(const Dict& d);
  void cancelPacketImpl(const Dict& d);
  void checkHarlHistorySigsImpl(Dict& d);
  void setHistorySigsImpl(const Dict&) {}
  void clearHistorySigsImpl() {}
  void debugInvokeImpl(const Dict&) {}
  void updateNetIPImpl(const Dict&) {}
  void setFlowSaveModeImpl(const Dict&) {}
  void enableEventLogReportImpl(const Dict&) {}
  void setNetTestWhiteListImpl(const Dict&) {}
  // The process's end: every request the packet module holds fails with reason 3.
  void endImpl();
  void clearSendQueueImpl();
  void SSOPackImpl(Dict& d);
  void SSOUnpackImpl(Dict& d);
  void updateHarlParamImpl(const Dict& d);
  void updateVoDataInHarlImpl(const Dict& d);
  void setExternalIMEIImpl(const std::string& imei);
  std::string GetClientIPImpl();
  void getIMEIImpl(Dict& d);
  void getBlockPakcetCountImpl(Dict& d);
  void getClientSecurityImpl(Dict& d);
  void refreshSSOServerListImpl();
  void setLanguageLCIDImpl(const std::string& text);
  void setOpenAppidImpl(const std::string& text);
  void assignAuthForQuickReplyImpl(const Dict& d);

  HarlModuleSet& modules() { return *set_; }
  std::uint16_t languageId() const { return set_->languageId.load(); }
  std::uint32_t openAppId() const { return set_->openAppId.load(); }

 private:
  // Rejected request of type 1 to 3: state 4, reason 3 to its sender.
  void rejectRequest(const std::string& cmd, std::int32_t seq, const char* why);

  std::unique_ptr<HarlModuleSet> set_;
  platform::ThreadChecker checker_ = platform::ThreadChecker::forRunLoopNamed(kHarlThreadName);
};

// Ends the process with exit status -1 (255 as the system reports it). Called when the server
// forces the client out.
class SSOPushCrash {
 public:
  [[noreturn]] static void ohNo();
};

// The framework version logged at start-up.
inline constexpr char kHarlFrameworkVersion[] = "2.0.0.0319";

}  // namespace harl
