#include "av/client/data_report/node_report/AVNodeRecordImpl.h"

#include <cinttypes>
#include <cstdio>
#include <string>
#include <vector>

#include "MediaEngine/include/LogWriter.h"
#include "av/client/AVUtil.h"
#include "av/client/data_report/node_report/AVNodePrint.h"
#include "av/client/data_report/node_report/NodePathTable.h"
#include "avbase/common/GlobalObjectTable.h"

namespace morvane::av {

namespace node_path {

const std::vector<PathDef>& AllPaths() {
  static const std::vector<PathDef>* paths = new std::vector<PathDef>{
      {kPathStartContext,
       {{1000, "start", 0},
        {1100, "read_web_config_start", 1000},
        {1101, "send_update_cmd_start", 1100},
        {1102, "send_update_cmd_end", 1101},
        {1200, "process_updated_web_config_end", 1102},
        {1300, "net_channel_init_start", 1000},
        {1400, "net_channel_init_end", 1300},
        // The end follows the start, as every end does: nobody records 1300 and 1400.
        {1999, "end", 1000}},
       1999,
       4,
       {1000, 1100, 1101, 1102, 1200, 1300, 1400, 1999},
       {0, 1, 2, 3},
       {1000, 1100, 1101, 1102, 1200, 1300, 1400, 1999},
       "total = %4d, process_web_config = %4d(send_update_cmd = %4d) || net_channel_init = "
       "%4d."},
      {kPathEnterRoom,
       {{10000, "start", 0},
        {10100, "request_auth_key_and_int_svr_conn_info_start", 10000},
        {10101, "net_channel_send_app_cmd_start", 10100},
        {10102, "net_channel_send_app_cmd_end", 10101},
        {10200, "request_auth_key_and_int_svr_conn_info_end", 10100},
        {10300, "init_zuruv_core_start", 10200},
        {10400, "init_zuruv_core_end", 10300},
        {10500, "init_audio_device_start", 10400},
        {10600, "init_audio_device_end", 10500},
        {10700, "init_video_device_start", 10600},
        {10800, "init_video_device_end", 10700},
        {10900, "request_enter_room_start", 10800},
        {10901, "connect_start", 10900},
        {10902, "connect_end", 10901},
        {10903, "send_request_enter_room_cmd_start", 10902},
        {10904, "send_request_enter_room_cmd_end", 10903},
        {11000, "request_enter_room_end", 10900},
        {19999, "end", 10000}},
       19999,
       9,
       {10000, 10100, 10101, 10102, 10200, 10300, 10400, 10500, 10600, 10700, 10800, 10900, 10901,
        10902, 10903, 10904, 11000, 19999},
       {0, 1, 2, 3, 4, 5, 6, 7, 8},
       {10000, 10100, 10101, 10102, 10200, 10300, 10400, 10500, 10600, 10700, 10800, 10900, 10901,
        10902, 10903, 10904, 11000, 19999},
       "total = %4d, request_auth_key_and_int_svr_conn_info = %4d(net_channel_send_app_cmd = "
       "%4d), init_zuruv_core = %4d, init_audio_device = %4d, init_video_device = %4d, "
       "request_enter_room = %4d(connect = %4d, send_request_enter_room_cmd = %4d)."},
      {kPathRecvFCVF,
       {{20000, "start(recv_first_pkg)", 0},
        {20100, "recv_first_udt_pkg", 20000},
        {20200, "send_first_pkg_to_dec", 20000},
        {20300, "decode_first_frame_end", 20200},
        {20400, "discard_first_frame", 20300},
        {20999, "end(to_render)", 20300}},
       20999,
       6,
       {20000, 20100, 20200, 20300, 20400, 20999},
       {0, 2, 3, 5},
       {20000, 20200, 20300, 20999},
       "total = %4d, From recv_first_pkg to recv_first_udt_pkg = %4d, From recv_first_udt_pkg "
       "to send_first_pkg_to_dec = %4d, From send_first_pkg_to_dec to decode_first_frame_end = "
       "%4d, From decode_first_frame_end to discard_first_frame = %4d, From "
       "decode_first_frame_end to send_first_frame_to_render = %4d."},
      {kPathNotifySemiARCVIdList,
       {{21000, "start", 0},
        {21100, "tinyid_to_id_start", 21000},
        {21200, "tinyid_to_id_end", 21100},
        {21999, "end", 21000}},
       21999,
       2,
       {21000, 21100, 21200, 21999},
       {0, 1},
       {21000, 21100, 21200, 21999},
       "total = %4d, tinyid_to_id = %4d."},
      {kPathRequestCameraView,
       {{22000, "start", 0},
        {22100, "send_request_cmd_start", 22000},
        {22200, "send_request_cmd_end", 22100},
        {22999, "end", 22000}},
       22999,
       2,
       {22000, 22100, 22200, 22999},
       {0, 1},
       {22000, 22100, 22200, 22999},
       "total = %4d, send_request_cmd = %4d."},
      {kPathSubVideo,
       {{23000, "start", 0},
        {23001, "start_decode", 23000},
        {23002, "start_encode", 23000},
        {23003, "recv_data", 23000},
        {23004, "send_first_pkg_to_dec", 23000},
        {23005, "dec_first_frame", 23000},
        {23006, "do_render", 23000},
        {23999, "end", 23000}},
       23999,
       5,
       {23000, 23001, 23002, 23003, 23999},
       {0},
       {23000, 23999},
       "total = %4d, recv_data = %4d, send_first_pkg_to_dec = %4d, dec_first_frame = %4d, "
       "do_render = %4d"},
      {kPathExitRoom,
       {{40000, "start", 0},
        {40100, "request_exit_room_start", 40000},
        {40101, "send_request_exit_room_cmd_start", 40100},
        {40102, "send_request_exit_room_cmd_end", 40101},
        {40200, "request_exit_room_end", 40100},
        {40300, "uninit_audio_device_start", 40200},
        {40400, "uninit_audio_device_end", 40300},
        {40500, "uninit_video_device_start", 40400},
        {40600, "uninit_video_device_end", 40500},
        {40700, "uninit_zuruv_core_start", 40600},
        {40800, "uninit_zuruv_core_end", 40700},
        {49999, "end", 40000}},
       49999,
       6,
       {40000, 40100, 40101, 40102, 40200, 40300, 40400, 40500, 40600, 40700, 40800, 49999},
       {0, 1, 2, 3, 4, 5},
       {40000, 40100, 40101, 40102, 40200, 40300, 40400, 40500, 40600, 40700, 40800, 49999},
       "total = %4d, request_exit_room = %4d(send_request_exit_room_cmd = %4d), "
       "uninit_audio_device = %4d, uninit_video_device = %4d, uninit_zuruv_core = %4d."},
      {kPathStopContext,
       {{50000, "start", 0}, {59999, "end", 50000}},
       59999,
       1,
       {50000, 59999},
       {0},
       {50000, 59999},
       "total = %4d."},
  };
  return *paths;
}

const PathDef* FindPath(std::int32_t path) {
  for (const PathDef& def : AllPaths())
    if (def.path == path) return &def;
  return nullptr;
}

}  // namespace node_path

namespace {

using node_path::FindPath;
using node_path::PathDef;

struct PendingLine {
  const char* function;
  std::string text;
};

void WriteLines(const std::vector<PendingLine>& lines) {
  LogWriter* writer = LogWriter::Current();
  if (writer == nullptr) return;
  for (const PendingLine& l : lines) {
    writer->Write(1, "Client", __FILE__, __LINE__, l.function, "%s", l.text.c_str());
  }
}

std::uint64_t T(const NodePathInfo& info, std::int32_t node) {
  const NodeInfo* n = FindNode(info, node);
  return n != nullptr ? n->time : 0;
}

// The recorder's function names of each path, as its lines name them.
const char* RecorderName(std::int32_t path) {
  switch (path) {
    case kPathStartContext:
      return "RecordNodeInfoPathStartContext";
    case kPathEnterRoom:
      return "RecordNodeInfoPathEnterRoom";
    case kPathRecvFCVF:
      return "RecordNodeInfoPathRecvFCVF";
    case kPathNotifySemiARCVIdList:
      return "RecordNodeInfoPathNotifySemiARCVIdList";
    case kPathRequestCameraView:
      return "RecordNodeInfoPathRequestCameraView";
    case kPathSubVideo:
      return "RecordNodeInfoPathSubVideo";
    case kPathExitRoom:
      return "RecordNodeInfoPathExitRoom";
    default:
      return "RecordNodeInfoPathStopContext";
  }
}

}  // namespace

std::string GetPathName(std::int32_t path) {
  switch (path) {
    case kPathStartContext:
      return "PathStartContext(1000)";
    case kPathEnterRoom:
      return "PathEnterRoom(10000)";
    case kPathRecvFCVF:
      return "PathRecvFCVF(20000)";
    case kPathNotifySemiARCVIdList:
      return "PathNotifySemiARCVIdList(21000)";
    case kPathRequestCameraView:
      return "PathRequestCameraView(22000)";
    case kPathSubVideo:
      return "PathSubVideo(23000)";
    case kPathExitRoom:
      return "PathExitRoom(40000)";
    case kPathStopContext:
      return "PathStopContext(50000)";
    default:
      return FormatString("PathUnknown(%d)", path);
  }
}

std::int32_t ElapsedMs(std::uint64_t later, std::uint64_t earlier) {
  if (later < earlier) return -1;
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(later - earlier));
}

