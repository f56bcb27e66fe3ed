#pragma once
// The node path records: how long the SDK's main operations take, step by step. Each operation
// is a path of numbered nodes; its owner records each node as it reaches it (time in ms since
// the epoch, 0 = now, and a return code). A node is accepted once, and only after the node it
// depends on; storing a path's end node computes the path's durations and prints the path
// (AVNodePrint.h).
//
//   path                          nodes (after)
//   PathStartContext 1000         1000, 1100(1000), 1101(1100), 1102(1101), 1200(1102),
//                                 1300(1000), 1400(1300), end 1999(1000)
//   PathEnterRoom 10000           10000, 10100, 10101, 10102, 10200(10100), 10300 ... 10800,
//                                 10900, 10901 ... 10904, 11000(10900), end 19999(10000)
//   PathRecvFCVF 20000            20000, 20100, 20200(20000), 20300, 20400, end 20999(20300)
//   PathNotifySemiARCVIdList      21000, 21100, 21200, end 21999(21000)
//   PathRequestCameraView 22000   22000, 22100, 22200, end 22999(22000)
//   PathSubVideo 23000            23000, 23001 ... 23006 (each after 23000), end 23999(23000)
//   PathExitRoom 40000            40000, 40100, 40101, 40102, 40200(40100), 40300 ... 40800,
//                                 end 49999(40000)
//   PathStopContext 50000         50000, end 59999(50000)
// (Unlisted "after" = the node before.) A node of any path but PathSubVideo whose path has no
// start yet is dropped silently; a repeated node and a node whose predecessor is missing are
// refused with a line. A reset record has every time 0, every return code 65536 and every
// duration -1. Durations are `ElapsedMs(later, earlier)`: the difference cut to 32 bits, -1 when
// the later time is smaller.
//
// One recorder per process, in slot 9 of the global object table (`GetInstance`).
//
// Thread safety: every operation from any thread, under the recorder's mutex; log lines are
// written after it is released.

#include <cstdint>
#include <mutex>
#include <string>

#include "avbase/common/AVObject.h"

