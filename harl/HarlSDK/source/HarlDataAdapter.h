#pragma once
// The connection-state mirror: what `HarlSDK` answers synchronously on any thread (connected or
// not, connection type, server time difference, phone network type, HTTP address list).
//
// Writers: `onHarlNetworkStateUpdated` and `onHarlPhoneNetworkTypeUpdated` run on the raising
// thread ("harlthread"); the other updates arrive on the main loop. Readers: any thread.
// The five connection fields are guarded by connStateMu_ (`setPingSuccess` included here: an
// unguarded write racing a guarded read is a data race), the HTTP list by httpIPListMu_;
// the single words are atomics.
//
// Connection states handled by the mirror: 2 connecting, 3 connected, 4 and 5 not connected;
// other states leave it unchanged.

#include <atomic>
#include <functional>
#include <mutex>
#include <vector>

#include "harl/HarlSDK/source/HarlDict.h"
#include "harl/HarlSDK/source/HarlIPInfo.h"
#include "harl/net/IHarlCallbackAdapter.h"

namespace harl {

class HarlDataAdapter : public IHarlDataAdapter {
 public:
  // `currentConnMode` answers the connection manager's current connection mode (0 when absent).
  explicit HarlDataAdapter(std::function<int()> currentConnMode = nullptr);

  // Receivers.
  void onHarlNetworkStateUpdated(const Dict& info);      // {"isBg", "connType", "state"}
  void onHarlServerTimeUpdated(const Dict& info);        // {"serverTime", "packetTimeCost", ...}
  void onHarlPollIpUpdated(const Dict& info);            // {"isOver"}
  void onHarlPhoneNetworkTypeUpdated(const Dict& info);  // {"type"}
  void onHarlHttpIPListUpdated(const std::vector<HarlIPInfo>& list);

  // Readers.
  bool isTcpConnected() const;
  bool isPingSuccess() const;
  void setPingSuccess(bool success) override;
  bool isConnectingImpl() const;
  bool isConnectedImpl() const;
  bool isBgConnectingImpl() const;
  bool isBgConnectedImpl() const;
  int getConnTypeImpl() const;
  int getBgConnTypeImpl() const;
  bool isPollIpOverImpl() const { return isPollIPOver_.load(); }
  int getPhoneNetworkTypeImpl() const { return phoneNetworkType_.load(); }
  // The first call while the difference is 0 reads the persisted value (enciphered file); the
  // file is read at most once, also when it held nothing.
  int getServerTimeDiffImpl();
  int getCurrentConnModeImpl() const { return currentConnMode_ ? currentConnMode_() : 0; }
  std::vector<HarlIPInfo> getHttpIPListImpl() const;

  // Where the difference is written after an update; runs the write (tests run it inline).
  void setFileWriterForTesting(std::function<void(std::function<void()>)> poster) {
    poster_ = std::move(poster);
  }

 private:
  std::function<int()> currentConnMode_;
  std::function<void(std::function<void()>)> poster_;

  mutable std::mutex connStateMu_;
  bool isConnecting_ = false;   // guarded by connStateMu_
  bool isConnected_ = false;    // guarded by connStateMu_
  bool isPingSuccess_ = false;  // guarded by connStateMu_
  int connType_ = 0;            // guarded by connStateMu_
  bool isBgConn_ = false;       // guarded by connStateMu_

  std::atomic<bool> isPollIPOver_{false};
  std::atomic<int> serverTimeDiff_{0};
  std::atomic<int> phoneNetworkType_{-1};
  std::mutex loadMu_;
  bool loaded_ = false;  // guarded by loadMu_

  mutable std::mutex httpIPListMu_;
  std::vector<HarlIPInfo> httpIPList_;  // guarded by httpIPListMu_
};

}  // namespace harl