const NodeInfo* FindNode(const NodePathInfo& info, std::int32_t node) {
  const PathDef* def = FindPath(info.path);
  if (def == nullptr) return nullptr;
  for (std::size_t i = 0; i < def->nodes.size() && i < NodePathInfo::kMaxNodes; ++i) {
    if (def->nodes[i].id == node) return &info.nodes[i];
  }
  return nullptr;
}

bool ResetPathRecord(std::int32_t path, NodePathInfo* out) {
  const PathDef* def = FindPath(path);
  if (def == nullptr || out == nullptr) return false;
  *out = NodePathInfo();
  out->path = path;
  out->nodeCount = static_cast<std::int32_t>(def->nodes.size());
  out->valueCount = def->valueCount;
  return true;
}

void CalcPathTimeConsuming(NodePathInfo* info, std::int32_t path) {
  if (info == nullptr || FindPath(path) == nullptr) return;
  const NodePathInfo& r = *info;
  std::int32_t* v = info->timeConsuming;
  auto d = [&r](std::int32_t later, std::int32_t earlier) {
    return ElapsedMs(T(r, later), T(r, earlier));
  };
  switch (path) {
    case kPathStartContext:
      v[0] = d(1999, 1000);
      v[1] = d(1200, 1100);
      v[2] = d(1102, 1101);
      v[3] = d(1400, 1300);
      break;
    case kPathEnterRoom:
      v[0] = d(19999, 10000);
      v[1] = d(10200, 10100);
      v[2] = d(10102, 10101);
      v[3] = d(10400, 10300);
      v[4] = d(10600, 10500);
      v[5] = d(10800, 10700);
      v[6] = d(11000, 10900);
      v[7] = d(10902, 10901);
      v[8] = d(10904, 10903);
      break;
    case kPathRecvFCVF:
      v[0] = d(20999, 20000);
      v[1] = d(20100, 20000);
      v[2] = v[1] == -1 ? d(20200, 20000) : d(20200, 20100);
      v[3] = d(20300, 20200);
      v[4] = d(20400, 20300);
      v[5] = d(20999, 20300);
      break;
    case kPathNotifySemiARCVIdList:
      v[0] = d(21999, 21000);
      v[1] = d(21200, 21100);
      break;
    case kPathRequestCameraView:
      v[0] = d(22999, 22000);
      v[1] = d(22200, 22100);
      break;
    case kPathSubVideo:
      v[0] = d(23006, 23000);
      v[1] = d(23003, 23000);
      v[2] = d(23004, 23003);
      v[3] = d(23005, 23004);
      v[4] = d(23006, 23005);
      break;
    case kPathExitRoom:
      v[0] = d(49999, 40000);
      v[1] = d(40200, 40100);
      v[2] = d(40102, 40101);
      v[3] = d(40400, 40300);
      v[4] = d(40600, 40500);
      v[5] = d(40800, 40700);
      break;
    case kPathStopContext:
      v[0] = d(59999, 50000);
      break;
    default:
      break;
  }
}