namespace morvane::av {

inline constexpr std::int32_t kPathStartContext = 1000;
inline constexpr std::int32_t kPathEnterRoom = 10000;
inline constexpr std::int32_t kPathRecvFCVF = 20000;
inline constexpr std::int32_t kPathNotifySemiARCVIdList = 21000;
inline constexpr std::int32_t kPathRequestCameraView = 22000;
inline constexpr std::int32_t kPathSubVideo = 23000;
inline constexpr std::int32_t kPathExitRoom = 40000;
inline constexpr std::int32_t kPathStopContext = 50000;
inline constexpr std::int32_t kAllPaths = 65536;
inline constexpr std::int32_t kRetCodeNotRecorded = 65536;

struct NodeInfo {
  std::uint64_t time = 0;  // ms since the epoch; 0 while not recorded
  std::int32_t retCode = kRetCodeNotRecorded;
};

struct NodePathInfo {
  static constexpr int kMaxNodes = 18;
  static constexpr int kMaxValues = 9;
  std::int32_t path = 0;
  std::int32_t nodeCount = 0;
  NodeInfo nodes[kMaxNodes];  // in the path's node order
  std::int32_t valueCount = 0;
  std::int32_t timeConsuming[kMaxValues] = {-1, -1, -1, -1, -1, -1, -1, -1, -1};
};

// The basic information of the node report.
struct NodeReportCommonInfo {
  std::string sdk_version_s;
  std::int32_t sdk_version_i = 0;
  std::string device_name;
  std::string hardware;
  std::int32_t os_type = 0;
  std::string os_version;
  std::int32_t cpu_score = 0;
  std::int32_t sdk_app_id = 0;
  std::int32_t app_id_at3rd = 0;
  std::int32_t account_type = 0;
  std::string identifier;
  std::uint64_t tiny_id = 0;
  std::string device_identifier;
  std::string package_name;
};

// The room information of the node report.
struct NodeReportRoomInfo {
  std::int32_t relation_type = 0;
  std::int32_t app_room_id = 0;
  std::uint64_t ex_sdk_room_id = 0;
  std::int32_t video_recv_mode = 0;
  std::int32_t semi_arcv_id_cnt = 0;
  std::string semi_arcv_id_list;
  std::string apn;
  std::int32_t ap_type = 0;
  std::uint32_t client_ip = 0;  // network byte order
  std::int32_t client_port = 0;
  std::int32_t int_svr_ip_cnt = 0;
  std::string int_svr_conn_info;
  std::int32_t acc_type = 0;
  std::int32_t connect_res = 0;
  std::int32_t connect_type = 0;
  std::int32_t failed_tcp_connect_cnt = 0;
  std::int32_t failed_udp_connect_cnt = 0;
  std::int32_t is_enable_udt = 0;
  std::int32_t endpoint_cnt = 0;
};

// "PathEnterRoom(10000)" ..., "PathUnknown(<path>)" for anything else.
std::string GetPathName(std::int32_t path);
std::int32_t ElapsedMs(std::uint64_t later, std::uint64_t earlier);
// A reset record of `path` (false for a path outside the table).
bool ResetPathRecord(std::int32_t path, NodePathInfo* out);
void CalcPathTimeConsuming(NodePathInfo* info, std::int32_t path);
bool IsNodePathInfoComplete(const NodePathInfo* info);
// The time and return code of node `node` in `info`, or null when the path has no such node.
const NodeInfo* FindNode(const NodePathInfo& info, std::int32_t node);

class AVNodeRecord : public AVObject {
 public:
  virtual void ResetBasicInfo() = 0;
  virtual void SetBasicInfo(const NodeReportCommonInfo& info) = 0;
  virtual NodeReportCommonInfo GetBasicInfo() = 0;
  virtual void ResetRoomInfo() = 0;
  virtual void SetRoomInfo(const NodeReportRoomInfo& info) = 0;
  virtual NodeReportRoomInfo GetRoomInfo() = 0;
  virtual void ResetNodeInfo(std::int32_t path) = 0;
  virtual void RecordNodeInfo(std::int32_t path, std::int32_t node, std::int32_t retCode,
                              std::uint64_t timeMs) = 0;
  virtual void GetNodePathInfo(NodePathInfo* out, std::int32_t path) = 0;
  virtual void ResetContextNodeInfo() = 0;
  virtual void ResetRoomNodeInfo() = 0;
  virtual void ResetAllNodeInfo() = 0;
};

class AVNodeRecordImpl : public AVNodeRecord {
 public:
  // The process's recorder with a reference for the caller; false once the global object
  // table is torn down.
  static bool GetInstance(AVNodeRecordImpl** out);
  AVNodeRecordImpl();

  void ResetBasicInfo() override;
  void SetBasicInfo(const NodeReportCommonInfo& info) override;
  NodeReportCommonInfo GetBasicInfo() override;
  void ResetRoomInfo() override;
  void SetRoomInfo(const NodeReportRoomInfo& info) override;
  NodeReportRoomInfo GetRoomInfo() override;
  void ResetNodeInfo(std::int32_t path) override;
  void RecordNodeInfo(std::int32_t path, std::int32_t node, std::int32_t retCode,
                      std::uint64_t timeMs) override;
  void GetNodePathInfo(NodePathInfo* out, std::int32_t path) override;
  void ResetContextNodeInfo() override;
  void ResetRoomNodeInfo() override;
  void ResetAllNodeInfo() override;

 private:
  static constexpr int kPaths = 8;
  NodePathInfo* RecordOf(std::int32_t path);  // m_mutex held
  void ResetLocked(std::int32_t path);

  std::mutex m_mutex;
  NodeReportCommonInfo m_basic;  // guarded by m_mutex, as the two below
  NodeReportRoomInfo m_room;
  NodePathInfo m_paths[kPaths];
};

}  // namespace morvane::av
