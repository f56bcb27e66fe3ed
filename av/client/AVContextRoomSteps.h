#pragma once
// The steps the context's room entry, devices, switch and exit share: the registered parts
// they look up, the node records of the entry path and the stay statistics.
//
// Thread: the main thread.

#include <cstdint>
#include <memory>

#include "av/client/AVCallbackOnMainThread.h"
#include "av/client/AVContextImpl.h"
#include "av/client/OpenLogic/OpenIdManager.h"
#include "av/client/Proxy/AVServices.h"
#include "av/client/SorelLog.h"
#include "av/client/data_report/node_report/AVNodeReportImpl.h"
#include "av/client/data_report/node_report/AVQualityReport.h"
#include "platform/Clock.h"
#include "platform/ComponentRegistry.h"

namespace morvane::av::ctxroom {

inline constexpr char kRoomCtxFile[] = "av_context_impl";

template <typename T>
inline std::shared_ptr<T> RoomPart(const char* name) {
  return platform::ComponentRegistry::instance().get<T>(name);
}

inline void CtxNode(std::uint32_t path, std::uint32_t node, std::int32_t code) {
  if (auto recorder = RoomPart<AVNodeRecorder>(kAVNodeRecordName)) {
    recorder->RecordNodeInfo(path, node, code, 0);
  }
}

// Hands the recorder's path to the node report when the path is complete.
inline void CtxReportPath(std::uint32_t path) {
  auto recorder = RoomPart<AVNodeRecorder>(kAVNodeRecordName);
  auto report = RoomPart<AVNodeReport>(kAVNodeReportName);
  if (recorder && report) ReportCompleteNodePath(*recorder, *report, path);
}

// Starts `mgr`'s enumeration; its answer reaches `delegate` on the main loop.
inline void StartDeviceEnum(AVCoreDeviceMgr* mgr, AVCallback* delegate) {
  AVCallbackSafeOnMainThread* wrapper = nullptr;
  AVCallbackSafeOnMainThread::Create(&wrapper);
  wrapper->SetCallback(delegate);
  mgr->StartEnum(wrapper);
  wrapper->Release();
}

// The quality statistics, or null after logging `missing`.
inline std::shared_ptr<AVQualityStatistics> CtxStatistics(const char* missing) {
  auto stats = RoomPart<AVQualityStatistics>(kAVQualityStatisticsName);
  if (!stats) SOREL_ENGINE_LOG(kRoomCtxFile, "%s", missing);
  return stats;
}

inline std::uint32_t CtxWallSeconds() {
  return static_cast<std::uint32_t>(platform::Clock::process().wallMs() / 1000);
}

// The statistics start afresh for an entry or a switch: the application record, the connected
// mark 2 and, when camera video comes automatically, the start of the first frame's wait.
inline void CtxBeginStayStatistics(const AVContext::StartParam& start,
                                   std::uint32_t videoRecvMode) {
  if (auto stats = CtxStatistics("AVGQualityStatistics::GetInstance failed")) {
    stats->InitAppInfo(start.app_id_at3rd, start.identifier, GetSelfTinyId(), start.sdk_app_id);
  }
  if (auto twoSecond = RoomPart<AVTwoSecondReport>(kAVTwoSecondReportName)) {
    twoSecond->SetAppInfo(GetSelfTinyId());
  } else {
    SOREL_ENGINE_LOG(kRoomCtxFile, "twoSecondReport is null,failed to report");
  }
  if (auto stats = CtxStatistics("AVGQualityStatistics::GetInstance failed!")) {
    stats->SetConnectedMark(2);
    if (videoRecvMode == 1) {
      const std::uint64_t now = static_cast<std::uint64_t>(platform::Clock::process().wallMs());
      stats->SetFirstRecvStartTime(now);
      SOREL_ENGINE_LOG(kRoomCtxFile,
                       "AVGQualityStatistics::last time shixu FirstRecvTime->lasttime = %llu",
                       static_cast<unsigned long long>(now));
    }
  }
}

// A stay that ended in a failure: its end, the mark 2 and the report.
inline void CtxFailedStayStatistics() {
  if (auto stats = CtxStatistics("AVGQualityStatistics::GetInstance failed")) {
    stats->SetExitTime(CtxWallSeconds());
    stats->SetConnectedMark(2);
    stats->Report();
  }
}

template <typename T>
inline void DropRef(T*& member) {
  T* old = member;
  member = nullptr;
  if (old != nullptr) old->Release();
}

}  // namespace morvane::av::ctxroom