bool IsNodePathInfoComplete(const NodePathInfo* info) {
  if (info == nullptr) return false;
  const PathDef* def = FindPath(info->path);
  if (def == nullptr) return false;
  const std::uint64_t start = T(*info, def->nodes[0].id);
  if (info->path == kPathSubVideo) return start != 0;
  if (info->path == kPathRecvFCVF) {
    const std::uint64_t render = T(*info, 20999);
    const std::uint64_t discard = T(*info, 20400);
    return start != 0 && (render >= start || (discard != 0 && discard >= start));
  }
  const std::uint64_t end = T(*info, def->endNode);
  return start != 0 && end != 0 && end >= start;
}

// ---------------------------------------------------------------------------------------------

bool AVNodeRecordImpl::GetInstance(AVNodeRecordImpl** out) {
  return GetGlobalObject<AVNodeRecordImpl>(kGlobalSlotNodeRecord, out);
}

AVNodeRecordImpl::AVNodeRecordImpl() {
  int i = 0;
  for (const PathDef& def : node_path::AllPaths()) ResetPathRecord(def.path, &m_paths[i++]);
}

NodePathInfo* AVNodeRecordImpl::RecordOf(std::int32_t path) {
  for (NodePathInfo& r : m_paths)
    if (r.path == path) return &r;
  return nullptr;
}

