#include "av/client/SorelAppChannelMgr.h"

#include <mutex>

#include "av/client/SorelLog.h"
#include "platform/ComponentRegistry.h"

namespace morvane::av {

namespace {

constexpr char kChannelMgrFile[] = "hal/iOS/OCClient/implememt/SorelAppChannelMgr";

struct ChannelMgrState {
  std::mutex mutex;
  std::shared_ptr<SorelAppChannel> externalChannel;
  std::shared_ptr<SorelChannelAndLogger> relayChannel;  // made once, kept for the process
  std::shared_ptr<SorelChannelAndLogger> httpsChannel;  // made once, kept for the process
  std::shared_ptr<SorelLogger> logger;
  std::int64_t channelType = 0;
};

ChannelMgrState& mgrState() {
  static ChannelMgrState* s = new ChannelMgrState;  // lives for the process
  return *s;
}

std::shared_ptr<SorelChannelAndLogger> makeChannel(const char* name) {
  auto factory = platform::ComponentRegistry::instance().get<SorelChannelFactory>(name);
  if (!factory) return nullptr;
  return factory->Create();
}

}  // namespace

std::shared_ptr<SorelAppChannel> SorelAppChannelMgr::sharedInst() {
  ChannelMgrState& s = mgrState();
  {
    std::lock_guard<std::mutex> g(s.mutex);
    if (s.externalChannel) return s.externalChannel;
    if (s.relayChannel) {
      if (!s.logger) s.logger = s.relayChannel;
      return s.relayChannel;
    }
    if (s.channelType != 0) return nullptr;
  }
  // Made outside the lock (the factory is someone else's code); the first one made wins.
  std::shared_ptr<SorelChannelAndLogger> made = makeChannel(kSorelORLETChannelName);
  if (!made) return nullptr;
  std::lock_guard<std::mutex> g(s.mutex);
  if (s.externalChannel) return s.externalChannel;
  if (!s.relayChannel) s.relayChannel = made;
  if (!s.logger) s.logger = s.relayChannel;
  return s.relayChannel;
}

std::shared_ptr<SorelLogger> SorelAppChannelMgr::sharedLoggerInst() {
  ChannelMgrState& s = mgrState();
  std::lock_guard<std::mutex> g(s.mutex);
  return s.logger;
}

void SorelAppChannelMgr::setExternalChannel(std::shared_ptr<SorelAppChannel> channel) {
  ChannelMgrState& s = mgrState();
  std::shared_ptr<SorelAppChannel> old;  // let go after the lock
  std::lock_guard<std::mutex> g(s.mutex);
  if (s.externalChannel == channel) return;
  old = std::move(s.externalChannel);
  s.externalChannel = std::move(channel);
}

void SorelAppChannelMgr::setExternalLogger(std::shared_ptr<SorelLogger> logger) {
  ChannelMgrState& s = mgrState();
  std::shared_ptr<SorelLogger> old;
  std::lock_guard<std::mutex> g(s.mutex);
  if (s.logger == logger) return;
  old = std::move(s.logger);
  s.logger = std::move(logger);
}

void SorelAppChannelMgr::setIMChannelType(std::int64_t type) {
  SorelConsoleLog("[SorelEnternChannel] SorelEnternChannel setIMChannelType = %d",
                  static_cast<int>(type));
  if (type < 0 || type > 2) return;
  ChannelMgrState& s = mgrState();
  std::lock_guard<std::mutex> g(s.mutex);
  s.channelType = type;
}

std::int64_t SorelAppChannelMgr::getIMChannelType() {
  ChannelMgrState& s = mgrState();
  std::lock_guard<std::mutex> g(s.mutex);
  return s.channelType;
}

void SorelAppChannelMgr::setHttpsInternalChannel() {
  ChannelMgrState& s = mgrState();
  std::shared_ptr<SorelChannelAndLogger> https;
  {
    std::lock_guard<std::mutex> g(s.mutex);
    https = s.httpsChannel;
  }
  if (!https) {
    https = makeChannel(kSorelWendChannelName);
    std::lock_guard<std::mutex> g(s.mutex);
    if (!s.httpsChannel) s.httpsChannel = https;
    https = s.httpsChannel;
  }
  setExternalChannel(https);
  setExternalLogger(https);
  std::shared_ptr<SorelLogger> logger = sharedLoggerInst();
  if (logger) {
    if (logger->setIsEnablePrintLog) logger->setIsEnablePrintLog(false);
    if (logger->setIsEnableWriteLog) logger->setIsEnableWriteLog(true);
  }
}

void SorelAppChannelMgr::setOrletChannel() {
  setExternalChannel(nullptr);
  setExternalLogger(nullptr);
}

void SorelAppChannelMgr::ResetForTesting() {
  ChannelMgrState& s = mgrState();
  ChannelMgrState old;
  std::lock_guard<std::mutex> g(s.mutex);
  old.externalChannel = std::move(s.externalChannel);
  old.relayChannel = std::move(s.relayChannel);
  old.httpsChannel = std::move(s.httpsChannel);
  old.logger = std::move(s.logger);
  s.channelType = 0;
}

void GetLogSettings(std::int32_t* size, bool* write, bool* print, std::string* path,
                    bool* appSink) {
  SOREL_ENGINE_LOG(kChannelMgrFile, "GetLogSettings");
  std::shared_ptr<SorelLogger> logger = SorelAppChannelMgr::sharedLoggerInst();
  std::string folder;
  bool doPrint = true;
  bool doWrite = true;
  std::int32_t limit = kSorelDefaultMaxLogFileSize;
  if (logger) {
    std::optional<std::string> p = logger->getLogPath ? logger->getLogPath() : std::nullopt;
    if (p) {
      folder = *p;
    } else {
      SOREL_ENGINE_LOG(kChannelMgrFile, "logPathTmp == nil!!");
    }
    if (logger->isLogPrint) doPrint = logger->isLogPrint();
    if (logger->isLogWrite) doWrite = logger->isLogWrite();
    if (logger->maxFileSize) limit = logger->maxFileSize();
  } else {
    SOREL_ENGINE_LOG(kChannelMgrFile, "sharedLoggerInst is nil");
  }
  if (size != nullptr) *size = limit;
  if (write != nullptr) *write = doWrite;
  if (print != nullptr) *print = doPrint;
  if (path != nullptr) *path = folder;
  if (appSink != nullptr) *appSink = true;
}

void SorelLogToReportSink(const char* line, std::int32_t level) {
  if (line == nullptr) return;
  std::shared_ptr<SorelLogger> logger = SorelAppChannelMgr::sharedLoggerInst();
  if (logger && logger->logToReport) logger->logToReport(line, level);
}

void SorelLogToAppSink(const char* line, std::int32_t level) {
  if (line == nullptr) return;
  std::shared_ptr<SorelLogger> logger = SorelAppChannelMgr::sharedLoggerInst();
  if (logger && logger->logToAPP) logger->logToAPP(line, level);
}

}  // namespace morvane::av
