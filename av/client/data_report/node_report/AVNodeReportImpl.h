#pragma once
// The node report: the SDK's node paths, the user's basic and room information and a handful of
// session statistics, sent to the service as quality reports of type 2 in two independent parts:
//   SDK part:  basic information, the context start and stop paths;
//   room part: basic and room information, the paths of one room stay, the session statistics
//              and the quality report's per-stream records.
// Each part stays in a file of the AV log folder ("node_report_seried_data_part_room.dat",
// "..._sdk.dat") until the service acknowledged it, so a part lost by a crash or a failed send
// goes out at the next context start (SDK part, `Report(4)`) or room entry (room part,
// `Report(3)`). At report level 2 or more every sent current part is also copied to
// "SorelSDKROOM.dat" / "SorelSDKSDK.dat".
//
// Sends and acknowledgements: each send remembers the digest of its bytes until its completion.
// An acknowledgement of 0 removes the part file only while the file still holds those bytes (a
// later save keeps its newer file); a stored-part send is skipped while the file holds the bytes
// of a send still pending (no double send of one part). Completions come back on the main
// thread and hold the report weakly: a report gone meanwhile hears nothing.
//
// One report per process, in slot 10 of the global object table (`GetInstance`); the context
// reaches it by name (`AVNodeReport`, registered by `RegisterAVNodeReportPort`).
//
// Thread safety: every operation from any thread. One mutex guards all state (records, paths,
// statistics, flags, file names, pending digests); a conversion takes a snapshot under it and
// builds the message outside it. File reads and writes are serialised by a second mutex, never
// taken inside the first. Sends and their completions run on the caller's (main) thread.

#include <array>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "av/client/data_report/node_report/AVNodeRecordImpl.h"
#include "avbase/common/AVObject.h"

namespace morvane::av::brisa::node::report {
class node_report;
}  // namespace morvane::av::brisa::node::report

namespace morvane::av {

using NodeBasicInfo = NodeReportCommonInfo;
using NodeRoomInfo = NodeReportRoomInfo;

// The report's empty room information: receive mode 256, access point "UNKNOWN".
NodeRoomInfo DefaultNodeRoomInfo();

// The 28 times of room event 100: the 18 PathEnterRoom node times, the 4 PathRequestCameraView
// node times, the 6 PathRecvFCVF node times.
struct EnterRoomTimeConsumeInfo {
  std::uint64_t times[28] = {};
};

// Report kinds of `Report` and `Save`.
enum NodeReportKind : std::uint32_t {
  kNodeReportRoomCur = 1,
  kNodeReportSdkCur = 2,
  kNodeReportRoomBackup = 3,
  kNodeReportSdkBackup = 4,
};

class AVNodeReportImpl : public AVObject {
 public:
  using NodeReportPB = brisa::node::report::node_report;

  // The process's report with a reference for the caller; false once the table is torn down.
  static bool GetInstance(AVNodeReportImpl** out);
  AVNodeReportImpl();
  ~AVNodeReportImpl() override;

  // `dir` "" means "./"; a missing final "/" is added.
  void Init(std::uint64_t context, const std::string& dir);
  void UnInit();
  void ResetBasicInfo();
  void SetBasicInfo(const NodeBasicInfo& info);
  void ResetRoomInfo();
  void SetRoomInfo(const NodeRoomInfo& info);
  void ResetNodeInfo(std::int32_t path);
  void ResetContextPaths();
  // Enter room, first frame, semi-automatic receive list, camera view, exit (not sub-video).
  void ResetRoomPaths();
  void ResetAllPaths();
  // Copies a whole path record by its id (null or an unknown id: nothing).
  void SetNodeInfo(const NodePathInfo* info);
  void ClearUserStates();
  void Report(std::uint32_t kind);
  bool Save(std::uint32_t kind, bool quiet);
  void GetEnterRoomTimeConsumeInfo(EnterRoomTimeConsumeInfo* out);
  void AddAudioSample(std::uint32_t send, std::uint32_t recv);
  void SetAppVersion(const std::string& version);
  void AddVideoInterval(std::uint64_t encoder, std::uint64_t decoder);
  void SetAudioAGCInfo(std::uint32_t enabled, std::uint32_t before, std::uint32_t after);
  void ResetStatistics();
  void SetAVSyncStat(std::uint32_t less200, std::uint32_t less400, std::uint32_t less600,
                     std::uint32_t less800, std::uint32_t less1000, std::uint32_t big1000,
                     std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t count);
  void AddTrueUpPlayTime(std::uint64_t upMs, std::uint64_t playMs);
  void GetTrueUpPlayTime(std::uint64_t* upMs, std::uint64_t* playMs);
  // Kinds 0 own microphone, 1 own second flag, 2 another's microphone, 3 others' second flag.
  void SetUserState(std::int32_t kind, bool on);
  bool GetUserState(std::int32_t kind);
  void SetReportLevel(std::int32_t level);
  void SetSkipRoomSave(bool skip);

