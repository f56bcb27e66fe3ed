/*
 * Collects what the node report needs (basic and room information, path records, audio, video and
 * sync statistics) and turns it into two serialized protobuf parts, one for the room and one for
 * the SDK. Setters store values under m_mutex; Report and Save then copy them out, build a part
 * and send it or write it to disk. A sent part is also written to its part file and removed when
 * the server acknowledges those same bytes, so that a failed send can be repeated from the file.
 * m_fileMutex guards the files and is never held together with m_mutex. Init must supply the file
 * names first.
 */
#include "av/client/data_report/node_report/AVNodeReportImpl.h"

#include <google/protobuf/arena.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <iterator>
#include <memory>
#include <utility>

#include "MediaEngine/include/LogWriter.h"
#include "av/client/AVCallbackOnMainThread.h"
#include "av/client/AVFileBytes.h"
#include "av/client/AVUtil.h"
#include "av/client/IMChannel/IMChannel.h"
#include "av/client/Proxy/AVContextParts.h"
#include "av/client/data_report/node_report/AVNodePrint.h"
#include "av/client/data_report/node_report/AVQualityReport.h"
#include "av/client/data_report/node_report/NodePathFields.h"
#include "avbase/common/AVObjectPtr.h"
#include "avbase/common/GlobalObjectTable.h"
#include "platform/ComponentRegistry.h"
#include "platform/Crypto.h"
#include "proto/avclient/node_report.pb.h"

namespace morvane::av {

namespace pb = brisa::node::report;

namespace {

constexpr const char* kNrModule = "Client";
constexpr std::int32_t kNrQualityType = 2;
// The reset value of the three AGC fields. A report built before SetAudioAGCInfo is called again
// carries 4294967295 in them, which can't be confused with a measured 0.
constexpr std::uint32_t kNrAllOnes = 0xFFFFFFFFu;

using NrDigest = std::array<std::uint8_t, 32>;

// The digest stands for a report's exact bytes. It marks a send as pending and later decides
// whether the part file still holds what was acknowledged.
NrDigest NrDigestOf(const std::string& bytes) {
  return platform::crypto::sha256(bytes.data(), bytes.size());
}

// The eight records in the report's order.
constexpr std::int32_t kNrPaths[] = {
    kPathStartContext,         kPathStopContext,       kPathEnterRoom, kPathRecvFCVF,
    kPathNotifySemiARCVIdList, kPathRequestCameraView, kPathSubVideo,  kPathExitRoom};

// Path bytes are written into a fixed buffer: at most 1 + 18 × (2 + 10) + 18 × (2 + 5) bytes.
struct NrPathBuffer {
  // Writes are not bounds-checked, so this size must cover the worst case. With an id field of up
  // to 6 bytes that is 6 + 216 + 126 = 348. Field numbers reach 37, so a tag takes at most 2
  // bytes. Raising kMaxNodes means working this out again.
  std::uint8_t bytes[512];
  std::size_t size = 0;
  // Protobuf's base-128 form: seven bits at a time, lowest first, with the top bit set while more
  // bytes follow. 300 becomes AC 02, and 0 still takes one byte.
  void Varint(std::uint64_t v) {
    while (v >= 0x80) {
      bytes[size++] = static_cast<std::uint8_t>((v & 0x7F) | 0x80);
      v >>= 7;
    }
    bytes[size++] = static_cast<std::uint8_t>(v);
  }
  // The tag is the field number shifted left by three; the low bits stay 0, the wire type for
  // varints. Field(2, 300) writes 10 AC 02.
  void Field(std::uint32_t number, std::uint64_t v) {
    Varint(static_cast<std::uint64_t>(number) << 3);
    Varint(v);
  }
};

// A path message by the one rule of every path message: 1 the id, 2..N+1 the node times,
// N+2..2N+1 the return codes (as uint32), in node order; node `skip` is left out. A record
// with the message's node count fills it through its setters; any other goes by field number
// through the wire form (a room part fills seven paths on every hello).
template <typename Message>
void NrSetPath(Message* m, const NodePathInfo& r, int skip = -1) {
  using Fields = node_path::PathFields<Message>;
  // The number of nodes comes from the message's own setter table. Times and return codes are
  // walked with the same index, so the two lists must have equal length.
  constexpr int kNodes = static_cast<int>(std::size(Fields::kTimes));
  static_assert(kNodes == static_cast<int>(std::size(Fields::kRetCodes)));
  // The setters fit only when the record has exactly the nodes of the message; with another count
  // the same index would name a different field. The second test keeps `i` inside r.nodes.
  if (r.nodeCount == kNodes && kNodes <= NodePathInfo::kMaxNodes) {
    m->set_path_id(static_cast<std::uint32_t>(r.path));
    for (int i = 0; i < kNodes; ++i)
      if (i != skip) (m->*Fields::kTimes[i])(r.nodes[i].time);
    for (int i = 0; i < kNodes; ++i)
      if (i != skip) (m->*Fields::kRetCodes[i])(static_cast<std::uint32_t>(r.nodes[i].retCode));
    return;
  }
  // Here the numbering follows the record's own count. Six nodes put the times in fields 2 to 7
  // and the return codes in 8 to 13. A skipped node leaves a gap and does not shift the later
  // fields, so skipping node 4 leaves out 6 and 12.
  NrPathBuffer b;
  b.Field(1, static_cast<std::uint32_t>(r.path));
  // Caps the count at the array size. The cap also goes into the return codes' field numbers
  // below, so both loops must use this `n`.
  const int n = std::min(r.nodeCount, NodePathInfo::kMaxNodes);
  for (int i = 0; i < n; ++i)
    if (i != skip) b.Field(static_cast<std::uint32_t>(2 + i), r.nodes[i].time);
  for (int i = 0; i < n; ++i) {
    if (i == skip) continue;
    b.Field(static_cast<std::uint32_t>(n + 2 + i), static_cast<std::uint32_t>(r.nodes[i].retCode));
  }
  // Parsing clears the message before filling it, so nothing set on it earlier survives this
  // branch.
  m->ParseFromArray(b.bytes, static_cast<int>(b.size));
}

NodePathInfo NrEmptyPath(std::int32_t path) {
  // A default NodePathInfo has path 0 and no nodes. ResetPathRecord turns it into the path's blank
  // record, which still travels with its id, times of 0 and return codes of 65536.
  NodePathInfo r;
  ResetPathRecord(path, &r);
  return r;
}

// The signed fields are sent as uint32, so -1 arrives as 4294967295. The app version is passed
// separately because it is stored apart from the basic information, and ResetBasicInfo does not
// clear it.
void NrFillBasic(pb::basic_info* b, const NodeBasicInfo& i, const std::string& appVersion) {
  b->set_sdk_version_s(i.sdk_version_s);
  b->set_sdk_version_i(static_cast<std::uint32_t>(i.sdk_version_i));
  b->set_device_name(i.device_name);
  b->set_os_type(static_cast<std::uint32_t>(i.os_type));
  b->set_os_version(i.os_version);
  b->set_cpu_score(static_cast<std::uint32_t>(i.cpu_score));
  b->set_sdk_app_id(static_cast<std::uint32_t>(i.sdk_app_id));
  b->set_app_id_at3rd(static_cast<std::uint32_t>(i.app_id_at3rd));
  b->set_account_type(static_cast<std::uint32_t>(i.account_type));
  b->set_identifier(i.identifier);
  b->set_tiny_id(i.tiny_id);
  b->set_hardware(i.hardware);
  b->set_app_version(appVersion);
  b->set_device_identifier(i.device_identifier);
  b->set_package_name(i.package_name);
}

void NrFillRoom(pb::room_info* m, const NodeRoomInfo& i) {
  m->set_relation_type(static_cast<std::uint32_t>(i.relation_type));
  m->set_app_room_id(static_cast<std::uint32_t>(i.app_room_id));
  m->set_ex_sdk_room_id(i.ex_sdk_room_id);
  m->set_video_recv_mode(static_cast<std::uint32_t>(i.video_recv_mode));
  m->set_semi_arcv_id_cnt(static_cast<std::uint32_t>(i.semi_arcv_id_cnt));
  m->set_semi_arcv_id_list(i.semi_arcv_id_list);
  m->set_apn(i.apn);
  m->set_ap_type(static_cast<std::uint32_t>(i.ap_type));
  m->set_client_ip(i.client_ip);
  m->set_client_port(static_cast<std::uint32_t>(i.client_port));
  m->set_int_svr_ip_cnt(static_cast<std::uint32_t>(i.int_svr_ip_cnt));
  m->set_int_svr_conn_info(i.int_svr_conn_info);
  m->set_acc_type(static_cast<std::uint32_t>(i.acc_type));
  m->set_connect_res(static_cast<std::uint32_t>(i.connect_res));
  m->set_connect_type(static_cast<std::uint32_t>(i.connect_type));
  m->set_failed_tcp_connect_cnt(static_cast<std::uint32_t>(i.failed_tcp_connect_cnt));
  m->set_failed_udp_connect_cnt(static_cast<std::uint32_t>(i.failed_udp_connect_cnt));
  m->set_is_enable_udt(static_cast<std::uint32_t>(i.is_enable_udt));
  m->set_endpoint_cnt(static_cast<std::uint32_t>(i.endpoint_cnt));
}

// The context-independent path messages shared by both parts.
void NrFillPaths(pb::node_report* m, const NodePathInfo& start, const NodePathInfo& enter,
                 const NodePathInfo& fcvf, const NodePathInfo& semi, const NodePathInfo& camera,
                 const NodePathInfo& exit, const NodePathInfo& stop) {
  // Calling mutable_ makes each path message present even when its record is blank, so a receiver
  // finds all seven in both parts. PathSubVideo gets no message here; its times reach the report
  // through CheckFirstFrameLocked, which can copy them into PathRecvFCVF.
  NrSetPath(m->mutable_path_start_context(), start);
  NrSetPath(m->mutable_path_enter_room(), enter);
  // The discarded first frame (node 4: fields 6 and 12) never travels.
  NrSetPath(m->mutable_path_recv_fcvf(), fcvf, 4);
  NrSetPath(m->mutable_path_notify_semi_arcv_id_list(), semi);
  NrSetPath(m->mutable_path_exit_room(), exit);
  NrSetPath(m->mutable_path_stop_context(), stop);
  NrSetPath(m->mutable_path_request_camera_view(), camera);
}

const char* NrPartName(int part, bool backup) {
  if (part == 0) return backup ? "ReportPartRoomBackup" : "ReportPartRoomCur";
  return backup ? "ReportPartSDKBackup" : "ReportPartSDKCur";
}

// A send's completion: holds the report weakly, so a pending send never keeps it alive.
class NodeReportSendDone : public AVCallback {
 public:
  NodeReportSendDone(AVNodeReportImpl* report, int part, bool backup, const NrDigest& digest)
      : m_report(report), m_part(part), m_backup(backup), m_digest(digest) {}
  void OnComplete(std::int32_t code, const std::string&) override {
    // Lock yields a strong reference for the length of the call, or null when the report is gone.
    // In that case the answer is dropped and the part file stays on disk for a later backup
    // report.
    AVObjectPtr<AVNodeReportImpl> report = m_report.Lock();
    if (report) report->OnSendComplete(m_part, m_backup, m_digest, code);
  }

