#include "av/client/data_report/node_report/AVNodePrint.h"

#include <cstdarg>
#include <cstdio>
#include <string>

#include "MediaEngine/include/LogWriter.h"
#include "av/client/AVUtil.h"
#include "av/client/data_report/node_report/NodePathTable.h"
#include "avbase/arch/xpnet.h"

namespace morvane::av {

namespace {

using node_path::FindPath;
using node_path::PathDef;

void Line(const char* function, const std::string& text) {
  if (LogWriter* writer = LogWriter::Current()) {
    writer->Write(1, "Client", __FILE__, __LINE__, function, "%s", text.c_str());
  }
}

const char* NodeName(const PathDef& def, std::int32_t id) {
  for (const auto& n : def.nodes)
    if (n.id == id) return n.name;
  return "";
}

// The durations into the path's own TimeConsuming format (at most nine "%4d").
std::string Consuming(const PathDef& def, const NodePathInfo& info) {
  const std::int32_t* v = info.timeConsuming;
  return FormatString(def.consumingFormat, v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8]);
}

}  // namespace

void PrintPathInfo(const NodePathInfo* info, const char* prefix) {
  if (info == nullptr || LogWriter::Current() == nullptr) return;
  const PathDef* def = FindPath(info->path);
  if (def == nullptr) return;
  const std::string head = std::string(prefix) + " " + GetPathName(info->path) + ". ";

  bool invalid = false;
  for (int i : def->testedValues) invalid |= info->timeConsuming[i] == -1;
  std::int32_t codes = 0;
  for (std::int32_t id : def->testedRetCodes) codes |= FindNode(*info, id)->retCode;
  const std::string timeMarker = invalid ? "INVALID TIME!!! " : "";

  std::string time = head + "Time. " + timeMarker;
  for (std::size_t i = 0; i < def->timeLineNodes.size(); ++i) {
    const std::int32_t id = def->timeLineNodes[i];
    time += std::string(i == 0 ? "" : ", ") + NodeName(*def, id) + " = " +
            std::to_string(FindNode(*info, id)->time);
  }
  Line("PrintPathInfo", time + ".");
  Line("PrintPathInfo", head + "TimeConsuming. " + timeMarker + Consuming(*def, *info));
  std::string ret = head + "RetCode. " + (codes != 0 ? "ERROR!!! " : "");
  for (std::size_t i = 0; i < def->nodes.size(); ++i) {
    ret += std::string(i == 0 ? "" : ", ") + def->nodes[i].name + " = " +
           std::to_string(info->nodes[i].retCode);
  }
  Line("PrintPathInfo", ret + ".");
}

void PrintBasicInfo(const NodeReportCommonInfo& r, const char* prefix) {
  Line("PrintBasicInfo",
       FormatString("%s BasicInfo. sdk_version_s = %s, sdk_version_i = %d, device_name = %s, "
                    "hardware=%s, os_type = %d, os_version = %s, cpu_score = %d, sdk_app_id = %d, "
                    "app_id_at3rd = %d, account_type = %d, identifier = %s, tiny_id = %llu. "
                    "device_identifier = %s, package_name = %s",
                    prefix, r.sdk_version_s.c_str(), r.sdk_version_i, r.device_name.c_str(),
                    r.hardware.c_str(), r.os_type, r.os_version.c_str(), r.cpu_score, r.sdk_app_id,
                    r.app_id_at3rd, r.account_type, r.identifier.c_str(),
                    static_cast<unsigned long long>(r.tiny_id), r.device_identifier.c_str(),
                    r.package_name.c_str()));
}

void PrintRoomInfo(const NodeReportRoomInfo& r, const char* prefix) {
  const std::string ip = xpnet_iptostr(r.client_ip);
  Line("PrintRoomInfo",
       FormatString("%s RoomInfo. relation_type = %d, app_room_id = %d, ex_sdk_room_id = %llu, "
                    "video_recv_mode = %d, semi_arcv_id_cnt = %d, semi_arcv_id_list = %s, apn = "
                    "%s, ap_type = %d, client_ip = %d(%s), client_port = %d.",
                    prefix, r.relation_type, r.app_room_id,
                    static_cast<unsigned long long>(r.ex_sdk_room_id), r.video_recv_mode,
                    r.semi_arcv_id_cnt, r.semi_arcv_id_list.c_str(), r.apn.c_str(), r.ap_type,
                    static_cast<int>(r.client_ip), ip.c_str(), r.client_port));
  Line("PrintRoomInfo", FormatString("%s RoomInfo. int_svr_ip_cnt = %d, int_svr_conn_info = %s.",
                                     prefix, r.int_svr_ip_cnt, r.int_svr_conn_info.c_str()));
  Line("PrintRoomInfo",
       FormatString("%s RoomInfo. acc_type = %d, connect_res = %d, connect_type = %d, "
                    "failed_tcp_connect_cnt = %d, failed_udp_connect_cnt = %d, is_enable_udt = "
                    "%d, endpoint_cnt = %d.",
                    prefix, r.acc_type, r.connect_res, r.connect_type, r.failed_tcp_connect_cnt,
                    r.failed_udp_connect_cnt, r.is_enable_udt, r.endpoint_cnt));
}

}  // namespace morvane::av