void AVNodeRecordImpl::ResetLocked(std::int32_t path) {
  if (NodePathInfo* r = RecordOf(path)) ResetPathRecord(path, r);
}

void AVNodeRecordImpl::ResetBasicInfo() {
  std::lock_guard<std::mutex> g(m_mutex);
  m_basic = NodeReportCommonInfo();
}

void AVNodeRecordImpl::SetBasicInfo(const NodeReportCommonInfo& info) {
  std::lock_guard<std::mutex> g(m_mutex);
  m_basic = info;
}

NodeReportCommonInfo AVNodeRecordImpl::GetBasicInfo() {
  std::lock_guard<std::mutex> g(m_mutex);
  return m_basic;
}

void AVNodeRecordImpl::ResetRoomInfo() {
  std::lock_guard<std::mutex> g(m_mutex);
  m_room = NodeReportRoomInfo();
}

void AVNodeRecordImpl::SetRoomInfo(const NodeReportRoomInfo& info) {
  std::lock_guard<std::mutex> g(m_mutex);
  m_room = info;
}

NodeReportRoomInfo AVNodeRecordImpl::GetRoomInfo() {
  std::lock_guard<std::mutex> g(m_mutex);
  return m_room;
}

void AVNodeRecordImpl::ResetNodeInfo(std::int32_t path) {
  WriteLines({{"ResetNodeInfo", "AVNODERECORD ResetNodeInfo. " + GetPathName(path) + "."}});
  std::lock_guard<std::mutex> g(m_mutex);
  if (path == kAllPaths) {
    for (NodePathInfo& r : m_paths)
      if (r.path != kPathSubVideo) ResetPathRecord(r.path, &r);
    return;
  }
  ResetLocked(path);
}