 private:
  AVWeakPtr<AVNodeReportImpl> m_report;
  int m_part;
  bool m_backup;
  NrDigest m_digest;
};

}  // namespace

// The blank room record is not all zeros. The constructor, ResetRoomInfo and the SDK part share
// this function so that they agree on what "no room" looks like.
NodeRoomInfo DefaultNodeRoomInfo() {
  NodeRoomInfo info;
  info.video_recv_mode = 256;
  info.apn = "UNKNOWN";
  return info;
}

// What a room conversion reads, copied under the lock.
struct AVNodeReportImpl::Snapshot {
  NodeBasicInfo basic;
  NodeRoomInfo room;
  std::string appVersion;
  std::uint32_t audioSendAvg = 0;
  std::uint32_t audioRecvAvg = 0;
  std::uint64_t intervalEncoder = 0;
  std::uint64_t intervalDecoder = 0;
  std::uint32_t agc[3] = {};
  std::uint64_t notSyncTimeRate = 0;
  std::uint32_t notSyncCount = 0;
  std::uint32_t notSyncDuration = 0;
  std::uint32_t syncCounts[6] = {};
  std::uint64_t trueUpTime = 0;
  std::uint64_t truePlayTime = 0;
  NodePathInfo paths[8];
  // The two times as they were before CheckFirstFrameLocked ran, kept for the log line that shows
  // both candidates for the first frame.
  std::uint64_t fcvfEnd = 0;
  std::uint64_t subRender = 0;
  bool rebuilt = false;
};

bool AVNodeReportImpl::GetInstance(AVNodeReportImpl** out) {
  return GetGlobalObject<AVNodeReportImpl>(kGlobalSlotNodeReport, out);
}

AVNodeReportImpl::AVNodeReportImpl() : m_room(DefaultNodeRoomInfo()) {
  // Gives every slot its path id, which PathLocked searches by. Later writes replace a slot only
  // with a record of the same path, so these eight ids stay findable, and code below dereferences
  // the lookup without a null check. kPaths must match the length of kNrPaths.
  for (int i = 0; i < kPaths; ++i) ResetPathRecord(kNrPaths[i], &m_paths[i]);
}

AVNodeReportImpl::~AVNodeReportImpl() = default;

// Call with m_mutex held, and do not use the pointer after releasing it. Null means that the path
// is not one of the eight.
NodePathInfo* AVNodeReportImpl::PathLocked(std::int32_t path) {
  for (NodePathInfo& r : m_paths)
    if (r.path == path) return &r;
  return nullptr;
}

void AVNodeReportImpl::Init(std::uint64_t context, const std::string& dir) {
  // An empty directory means the working directory, and a missing slash is added because the names
  // below are simply appended: "/data/av" gives "/data/av/node_report_seried_data_part_room.dat".
  std::string base = dir.empty() ? std::string("./") : dir;
  if (base.back() != '/') base.push_back('/');
  {
    std::lock_guard<std::mutex> g(m_mutex);
    m_context = context;
    m_backupDir = base;
    m_partFile[kPartRoom] = base + "node_report_seried_data_part_room.dat";
    m_partFile[kPartSdk] = base + "node_report_seried_data_part_sdk.dat";
    m_copyFile[kPartRoom] = base + "SorelSDKROOM.dat";
    m_copyFile[kPartSdk] = base + "SorelSDKSDK.dat";
  }
  AVLOG(1, kNrModule, "AVNODEREPORT Init. backup_dir_ = %s.", base.c_str());
}

// Only the context and the directory are cleared. The part and copy file names stay, so the answer
// to a send still under way can find its file.
void AVNodeReportImpl::UnInit() {
  std::lock_guard<std::mutex> g(m_mutex);
  m_context = 0;
  m_backupDir.clear();
}

void AVNodeReportImpl::ResetBasicInfo() {
  std::lock_guard<std::mutex> g(m_mutex);
  m_basic = NodeBasicInfo();
}

void AVNodeReportImpl::SetBasicInfo(const NodeBasicInfo& info) {
  std::lock_guard<std::mutex> g(m_mutex);
  m_basic = info;
}

void AVNodeReportImpl::ResetRoomInfo() {
  std::lock_guard<std::mutex> g(m_mutex);
  m_room = DefaultNodeRoomInfo();
}

void AVNodeReportImpl::SetRoomInfo(const NodeRoomInfo& info) {
  std::lock_guard<std::mutex> g(m_mutex);
  m_room = info;
}

void AVNodeReportImpl::ResetNodeInfo(std::int32_t path) {
  std::lock_guard<std::mutex> g(m_mutex);
  if (NodePathInfo* r = PathLocked(path)) ResetPathRecord(path, r);
}

void AVNodeReportImpl::ResetContextPaths() {
  // ResetNodeInfo locks m_mutex for each path, and std::mutex is not recursive, so this method and
  // the two below must be called without the lock. Another thread can see some paths reset and
  // others not yet.
  ResetNodeInfo(kPathStartContext);
  ResetNodeInfo(kPathStopContext);
}

void AVNodeReportImpl::ResetRoomPaths() {
  // PathSubVideo is not in this list, so its record also outlives ResetAllPaths. It changes when
  // SetNodeInfo replaces it or ResetNodeInfo names it.
  for (std::int32_t path : {kPathEnterRoom, kPathRecvFCVF, kPathNotifySemiARCVIdList,
                            kPathRequestCameraView, kPathExitRoom})
    ResetNodeInfo(path);
}

void AVNodeReportImpl::ResetAllPaths() {
  ResetContextPaths();
  ResetRoomPaths();
}

void AVNodeReportImpl::SetNodeInfo(const NodePathInfo* info) {
  if (info == nullptr) return;
  {
    std::lock_guard<std::mutex> g(m_mutex);
    // The record says itself which slot it belongs to. It is copied whole, durations included, and
    // a record of an unknown path is dropped.
    NodePathInfo* r = PathLocked(info->path);
    if (r == nullptr) return;
    *r = *info;
  }
  if (info->path == kPathSubVideo) {
    // Reads the caller's record and not the stored one, so the log line needs no lock. A node that
    // can't be found is logged as 0.
    auto at = [info](std::int32_t node) {
      const NodeInfo* n = FindNode(*info, node);
      return static_cast<unsigned long long>(n != nullptr ? n->time : 0);
    };
    AVLOG(1, kNrModule,
          "=W=, SetNodeInfo path_info_sub_video_  start= %llu, start_recv_data = %llu, "
          "start_send_pkg_to_dec = %llu, start_dec_first_frame_success = %llu, "
          "start_do_render = %llu, ",
          at(23000), at(23003), at(23004), at(23005), at(23006));
  }
}

void AVNodeReportImpl::ClearUserStates() {
  std::lock_guard<std::mutex> g(m_mutex);
  std::fill(std::begin(m_userStates), std::end(m_userStates), false);
}

// The "Cur" kinds build a new part from the present state; the "Backup" kinds resend what the part
// file holds. Other values are ignored.
void AVNodeReportImpl::Report(std::uint32_t kind) {
  switch (kind) {
    case kNodeReportRoomCur:
      ReportPartCur(kPartRoom);
      break;
    case kNodeReportSdkCur:
      ReportPartCur(kPartSdk);
      break;
    case kNodeReportRoomBackup:
      ReportPartBackup(kPartRoom);
      break;
    case kNodeReportSdkBackup:
      ReportPartBackup(kPartSdk);
      break;
    default:
      break;
  }
}

bool AVNodeReportImpl::Save(std::uint32_t kind, bool quiet) {
  // Only the two current parts can be saved; for the backup kinds, which already are files, the
  // answer is false.
  if (kind == kNodeReportSdkCur) return SavePartSDKCur();
  if (kind != kNodeReportRoomCur) return false;
  {
    std::lock_guard<std::mutex> g(m_mutex);
    // A skipped save counts as success, so true does not prove that a file was written. The lock
    // ends with this block because SavePartRoomCur takes it again.
    if (m_skipRoomSave) return true;
  }
  return SavePartRoomCur(quiet);
}

void AVNodeReportImpl::GetEnterRoomTimeConsumeInfo(EnterRoomTimeConsumeInfo* out) {
  if (out == nullptr) return;
  {
    std::lock_guard<std::mutex> g(m_mutex);
    int k = 0;
    // The three paths are laid end to end in this order, and the log lines below rely on the
    // positions. PathEnterRoom has 18 nodes (0 to 17), PathRequestCameraView 4 (18 to 21) and
    // PathRecvFCVF 6 (22 to 27). `times` must hold 28 values; a changed order or node count moves
    // the indices used below.
    for (std::int32_t path : {kPathEnterRoom, kPathRequestCameraView, kPathRecvFCVF}) {
      const NodePathInfo* r = PathLocked(path);
      for (int i = 0; i < r->nodeCount; ++i) out->times[k++] = r->nodes[i].time;
    }
  }
  const auto* t = out->times;
  auto u = [t](int i) { return static_cast<unsigned long long>(t[i]); };
  AVLOG(1, kNrModule,
        "mRoomEventListener.onRoomEvent enterroom_start = %llu, enterroom_end = %llu, "
        "requestview_start = %llu, requestview_end = %llu",
        u(0), u(17), u(18), u(21));
  AVLOG(1, kNrModule,
        "enterroom_request_enter_room_end = %llu, recv_first_pkg = %llu, to_render = %llu", u(16),
        u(22), u(27));
}

void AVNodeReportImpl::AddAudioSample(std::uint32_t send, std::uint32_t recv) {
  std::lock_guard<std::mutex> g(m_mutex);
  // A sample counts only while its microphone state is on: 0 for the own side, 2 for the others.
  // Silence with the microphone closed therefore does not pull the averages down.
  if (m_userStates[0]) {
    m_audioSendSum += send;
    ++m_audioSendCount;
  }
  if (m_userStates[2]) {
    m_audioRecvSum += recv;
    ++m_audioRecvCount;
  }
}

void AVNodeReportImpl::SetAppVersion(const std::string& version) {
  {
    std::lock_guard<std::mutex> g(m_mutex);
    m_appVersion = version;
  }
  // Runs after m_mutex is released, so no lock of this object is held while calling into another
  // component. If that component is not registered, the version is still kept here for the
  // reports.
  auto stats =
      platform::ComponentRegistry::instance().get<AVQualityStatistics>(kAVQualityStatisticsName);
  if (stats) {
    stats->SetAppVersion(version);
  } else {
    AVLOG(1, kNrModule, "qualitystat is null, failed to reportAppVersion");
  }
}

void AVNodeReportImpl::AddVideoInterval(std::uint64_t encoder, std::uint64_t decoder) {
  std::lock_guard<std::mutex> g(m_mutex);
  m_intervalEncoder += encoder;
  m_intervalDecoder += decoder;
}

void AVNodeReportImpl::SetAudioAGCInfo(std::uint32_t enabled, std::uint32_t before,
                                       std::uint32_t after) {
  std::lock_guard<std::mutex> g(m_mutex);
  m_agc[0] = enabled;
  m_agc[1] = before;
  m_agc[2] = after;
}

// Call with m_mutex held. This also turns the user states off, so AddAudioSample ignores samples
// until SetUserState switches them on again. Path records, basic and room information are left
// alone.
void AVNodeReportImpl::ResetStatisticsLocked() {
  m_audioSendAvg = m_audioRecvAvg = 0;
  m_audioSendSum = m_audioRecvSum = m_audioSendCount = m_audioRecvCount = 0;
  m_trueUpTime = m_truePlayTime = 0;
  m_intervalEncoder = m_intervalDecoder = 0;
  m_notSyncTimeRate = 0;
  m_notSyncCount = m_notSyncDuration = 0;
  std::fill(std::begin(m_syncCounts), std::end(m_syncCounts), 0u);
  std::fill(std::begin(m_userStates), std::end(m_userStates), false);
  std::fill(std::begin(m_agc), std::end(m_agc), kNrAllOnes);
}

void AVNodeReportImpl::ResetStatistics() {
  std::lock_guard<std::mutex> g(m_mutex);
  ResetStatisticsLocked();
}

void AVNodeReportImpl::SetAVSyncStat(std::uint32_t less200, std::uint32_t less400,
                                     std::uint32_t less600, std::uint32_t less800,
                                     std::uint32_t less1000, std::uint32_t big1000, std::uint32_t a,
                                     std::uint32_t b, std::uint32_t c, std::uint32_t count) {
  std::lock_guard<std::mutex> g(m_mutex);
  // The counts replace the earlier ones and are not added up, unlike the audio and interval sums.
  // Their order, shortest delay first, fixes which byte of the packed rate each one ends up in.
  const std::uint32_t counts[6] = {less200, less400, less600, less800, less1000, big1000};
  std::copy(std::begin(counts), std::end(counts), m_syncCounts);
  // The longest of the three values is kept: 120, 300 and 80 give 300.
  m_notSyncDuration = std::max({a, b, c});
  m_notSyncCount = count;
}

void AVNodeReportImpl::AddTrueUpPlayTime(std::uint64_t upMs, std::uint64_t playMs) {
  std::lock_guard<std::mutex> g(m_mutex);
  m_trueUpTime += upMs;
  m_truePlayTime += playMs;
}

void AVNodeReportImpl::GetTrueUpPlayTime(std::uint64_t* upMs, std::uint64_t* playMs) {
  std::lock_guard<std::mutex> g(m_mutex);
  if (upMs != nullptr) *upMs = m_trueUpTime;
  if (playMs != nullptr) *playMs = m_truePlayTime;
}

void AVNodeReportImpl::SetUserState(std::int32_t kind, bool on) {
  // Keeps the index inside m_userStates. States 1 and 3 are stored and can be read back, but they
  // gate no audio samples and are not logged.
  if (kind < 0 || kind > 3) return;
  {
    std::lock_guard<std::mutex> g(m_mutex);
    m_userStates[kind] = on;
  }
  if (kind == 0) AVLOG(1, kNrModule, "AVNodeReport::EVNET_SELF_MIC_OPEN %d", on ? 1 : 0);
  if (kind == 2) AVLOG(1, kNrModule, "AVNodeReport::EVNET_OTHER_MIC_OPEN %d", on ? 1 : 0);
}

bool AVNodeReportImpl::GetUserState(std::int32_t kind) {
  if (kind < 0 || kind > 3) return false;
  std::lock_guard<std::mutex> g(m_mutex);
  return m_userStates[kind];
}

void AVNodeReportImpl::SetReportLevel(std::int32_t level) {
  std::lock_guard<std::mutex> g(m_mutex);
  // From level 2 on, SavePBFile writes a second copy of each sent part.
  m_reportLevel = level;
}

void AVNodeReportImpl::SetSkipRoomSave(bool skip) {
  std::lock_guard<std::mutex> g(m_mutex);
  m_skipRoomSave = skip;
}

std::string AVNodeReportImpl::RoomPartFile() {
  std::lock_guard<std::mutex> g(m_mutex);
  return m_partFile[kPartRoom];
}
std::string AVNodeReportImpl::SdkPartFile() {
  std::lock_guard<std::mutex> g(m_mutex);
  return m_partFile[kPartSdk];
}
std::string AVNodeReportImpl::RoomCopyFile() {
  std::lock_guard<std::mutex> g(m_mutex);
  return m_copyFile[kPartRoom];
}
std::string AVNodeReportImpl::SdkCopyFile() {
  std::lock_guard<std::mutex> g(m_mutex);
  return m_copyFile[kPartSdk];
}

// ---- conversion ----

void AVNodeReportImpl::CheckFirstFrameLocked() {
  // Sub-video frames are recorded on a path of their own, yet the first picture the user sees may
  // be one of them. This replaces the first-frame record with the sub-video's when that was
  // rendered earlier. The stored record itself changes, so a second run finds equal times and
  // leaves it as it is.
  NodePathInfo& fcvf = *PathLocked(kPathRecvFCVF);
  const NodePathInfo& sub = *PathLocked(kPathSubVideo);
  // Node positions: first frame start 0, udt 1, to decoder 2, decoded 3, discarded 4, end 5;
  // sub-video start 0, recv_data 3, to decoder 4, decoded 5, do_render 6.
  const std::uint64_t end = fcvf.nodes[5].time;
  const std::uint64_t render = sub.nodes[6].time;
  // Nothing is done if no sub-video frame was rendered, or if the recorded end is as early or
  // earlier. An end of 0 means that the first-frame path never finished, so a rendered sub-video
  // frame wins.
  if (render == 0 || (end != 0 && render >= end)) return;
  const int from[5] = {0, 3, 4, 5, 6};
  const int to[5] = {0, 1, 2, 3, 5};
  // Whole nodes are copied, time and return code together. Position 4, the discarded frame, has no
  // counterpart in the sub-video path and keeps its own value.
  for (int i = 0; i < 5; ++i) fcvf.nodes[to[i]] = sub.nodes[from[i]];
  const std::uint64_t start = sub.nodes[0].time, recv = sub.nodes[3].time,
                      toDec = sub.nodes[4].time, dec = sub.nodes[5].time;
  // The durations still describe the old nodes and must be worked out again. With start 1000, data
  // 1200, to decoder 1250, decoded 1300 and render 1340 they are 340, 200, 50, 50, -1 and 40; the
  // -1 is a discarded frame that was not recorded.
  std::int32_t* d = fcvf.timeConsuming;
  d[0] = ElapsedMs(render, start);
  d[1] = ElapsedMs(recv, start);
  // Without a time for the received data, d[1] is -1 and the way to the decoder is measured from
  // the start. With start 1000 and to decoder 1250 that gives 250.
  d[2] = d[1] == -1 ? ElapsedMs(toDec, start) : ElapsedMs(toDec, recv);
  d[3] = ElapsedMs(dec, toDec);
  d[4] = ElapsedMs(fcvf.nodes[4].time, dec);
  d[5] = ElapsedMs(render, dec);
}

void AVNodeReportImpl::CalcAVSyncTimeRateLocked() {
  m_notSyncDuration >>= 1;
  m_notSyncTimeRate = 0;
  // With no samples there are no shares, and the division below would be by zero; the rate stays
  // 0.
  if (m_notSyncCount == 0) return;
  for (int i = 0; i < 6; ++i) {
    // Each share is in half percent, so 200 means all samples, and it fills one byte of the packed
    // value. With a total of 40, counts of 20 and 10 become 100 and 50, in bits 0 to 7 and 8 to
    // 15. A share fits its byte as long as no count exceeds the total. The cast keeps the product
    // from overflowing 32 bits.
    const std::uint64_t share = static_cast<std::uint64_t>(m_syncCounts[i]) * 200u / m_notSyncCount;
    m_notSyncTimeRate |= share << (8 * i);
  }
}

// Takes everything in one hold of m_mutex, so the values in a report belong together. It is more
// than a read: it may rebuild the first-frame record, and it stores the new averages and sync rate
// in the members.
AVNodeReportImpl::Snapshot AVNodeReportImpl::TakeRoomSnapshot() {
  Snapshot s;
  std::lock_guard<std::mutex> g(m_mutex);
  s.fcvfEnd = PathLocked(kPathRecvFCVF)->nodes[5].time;
  s.subRender = PathLocked(kPathSubVideo)->nodes[6].time;
  CheckFirstFrameLocked();
  // Must come after CheckFirstFrameLocked. A rebuild always changes the end time, because it
  // happens only for an unset or a later end, so comparing the times is enough to detect it.
  s.rebuilt = PathLocked(kPathRecvFCVF)->nodes[5].time != s.fcvfEnd;
  // The sum is divided by 2000 first and by the number of samples second, dropping the remainder
  // both times: a sum of 600000 over 30 samples gives 300 and then 10. No samples give 0 and not a
  // division by zero.
  m_audioSendAvg = m_audioSendCount == 0
                       ? 0
                       : static_cast<std::uint32_t>(
                             static_cast<std::uint32_t>(m_audioSendSum / 2000) / m_audioSendCount);
  m_audioRecvAvg = m_audioRecvCount == 0
                       ? 0
                       : static_cast<std::uint32_t>(
                             static_cast<std::uint32_t>(m_audioRecvSum / 2000) / m_audioRecvCount);
  CalcAVSyncTimeRateLocked();
  s.basic = m_basic;
  s.room = m_room;
  s.appVersion = m_appVersion;
  s.audioSendAvg = m_audioSendAvg;
  s.audioRecvAvg = m_audioRecvAvg;
  s.intervalEncoder = m_intervalEncoder;
  s.intervalDecoder = m_intervalDecoder;
  std::copy(std::begin(m_agc), std::end(m_agc), s.agc);
  s.notSyncTimeRate = m_notSyncTimeRate;
  s.notSyncCount = m_notSyncCount;
  s.notSyncDuration = m_notSyncDuration;
  std::copy(std::begin(m_syncCounts), std::end(m_syncCounts), s.syncCounts);
  s.trueUpTime = m_trueUpTime;
  s.truePlayTime = m_truePlayTime;
  std::copy(std::begin(m_paths), std::end(m_paths), s.paths);
  return s;
}

void AVNodeReportImpl::ConvertToPBPartRoomCur(NodeReportPB* m, bool quiet) {
  if (m == nullptr) return;
  // From here on only the copy is used, so filling the message and logging do not hold up threads
  // that are recording.
  const Snapshot s = TakeRoomSnapshot();
  auto path = [&s](std::int32_t id) -> const NodePathInfo& {
    for (const NodePathInfo& r : s.paths)
      if (r.path == id) return r;
    // The lambda has to return some reference; the ids asked for below are all among the eight set
    // up by the constructor, so this line is not reached for them.
    return s.paths[0];
  };
  using ull = unsigned long long;
  AVLOG(1, kNrModule,
        "=W=, path_info_recv_fcvf_.end.time = %llu, path_info_sub_video_.start_do_render.time "
        "= %llu",
        static_cast<ull>(s.fcvfEnd), static_cast<ull>(s.subRender));
  if (s.rebuilt) {
    const NodePathInfo& sub = path(kPathSubVideo);
    AVLOG(1, kNrModule,
          "=W=, checkFirstFrame path_info_sub_video_  start= %llu, start_recv_data = %llu, "
          "start_send_pkg_to_dec = %llu, start_dec_first_frame_success = %llu, "
          "start_do_render = %llu, ",
          static_cast<ull>(sub.nodes[0].time), static_cast<ull>(sub.nodes[3].time),
          static_cast<ull>(sub.nodes[4].time), static_cast<ull>(sub.nodes[5].time),
          static_cast<ull>(sub.nodes[6].time));
  }
  NrFillBasic(m->mutable_basic_info(), s.basic, s.appVersion);
  NrFillRoom(m->mutable_room_info(), s.room);

  // These three flags belong to the quality report and are read outside the snapshot, so they may
  // be slightly newer than the other values.
  AVQualityReport* quality = AVQualityReport::GetInstance();
  const auto sendPkg = static_cast<std::uint32_t>(quality->GetAudioSendFlag());
  const auto recvPkg = static_cast<std::uint32_t>(quality->GetAudioRecvFlag());
  const auto hasEncodeDecode = static_cast<std::uint32_t>(quality->GetAVDirection());
  auto* send = m->mutable_audio_send_info();
  send->set_audio_send_avg(s.audioSendAvg);
  send->set_audio_send_pkg(sendPkg);
  send->set_true_up_time(s.trueUpTime);
  auto* recv = m->mutable_audio_recv_info();
  recv->set_audio_recv_avg(s.audioRecvAvg);
  recv->set_audio_recv_pkg(recvPkg);
  recv->set_true_play_time(s.truePlayTime);
  AVLOG(4, kNrModule, "=XA=,audiosend = %d, audiorecv = %d", static_cast<int>(s.audioSendAvg),
        static_cast<int>(s.audioRecvAvg));
  AVLOG(4, kNrModule, "=XA=, m_trueUpTime= %llu, m_truePlayTime = %llu",
        static_cast<ull>(s.trueUpTime), static_cast<ull>(s.truePlayTime));

  auto* interval = m->mutable_main_video_inteval_time();
  interval->set_encoder_interval(s.intervalEncoder);
  interval->set_decoder_interval(s.intervalDecoder);
  interval->set_has_encode_decode(hasEncodeDecode);
  AVLOG(4, kNrModule,
        "=Q=, appVersion = %s, audiosend = %d, audiorecv = %d, encdoer = %llu, decoder = %llu",
        s.appVersion.c_str(), static_cast<int>(s.audioSendAvg), static_cast<int>(s.audioRecvAvg),
        static_cast<ull>(s.intervalEncoder), static_cast<ull>(s.intervalDecoder));
  if (!quiet) {
    AVLOG(4, kNrModule, "=F=, audio_send_pkg = %lu, audio_recv_pkg = %lu, has_encode_decode = %lu",
          static_cast<unsigned long>(sendPkg), static_cast<unsigned long>(recvPkg),
          static_cast<unsigned long>(hasEncodeDecode));
  }
  auto* agc = m->mutable_av_audio_agc();
  agc->set_agc_enabled(s.agc[0]);
  agc->set_level_before_agc(s.agc[1]);
  agc->set_level_after_agc(s.agc[2]);
  AVLOG(4, kNrModule,
        "=F=, audio_agc_engbled = %u, audio_agc_level_before_agc = %u, "
        "audio_agc_level_after_agc = %u",
        s.agc[0], s.agc[1], s.agc[2]);

  // An exit not yet begun travels with its start and request times set to now.
  NodePathInfo exit = path(kPathExitRoom);
  // `exit` is a copy, so the stored record stays unset and the real exit can still be recorded
  // later. The positions are the nodes 40000, 40100 and 40200. Their return codes keep the value
  // they had.
  if (exit.nodes[0].time == 0) {
    const std::uint64_t now = GetCurrentTimeMs();
    exit.nodes[0].time = exit.nodes[1].time = exit.nodes[4].time = now;
  }
  // The stop path always goes out blank in a room part; its real record travels in the SDK part.
  NrFillPaths(m, path(kPathStartContext), path(kPathEnterRoom), path(kPathRecvFCVF),
              path(kPathNotifySemiARCVIdList), path(kPathRequestCameraView), exit,
              NrEmptyPath(kPathStopContext));

  auto* sync = m->mutable_av_not_sync_time();
  sync->set_not_sync_time_rate(s.notSyncTimeRate);
  sync->set_not_sync_count(s.notSyncCount);
  sync->set_not_sync_duration(s.notSyncDuration);
  AVLOG(1, kNrModule,
        "=W=OnTimer CalcAVSyncTimeRate m_less200 = %u, m_less400 = %u, m_less600 = %u, "
        "m_less800= %u, m_less1000 = %u, m_big1000= %u, m_not_sync_count= %lu, "
        "m_not_sync_time_rate=%llu",
        s.syncCounts[0], s.syncCounts[1], s.syncCounts[2], s.syncCounts[3], s.syncCounts[4],
        s.syncCounts[5], static_cast<unsigned long>(s.notSyncCount),
        static_cast<ull>(s.notSyncTimeRate));
  AVLOG(1, kNrModule,
        "=W=, m_not_sync_count = %lu, m_not_sync_duration = %lu, m_not_sync_time_rate = %llu, "
        "m_trueUpTime= %llu, m_truePlayTime = %llu",
        static_cast<unsigned long>(s.notSyncCount), static_cast<unsigned long>(s.notSyncDuration),
        static_cast<ull>(s.notSyncTimeRate), static_cast<ull>(s.trueUpTime),
        static_cast<ull>(s.truePlayTime));
  if (!quiet) {
    const std::uint64_t enterStart = path(kPathEnterRoom).nodes[0].time;
    const std::uint64_t firstEnd = path(kPathRecvFCVF).nodes[5].time;
    // The times are unsigned, so the difference makes sense only when the frame came after the
    // start of entering. A start of 5000 and a first frame at 6200 log 1200; without a frame
    // firstEnd is 0 and the line is left out.
    if (enterStart < firstEnd) {
      AVLOG(1, kNrModule, "=W=, Room see first video frame = %llu ",
            static_cast<ull>(firstEnd - enterStart));
    }
    AVLOG(1, kNrModule, "=W=, Room enterst = %llu, enteret = %llu, sdkappid = %lu, ",
          static_cast<ull>(enterStart), static_cast<ull>(path(kPathEnterRoom).nodes[17].time),
          static_cast<unsigned long>(s.basic.sdk_app_id));
  }
}

// The counterpart for the SDK's own life: basic information plus the real start and stop paths.
// Room information and room paths are filled with blanks, so both parts have the same layout and
// no data of a room appears in this one.
void AVNodeReportImpl::ConvertToPBPartSDKCur(NodeReportPB* m) {
  if (m == nullptr) return;
  NodeBasicInfo basic;
  std::string appVersion;
  NodePathInfo start, stop;
  {
    std::lock_guard<std::mutex> g(m_mutex);
    basic = m_basic;
    appVersion = m_appVersion;
    start = *PathLocked(kPathStartContext);
    stop = *PathLocked(kPathStopContext);
  }
  NrFillBasic(m->mutable_basic_info(), basic, appVersion);
  NrFillRoom(m->mutable_room_info(), DefaultNodeRoomInfo());
  NrFillPaths(m, start, NrEmptyPath(kPathEnterRoom), NrEmptyPath(kPathRecvFCVF),
              NrEmptyPath(kPathNotifySemiARCVIdList), NrEmptyPath(kPathRequestCameraView),
              NrEmptyPath(kPathExitRoom), stop);
  AVLOG(1, kNrModule, "=W=, SDK enterst = %llu, enteret = %llu, sdkappid = %lu, ",
        static_cast<unsigned long long>(start.nodes[0].time),
        static_cast<unsigned long long>(start.nodes[start.nodeCount - 1].time),
        static_cast<unsigned long>(basic.sdk_app_id));
}

std::string SerializeNodeReport(const pb::node_report& message) {
  // One size pass: an empty message serializes to no bytes.
  std::string bytes;
  // A failed serialization also ends as an empty string. The callers treat that as nothing to send
  // or save, so half-written bytes never reach the file or the channel.
  if (!message.SerializeToString(&bytes)) bytes.clear();
  return bytes;
}

// ---- parts, files and sends ----

// The parts are built on an arena: a room part is some hundred small messages, built on every
// hello and thrown away once serialized. The arena starts in a block on the caller's stack, so
// a part of the usual size takes no block from the heap.
namespace {
constexpr std::size_t kPartArenaBlock = 16 * 1024;

google::protobuf::ArenaOptions PartArenaOptions(char* block) {
  google::protobuf::ArenaOptions options;
  // The arena uses this block but does not own or free it; it must stay valid for as long as the
  // arena lives.
  options.initial_block = block;
  options.initial_block_size = kPartArenaBlock;
  return options;
}
}  // namespace

std::string AVNodeReportImpl::BuildRoomPart(bool quiet, bool withQuality) {
  // Declared before the arena on purpose: locals are destroyed in reverse order, so the block
  // outlives it. The message belongs to the arena and must not be deleted; the returned string is
  // a separate copy.
  alignas(std::max_align_t) char block[kPartArenaBlock];
  google::protobuf::Arena arena(PartArenaOptions(block));
  auto* message = google::protobuf::Arena::CreateMessage<pb::node_report>(&arena);
  ConvertToPBPartRoomCur(message, quiet);
  // The quality data is added to the same message after the room fields. Its second argument is
  // the opposite of `quiet`.
  if (withQuality) AVQualityReport::GetInstance()->ConvertPBQuality(message, !quiet);
  return SerializeNodeReport(*message);
}

std::string AVNodeReportImpl::BuildSdkPart() {
  alignas(std::max_align_t) char block[kPartArenaBlock];
  google::protobuf::Arena arena(PartArenaOptions(block));
  auto* message = google::protobuf::Arena::CreateMessage<pb::node_report>(&arena);
  ConvertToPBPartSDKCur(message);
  return SerializeNodeReport(*message);
}

void AVNodeReportImpl::ReportPartCur(int part) {
  const char* name = NrPartName(part, false);
  AVLOG(1, kNrModule, "=W=AVNODEREPORT AVREPORT %s.", name);
  NodeBasicInfo basic;
  NodeRoomInfo room;
  NodePathInfo paths[kPaths];
  {
    std::lock_guard<std::mutex> g(m_mutex);
    // This copy is only for printing. BuildRoomPart takes its own snapshot later, so the printed
    // first-frame path is the one before CheckFirstFrameLocked, and the part may already contain
    // newer values.
    basic = m_basic;
    room = m_room;
    std::copy(std::begin(m_paths), std::end(m_paths), paths);
  }
  auto printPath = [&paths](std::int32_t id) {
    for (const NodePathInfo& r : paths)
      if (r.path == id) PrintPathInfo(&r, "AVNODEREPORT");
  };
  PrintBasicInfo(basic, "AVNODEREPORT");
  if (part == kPartRoom) {
    PrintRoomInfo(room, "AVNODEREPORT");
    for (std::int32_t id : {kPathStartContext, kPathEnterRoom, kPathRecvFCVF,
                            kPathNotifySemiARCVIdList, kPathRequestCameraView, kPathExitRoom})
      printPath(id);
  } else {
    printPath(kPathStartContext);
    printPath(kPathStopContext);
  }
  const std::string bytes = part == kPartRoom ? BuildRoomPart(false, true) : BuildSdkPart();
  if (bytes.empty()) {
    AVLOG(1, kNrModule, "AVNODEREPORT AVREPORT %s failedly. seried_data == NULL.", name);
    return;
  }
  AVLOG(1, kNrModule, "=W=AVNODEREPORT AVREPORT %s. size = %d, SUCC!!!!!!", name,
        static_cast<int>(bytes.size()));
  // The last argument asks Send to keep the bytes on disk until they are acknowledged.
  Send(part, false, bytes, true);
}

void AVNodeReportImpl::ReportPartBackup(int part) {
  const char* name = NrPartName(part, true);
  AVLOG(1, kNrModule, "=W=AVNODEREPORT AVREPORT %s.", name);
  std::string file;
  {
    std::lock_guard<std::mutex> g(m_mutex);
    file = m_partFile[part];
  }
  // The name is empty until Init has run. An empty or unreadable file below ends the call in the
  // same way, with nothing to resend.
  if (file.empty()) return;
  std::string bytes;
  {
    std::lock_guard<std::mutex> g(m_fileMutex);
    ReadWholeFile(file, &bytes);
  }
  if (bytes.empty()) return;
  AVLOG(1, kNrModule, "=W=, Read file  = %s, size = %d", file.c_str(),
        static_cast<int>(bytes.size()));
  {
    // The file still holds the bytes of a send in flight: that send answers for them.
    std::lock_guard<std::mutex> g(m_mutex);
    const NrDigest digest = NrDigestOf(bytes);
    // Without this check a backup report made during a send would deliver the same part twice.
    if (std::find(m_pending[part].begin(), m_pending[part].end(), digest) !=
        m_pending[part].end()) {
      return;
    }
  }
  AVLOG(1, kNrModule, "=W=AVNODEREPORT AVREPORT %s. size = %d, SUCC!!!!!!", name,
        static_cast<int>(bytes.size()));
  // The bytes were just read from the part file, so there is no need to write them back.
  Send(part, true, bytes, false);
}

void AVNodeReportImpl::Send(int part, bool backup, const std::string& bytes, bool writeFile) {
  IMChannelHelp channel;
  // Without a usable channel the method leaves before anything is marked as pending, written or
  // sent.
  if (!channel.IsValid() || !channel->CanSendQualityReport()) return;
  const NrDigest digest = NrDigestOf(bytes);
  {
    std::lock_guard<std::mutex> g(m_mutex);
    // Registered before the request goes out, so the completion finds the entry however early it
    // comes. Sending the same bytes twice adds two entries, and each completion removes one.
    m_pending[part].push_back(digest);
  }
  AVCallbackSafeOnMainThread* wrapper = nullptr;
  AVCallbackSafeOnMainThread::Create(&wrapper);
  auto* done = new NodeReportSendDone(this, part, backup, digest);
  wrapper->SetCallback(done);
  // Drops the reference that came from `new`; from here on the wrapper keeps the callback alive.
  done->Release();
  CBIBuffer buffer;
  buffer.Append(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                static_cast<std::uint32_t>(bytes.size()));
  // The file has to be written before the request. An answer deletes the file only if it finds the
  // sent bytes in it, so writing afterwards could leave an acknowledged part on disk to be sent
  // again.
  if (writeFile) SavePBFile(bytes, part);
  // An answer inside the call is queued by the wrapper, never run within it.
  wrapper->SetAsync(true);
  channel->QualityReportRequest(kNrQualityType, buffer, wrapper);
  wrapper->SetAsync(false);
  wrapper->Release();
}

void AVNodeReportImpl::OnSendComplete(int part, bool backup, const NrDigest& digest,
                                      std::int32_t code) {
  // `part` indexes the arrays below, which have one entry for the room and one for the SDK.
  if (part != kPartRoom && part != kPartSdk) return;
  static const char* const kDone[2][2] = {{"ReportRoomCur", "ReportRoomBackup"},
                                          {"ReportSdkCur", "ReportSdkBackup"}};
  AVLOG(1, kNrModule, "=W=AVNODEREPORT AVREPORT %s_OnComplete. ret_code = %d.",
        kDone[part][backup ? 1 : 0], code);
  std::string file;
  {
    std::lock_guard<std::mutex> g(m_mutex);
    auto& pending = m_pending[part];
    auto it = std::find(pending.begin(), pending.end(), digest);
    // Done for every return code. After a failure the bytes are no longer in flight, so
    // ReportPartBackup may send them from the file again.
    if (it != pending.end()) pending.erase(it);
    file = m_partFile[part];
  }
  // A code other than 0 means the part was not accepted, and its file stays for the next backup
  // report.
  if (code != 0 || file.empty()) return;
  AVLOG(1, kNrModule, "=W=AVNODEREPORT AVREPORT %s = %s.",
        part == kPartRoom ? "DeletePartRoomBackup" : "DeletePartSDKBackup", file.c_str());
  // Only the acknowledged bytes go: a later save keeps its newer file.
  std::lock_guard<std::mutex> g(m_fileMutex);
  // Reading, comparing and removing happen in one hold of m_fileMutex, so no save can put newer
  // bytes into the file between the comparison and the removal.
  std::string held;
  ReadWholeFile(file, &held);
  if (!held.empty() && NrDigestOf(held) == digest) std::remove(file.c_str());
}

bool AVNodeReportImpl::SavePart(int part, const std::string& bytes) {
  std::string file;
  {
    std::lock_guard<std::mutex> g(m_mutex);
    file = m_partFile[part];
  }
  // False covers both a part that could not be built and a call before Init; neither touches the
  // existing file.
  if (bytes.empty() || file.empty()) return false;
  bool ok;
  {
    std::lock_guard<std::mutex> g(m_fileMutex);
    // Written under the file lock alone, after the name was copied, so slow disk access does not
    // block the setters.
    ok = WriteWholeFile(file, bytes);
  }
  if (!ok) {
    AVLOG(1, kNrModule, "AVNODEREPORT AVREPORT %s failedly. file == NULL, %s = %s.",
          part == kPartRoom ? "SavePartRoomCur" : "SavePartSDKCur",
          part == kPartRoom ? "backup_filename_part_room_" : "backup_filename_part_sdk_",
          file.c_str());
  }
  return ok;
}

bool AVNodeReportImpl::SavePartRoomCur(bool quiet) {
  // Uses the same conversion as a report, quality data included, so the file can later be sent
  // unchanged by ReportPartBackup.
  return SavePart(kPartRoom, BuildRoomPart(quiet, true));
}

bool AVNodeReportImpl::SavePartSDKCur() {
  AVLOG(1, kNrModule, "AVNODEREPORT AVREPORT SavePartSDKCur.");
  NodeBasicInfo basic;
  NodePathInfo start, stop;
  {
    // Copied for printing only; BuildSdkPart reads the members again under its own lock.
    std::lock_guard<std::mutex> g(m_mutex);
    basic = m_basic;
    start = *PathLocked(kPathStartContext);
    stop = *PathLocked(kPathStopContext);
  }
  PrintBasicInfo(basic, "AVNODEREPORT");
  PrintPathInfo(&start, "AVNODEREPORT");
  PrintPathInfo(&stop, "AVNODEREPORT");
  return SavePart(kPartSdk, BuildSdkPart());
}

// The save that goes with a send. Unlike SavePart it returns nothing: a failed write is only
// logged, and the send goes ahead without a file to fall back on.
void AVNodeReportImpl::SavePBFile(const std::string& bytes, int part) {
  if (bytes.empty() || (part != kPartRoom && part != kPartSdk)) return;
  std::string file, copy;
  std::int32_t level;
  {
    std::lock_guard<std::mutex> g(m_mutex);
    file = m_partFile[part];
    copy = m_copyFile[part];
    level = m_reportLevel;
  }
  bool partOk, copyOk = false;
  {
    std::lock_guard<std::mutex> g(m_fileMutex);
    partOk = WriteWholeFile(file, bytes);
    // The copy is not deleted when the server acknowledges the part, since OnSendComplete handles
    // the part file only. It stays until a later send overwrites it.
    if (level >= 2) copyOk = WriteWholeFile(copy, bytes);
  }
  if (partOk) {
    AVLOG(1, kNrModule, "=W=, save pb file type = %d, size = %d", part,
          static_cast<int>(bytes.size()));
  } else {
    AVLOG(1, kNrModule, "=W=, save pb file failed. file = %s", file.c_str());
  }
  if (level < 2) return;
  if (copyOk) {
    AVLOG(1, kNrModule, "=W=, save pb for qa file type = %d, size = %d", part,
          static_cast<int>(bytes.size()));
  } else {
    AVLOG(1, kNrModule, "=W=, save pb for qa file failed. file = %s", copy.c_str());
  }
}

}  // namespace morvane::av
