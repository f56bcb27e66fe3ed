#pragma once
// The statistics items and the "imopenstat.report" request (proto/imcore/sdk_stat.proto).
//
// ReqBody: 1 msg_items (rows of type 1), 2 evt_items (rows of type 0, each a serialised
//   EvtItem), 3 sdk_version, 4 build_version.
// EvtItem: 1 report_uid (12 bytes: big-endian u64 seconds, big-endian u32 random),
//   2 event_id (21 message statistics, 23 device ids), 3 report_time (core seconds),
//   4 result {1 code, 2 text} and 5 cost (ms; events only), 6 msg_stats {type, delay, count},
//   7 device_id {id1..id4}.
//
// Thread safety: `InitVersion` before use from other threads; the builders are const.

#include <cstdint>
#include <string>
#include <vector>

#include "imcore/src/ctx.h"

namespace morvane::im::im_service::im_open::sdk_stat {
class ReqBody;
class EvtItem;
}  // namespace morvane::im::im_service::im_open::sdk_stat

namespace imcore {

struct ReportInfo;
namespace sdk_stat = morvane::im::im_service::im_open::sdk_stat;

class StatBuilder {
 public:
  static constexpr uint32_t kMsgStatEventId = 21;
  static constexpr uint32_t kDeviceIdEventId = 23;

  void InitVersion(const std::string& version, const std::string& build);

  // Rows of type 0 go to field 2, type 1 to field 1, others are logged and left out; both
  // version fields are always present.
  void BuildLocalStat(const std::vector<ReportInfo>& rows, sdk_stat::ReqBody* req) const;
  void BuildLocalEvt(const std::string& uid, uint32_t time, const SdkReportItem& item,
                     sdk_stat::EvtItem* evt) const;
  void BuildLocalEvt(const std::string& uid, uint32_t time, const MsgStatRecords& stats,
                     sdk_stat::EvtItem* evt) const;
  void BuildLocalEvt(const std::string& uid, uint32_t time, const DeviceId& id,
                     sdk_stat::EvtItem* evt) const;

 private:
  std::string version_;
  std::string build_;
};

}  // namespace imcore