  // The two parts as messages (the room part without the quality report's records).
  void ConvertToPBPartRoomCur(NodeReportPB* message, bool quiet);
  void ConvertToPBPartSDKCur(NodeReportPB* message);

  std::string RoomPartFile();
  std::string SdkPartFile();
  std::string RoomCopyFile();
  std::string SdkCopyFile();

  // A send's completion (the weak delegate's target); `digest` names the bytes sent.
  void OnSendComplete(int part, bool backup, const std::array<std::uint8_t, 32>& digest,
                      std::int32_t code);
  // The room part built and serialized, as each hello sends it (`quiet`: without the per-value
  // lines); empty when there are no bytes.
  std::string BuildRoomPart(bool quiet, bool withQuality);

 private:
  struct Snapshot;
  static constexpr int kPaths = 8;
  static constexpr int kPartRoom = 0;
  static constexpr int kPartSdk = 1;

  NodePathInfo* PathLocked(std::int32_t path);
  void CheckFirstFrameLocked();
  void CalcAVSyncTimeRateLocked();
  void ResetStatisticsLocked();
  Snapshot TakeRoomSnapshot();

  std::string BuildSdkPart();
  void ReportPartCur(int part);
  void ReportPartBackup(int part);
  bool SavePartRoomCur(bool quiet);
  bool SavePartSDKCur();
  // Writes a part file; false when there are no bytes or the file cannot be written.
  bool SavePart(int part, const std::string& bytes);
  void SavePBFile(const std::string& bytes, int part);
  // Hands `bytes` to the current channel as type 2; writes the part file first when `writeFile`.
  void Send(int part, bool backup, const std::string& bytes, bool writeFile);

  std::mutex m_mutex;
  std::uint64_t m_context = 0;
  NodeBasicInfo m_basic;
  NodeRoomInfo m_room;
  std::string m_appVersion;
  std::uint32_t m_audioSendAvg = 0;
  std::uint32_t m_audioRecvAvg = 0;
  std::uint64_t m_intervalEncoder = 0;
  std::uint64_t m_intervalDecoder = 0;
  std::uint32_t m_agc[3] = {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu};
  std::uint64_t m_audioSendSum = 0;
  std::uint64_t m_audioRecvSum = 0;
  std::uint64_t m_audioSendCount = 0;
  std::uint64_t m_audioRecvCount = 0;
  std::uint64_t m_notSyncTimeRate = 0;
  std::uint32_t m_notSyncCount = 0;
  std::uint32_t m_notSyncDuration = 0;
  std::uint32_t m_syncCounts[6] = {};  // below 200, 400, 600, 800, 1000 ms, above
  std::uint64_t m_trueUpTime = 0;
  std::uint64_t m_truePlayTime = 0;
  bool m_userStates[4] = {};
  std::int32_t m_reportLevel = 1;
  bool m_skipRoomSave = false;
  NodePathInfo m_paths[kPaths];
  std::string m_backupDir;
  std::string m_partFile[2];  // room, SDK
  std::string m_copyFile[2];
  std::vector<std::array<std::uint8_t, 32>> m_pending[2];  // digests of sends in flight

  std::mutex m_fileMutex;  // file reads and writes; never held with m_mutex
};

// The serialized message; empty for a message of size 0 or a failed serialization.
std::string SerializeNodeReport(const brisa::node::report::node_report& message);

// Registers the by-name view of the process's report (`kAVNodeReportName`) unless one is.
void RegisterAVNodeReportPort();

}  // namespace morvane::av
