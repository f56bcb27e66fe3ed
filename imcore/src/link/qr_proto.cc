#include "imcore/src/link/qr_proto.h"

#include "imcore/src/store/qr_store.h"
#include "proto/imcore/sdk_stat.pb.h"

namespace imcore {

void StatBuilder::InitVersion(const std::string& version, const std::string& build) {
  version_ = version;
  build_ = build;
  IMLOG(kLogInfo, "StatBuilder InitVersion:%s-%s", version.c_str(), build.c_str());
}

void StatBuilder::BuildLocalStat(const std::vector<ReportInfo>& rows,
                                 sdk_stat::ReqBody* req) const {
  for (const auto& row : rows) {
    if (row.type == 0) {
      req->add_evt_items(row.msg);
    } else if (row.type == 1) {
      req->add_msg_items(row.msg);
    } else {
      IMLOG(kLogError, "BuildLocalStat->type: %u", static_cast<uint32_t>(row.type));
    }
  }
  req->set_sdk_version(version_);
  req->set_build_version(build_);
}

void StatBuilder::BuildLocalEvt(const std::string& uid, uint32_t time, const SdkReportItem& item,
                                sdk_stat::EvtItem* evt) const {
  evt->set_report_uid(uid);
  evt->set_event_id(static_cast<uint32_t>(item.event_id));
  evt->set_report_time(time);
  evt->mutable_result()->set_uint32_err_code(static_cast<uint32_t>(item.code));
  evt->mutable_result()->set_bytes_err_msg(item.desc);
  evt->set_cost(item.end_ms > item.start_ms ? static_cast<uint32_t>(item.end_ms - item.start_ms)
                                            : 0);
}

void StatBuilder::BuildLocalEvt(const std::string& uid, uint32_t time, const MsgStatRecords& stats,
                                sdk_stat::EvtItem* evt) const {
  evt->set_report_uid(uid);
  evt->set_event_id(kMsgStatEventId);
  evt->set_report_time(time);
  for (const auto& [type, delays] : stats) {
    for (const auto& [delay, count] : delays) {
      IMLOG(kLogDebug, "add msgstat : type=%u delay=%u num=%u", type, delay, count);
      auto* stat = evt->add_msg_stats();
      stat->set_msg_type(type);
      stat->set_delay(delay);
      stat->set_count(count);
    }
  }
}

void StatBuilder::BuildLocalEvt(const std::string& uid, uint32_t time, const DeviceId& id,
                                sdk_stat::EvtItem* evt) const {
  evt->set_report_uid(uid);
  evt->set_event_id(kDeviceIdEventId);
  evt->set_report_time(time);
  auto* dev = evt->mutable_device_id();
  dev->set_id1(id.id1);
  dev->set_id2(id.id2);
  dev->set_id3(id.id3);
  dev->set_id4(id.id4);
}

}  // namespace imcore
