#include "harl/HarlSDK/source/HarlDataAdapter.h"

#include <cstdlib>
#include <string>

#include "harl/base/HarlDataFiles.h"
#include "harl/base/HarlLog.h"
#include "platform/SerialQueue.h"

namespace harl {

HarlDataAdapter::HarlDataAdapter(std::function<int()> currentConnMode)
    : currentConnMode_(std::move(currentConnMode)) {
  poster_ = [](std::function<void()> task) {
    platform::ThreadPool::global().post(std::move(task));
  };
}

void HarlDataAdapter::onHarlNetworkStateUpdated(const Dict& info) {
  const int isBg = static_cast<int>(DictInt(info, "isBg"));
  const int connType = static_cast<int>(DictInt(info, "connType"));
  const int state = static_cast<int>(DictInt(info, "state"));
  HARL_LOG(5, "@NN", "SDKNetworkStateUpdated,isBg:%d,connType:%d,netState:%d", isBg, connType,
           state);
  std::lock_guard<std::mutex> lock(connStateMu_);
  switch (state) {
    case 4:
    case 5:
      isBgConn_ = false;
      isConnecting_ = false;
      isConnected_ = false;
      isPingSuccess_ = false;
      connType_ = 0;
      break;
    case 3:
      isBgConn_ = isBg > 0;
      isConnecting_ = false;
      isConnected_ = true;
      connType_ = connType;
      break;
    case 2:
      isBgConn_ = isBg > 0;
      isConnecting_ = true;
      isConnected_ = false;
      isPingSuccess_ = false;
      connType_ = 0;
      break;
    default:
      break;
  }
}

void HarlDataAdapter::onHarlServerTimeUpdated(const Dict& info) {
  const std::int64_t serverTime = DictInt(info, "serverTime");
  const std::int64_t cost = DictInt(info, "packetTimeCost");
  const std::int64_t localRecvTime = DictInt(info, "localRecvTime");
  if (cost > 6999) return;
  const std::int64_t adjusted = serverTime + cost / 2000;
  const std::int64_t local = localRecvTime / 1000;
  const int diff = static_cast<int>(adjusted - local);
  HARL_LOG_TO_FILE(3, "@SL", "sso server time:%d, localTime:%d, diff time:%d, packet cost:%d",
                   static_cast<int>(adjusted), static_cast<int>(local), diff,
                   static_cast<int>(cost));
  serverTimeDiff_.store(diff);
  poster_([diff] { SerializeToFile(GetServerTimeDiffPath(), std::to_string(diff)); });
}

void HarlDataAdapter::onHarlPollIpUpdated(const Dict& info) {
  isPollIPOver_.store(DictInt(info, "isOver") > 0);
}

void HarlDataAdapter::onHarlPhoneNetworkTypeUpdated(const Dict& info) {
  phoneNetworkType_.store(static_cast<int>(DictInt(info, "type")));
}

void HarlDataAdapter::onHarlHttpIPListUpdated(const std::vector<HarlIPInfo>& list) {
  HARL_LOG(5, "@SL", "httpIPList updated:%u", static_cast<unsigned>(list.size()));
  std::lock_guard<std::mutex> lock(httpIPListMu_);
  httpIPList_ = list;
}

bool HarlDataAdapter::isTcpConnected() const {
  std::lock_guard<std::mutex> lock(connStateMu_);
  return isConnected_;
}
bool HarlDataAdapter::isPingSuccess() const {
  std::lock_guard<std::mutex> lock(connStateMu_);
  return isPingSuccess_;
}
void HarlDataAdapter::setPingSuccess(bool success) {
  std::lock_guard<std::mutex> lock(connStateMu_);
  isPingSuccess_ = success;
}
bool HarlDataAdapter::isConnectingImpl() const {
  std::lock_guard<std::mutex> lock(connStateMu_);
  return !isBgConn_ && isConnecting_;
}
bool HarlDataAdapter::isConnectedImpl() const {
  std::lock_guard<std::mutex> lock(connStateMu_);
  return !isBgConn_ && isConnected_;
}
bool HarlDataAdapter::isBgConnectingImpl() const {
  std::lock_guard<std::mutex> lock(connStateMu_);
  return isBgConn_ && isConnecting_;
}
bool HarlDataAdapter::isBgConnectedImpl() const {
  std::lock_guard<std::mutex> lock(connStateMu_);
  return isBgConn_ && isConnected_;
}
int HarlDataAdapter::getConnTypeImpl() const {
  std::lock_guard<std::mutex> lock(connStateMu_);
  return isBgConn_ ? 0 : connType_;
}
int HarlDataAdapter::getBgConnTypeImpl() const {
  std::lock_guard<std::mutex> lock(connStateMu_);
  return isBgConn_ ? connType_ : 0;
}

int HarlDataAdapter::getServerTimeDiffImpl() {
  std::lock_guard<std::mutex> lock(loadMu_);
  if (!loaded_ && serverTimeDiff_.load() == 0) {
    std::string content;
    if (DeSerializeFromFile(GetServerTimeDiffPath(), &content) && !content.empty()) {
      serverTimeDiff_.store(static_cast<int>(std::strtol(content.c_str(), nullptr, 10)));
    }
  }
  loaded_ = true;
  return serverTimeDiff_.load();
}

std::vector<HarlIPInfo> HarlDataAdapter::getHttpIPListImpl() const {
  std::lock_guard<std::mutex> lock(httpIPListMu_);
  return httpIPList_;
}

}  // namespace harl