void AVNodeRecordImpl::RecordNodeInfo(std::int32_t path, std::int32_t node, std::int32_t retCode,
                                      std::uint64_t timeMs) {
  if (timeMs == 0) timeMs = GetCurrentTimeMs();
  const std::string name = GetPathName(path);
  std::vector<PendingLine> lines;
  NodePathInfo finished;
  bool print = false;
  {
    std::lock_guard<std::mutex> g(m_mutex);
    NodePathInfo* record = RecordOf(path);
    const PathDef* def = FindPath(path);
    if (record != nullptr && path != kPathSubVideo && node != path &&
        T(*record, def->nodes[0].id) == 0) {
      return;
    }
    lines.push_back({"RecordNodeInfo",
                     FormatString("AVNODERECORD RecordNodeInfo. %s. node = %d, time = %s, "
                                  "ret_code = %d.",
                                  name.c_str(), node, std::to_string(timeMs).c_str(), retCode)});
    if (record != nullptr) {
      const char* fn = RecorderName(path);
      std::size_t i = 0;
      while (i < def->nodes.size() && def->nodes[i].id != node) ++i;
      if (i < def->nodes.size()) {
        static const char* const kSubVideoNames[] = {"AV_NODE_SUB_VIDEO_SEND_PKG_TO_DEC",
                                                     "AV_NODE_SUB_VIDEO_DECODE_FIRST_SUCCESS",
                                                     "AV_NODE_SUB_VIDEO_DO_RENDER"};
        if (path == kPathSubVideo && node >= 23004 && node <= 23006) {
          lines.push_back(
              {fn, FormatString("AVNODERECORD RecordNodeInfo. %s. %s time = %" PRIu64 ".",
                                name.c_str(), kSubVideoNames[node - 23004], timeMs)});
        }
        NodeInfo& slot = record->nodes[i];
        const std::int32_t after = def->nodes[i].after;
        if (slot.time != 0) {
          lines.push_back({fn, FormatString("AVNODERECORD RecordNodeInfo. %s. ERROR!!! Record "
                                            "repeatedly. node = %d.",
                                            name.c_str(), node)});
        } else if (after != 0 && T(*record, after) == 0) {
          lines.push_back({fn, FormatString("AVNODERECORD RecordNodeInfo. %s. ERROR!!! Record "
                                            "failedly. the last node's time is invalid. node = "
                                            "%d.",
                                            name.c_str(), node)});
        } else {
          slot.time = timeMs;
          slot.retCode = retCode;
          if (node == def->endNode) {
            CalcPathTimeConsuming(record, path);
            finished = *record;
            print = true;
          }
        }
      }
    }
  }
  WriteLines(lines);
  if (print) PrintPathInfo(&finished, "AVNODERECORD");
}

void AVNodeRecordImpl::GetNodePathInfo(NodePathInfo* out, std::int32_t path) {
  if (out == nullptr) return;
  std::lock_guard<std::mutex> g(m_mutex);
  if (NodePathInfo* r = RecordOf(path)) *out = *r;
}

void AVNodeRecordImpl::ResetContextNodeInfo() {
  std::lock_guard<std::mutex> g(m_mutex);
  ResetLocked(kPathStartContext);
  ResetLocked(kPathStopContext);
}

void AVNodeRecordImpl::ResetRoomNodeInfo() {
  std::lock_guard<std::mutex> g(m_mutex);
  for (std::int32_t p : {kPathEnterRoom, kPathRecvFCVF, kPathNotifySemiARCVIdList,
                         kPathRequestCameraView, kPathExitRoom}) {
    ResetLocked(p);
  }
}

void AVNodeRecordImpl::ResetAllNodeInfo() {
  ResetContextNodeInfo();
  ResetRoomNodeInfo();
}

}  // namespace morvane::av
