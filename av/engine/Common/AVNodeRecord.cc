/*
 * Looks up the two node services by interface type and registered name in the component registry
 * on each call, keeping no reference between calls.
 */
#include "av/engine/Include/IAVNodeRecord.h"
#include "av/engine/Include/IAVNodeReportStats.h"

#include "platform/ComponentRegistry.h"

namespace morvane::av {

std::shared_ptr<IAVNodeRecord> GetAVNodeRecord() {
  return platform::ComponentRegistry::instance().get<IAVNodeRecord>(kAVNodeRecordName);
}

std::shared_ptr<IAVNodeReportStats> GetAVNodeReportStats() {
  return platform::ComponentRegistry::instance().get<IAVNodeReportStats>(kAVNodeReportStatsName);
}

}  // namespace morvane::av
