#pragma once
// `AVGQualityStatistics`: the process-wide holder of a room's quality statistics (slot 7 of the
// global object table). The context resets it when the application information is set; the
// room logic, the session and the context write its statistics record while a room is in use;
// when the room has been left the context asks for one report (`DoReport`): the record becomes
// an `AllReportContent` (morvane.av.quality.report), handed to the signalling channel's quality
// report (kind 1) and, at report level 2 or more, written to "SorelSDKQuality.dat" in the
// report directory (the log writer's directory when none is set).
//
// Histograms: eight buckets and seven ascending bounds; a value goes to the first bucket whose
// bound is at least the value, above the seventh bound to bucket 7. Histograms with six bounds
// take 0xFFFFFFFF as their seventh, so nothing reaches bucket 7. Four-bucket histograms have
// three bounds. At report time each bucket becomes its share, counter × 200 / total in unsigned
// 32-bit arithmetic (200 = every sample); a histogram without samples is an empty message.
//
// Thread safety: any thread. One mutex guards the statistics record, the feature record, the
// sums, the maps, the strings and the level: every write goes through the object (`Modify` and
// the named setters), so `Reset` never frees a record under a writer. Nothing is called out
// under the mutex: `DoReport` builds the bytes under it and sends them after releasing it.

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "avbase/common/AVObject.h"

namespace morvane::av {

template <int N>
struct tagQualityHistogram {
  std::array<std::uint32_t, N> count{};
  std::uint32_t total = 0;
  std::array<std::uint32_t, N - 1> bound{};

  void SetBounds(std::initializer_list<std::uint32_t> bounds) {
    bound.fill(0xFFFFFFFF);
    int i = 0;
    for (std::uint32_t b : bounds) bound[i++] = b;
  }
  void Add(std::uint32_t value) {
    int i = 0;
    while (i < N - 1 && value > bound[i]) ++i;
    ++count[i];
    ++total;
  }
  // Eight-bucket with off (six bounds): off counts in the last bucket whatever the value; on,
  // values above the sixth bound go to the seventh.
  void AddWithOff(std::uint32_t value, bool on) {
    if (!on) {
      ++count[N - 1];
      ++total;
      return;
    }
    int i = 0;
    while (i < N - 2 && value > bound[i]) ++i;
    ++count[i];
    ++total;
  }
};
using tagHistogram8 = tagQualityHistogram<8>;
using tagHistogram7 = tagQualityHistogram<7>;
using tagHistogram4 = tagQualityHistogram<4>;

// The statistics record, in report order. Members the report only carries are indexed by their
// field number in the report's message.
struct tagQualityStatRecord {
  std::uint32_t dwReportKind = 0;

  struct Basic {
    std::string strDeviceModel;
    std::uint32_t dwDeviceType = 0, dwPhysicalCpu = 0, dwLogicalCpu = 0;
    std::string strCpuFrequency;
    std::uint32_t dwCpuKind = 0, dwDeviceFlags = 0;
    std::string strOSVersion, strApName;
    std::uint32_t dwNetType = 0;
    std::string strAppIdAt3rd, strIdentifier;
    std::uint64_t ddwTinyId = 0;
    std::uint32_t dwValue14 = 0, dwValue15 = 0, dwSdkAppId = 0, dwSdkVersion = 0;
    std::uint32_t dwServerFlag = 0;       // field 18
    std::set<std::uint32_t> setClientIP;  // field 19: server marks of the room replies
  } basic;

  // ConnectInfo: field n of type uint32 in u32[n], of type uint64 in u64[n]; field 3 a text.
  struct Connect {
    std::array<std::uint32_t, 43> u32{};
    std::array<std::uint64_t, 43> u64{};
    std::string str3;
  } connect;
  enum : int {
    kConnLoginWanIP = 5,
    kConnInterfaceIP = 7,
    kConnConnected = 9,
    kConnEndResult = 10,
    kConnEnterRoomTime = 11,
    kConnExitRoomTime = 12,
    kConnFixed26 = 26,
    kConnUpLossSum = 34,
    kConnErrcode = 36,  // u64
    kConnFirstVFWaitByAutoPush = 40,
    kConnFirstVFWaitByReqView = 41,
    kConnInRoomMs = 42,
  };

  // The room channel's connection as its network processor last saw it. The interface server's
  // address also goes to ConnectInfo field 7; the rest is kept here for the report's readers
  // and is not part of the report's message. A reset forgets all of it, so the local address is
  // taken once per room entry.
  struct CsLink {
    std::uint32_t serverIp = 0;  // as the channel takes it (network order)
    std::uint16_t serverPort = 0;
    std::uint32_t sendMode = 0;  // 1 without a UDT sender, 3 with one; 0 before the first connect
    bool hasLocal = false;
    std::uint32_t localIp = 0;
    std::uint16_t localPort = 0;
    std::int32_t lastResult = 0;  // the last non-zero server result code
  } csLink;

  struct Audio {
    std::array<std::uint32_t, 5> basic{};
    std::array<std::uint64_t, 3> sums{};
    std::uint32_t sumCount = 0;
    tagHistogram8 SendBitRate, RecvBitRate, SendLossPackRate, RecvLossPackRate, LinkDelay;
    std::array<std::uint32_t, 7> QualityRate{};
    tagHistogram4 Jitter;
  } audio;

  struct AudioVideo {
    tagHistogram8 SendBitRate, RecvBitRate, SendLossPackRate, RecvLossPackRate, SendLossPackMode,
        RecvLossPackMode;
  } av;

  struct Video {
    tagHistogram8 SendMainBigViewBitRate, SendMainSmallViewBitRate, SendSubViewBitRate,
        RecvMainViewBitRate, RecvMainViewDecodeBitRate, RecvSubViewBitRate,
        RecvDecodeSubViewBitRate, SendLossPackRate, RecvLossPackRate, SendBigViewEncodeFrameRate,
        SendSmallViewEncodeFrameRate, SendSubViewEncodeFrameRate, RecvMainViewDecodeFrameRate,
        RecvSubViewDecodeFrameRate, EncodeResolution, CaptureFrameRate;
    tagHistogram4 SendMainViewCount, Jitter;
    tagHistogram7 AudioQualityInAV;
    tagHistogram8 CameraVFRenderInteval, SubVFRenderInteval;  // reported as raw counters
  } video;

  tagHistogram8 IntServerDelay, VoCPUUsagRate, SysCPUUsageRate, RoomMemberCount;

  // The session's figures of the room stay (kept for the record's readers; the report carries
  // the audio levels in `audio.QualityRate` and the rest in the distributions above).
  struct Session {
    // Video quality on a 0 to 50 scale: counters for 0, ≤10, ≤20, ≤30, ≤40, ≤50 (none above).
    struct FixedTens {
      std::array<std::uint32_t, 6> count{};
      std::uint64_t sum = 0;
      std::uint32_t samples = 0;
    } VideoQuality;
    std::uint32_t dwRoomState = 0;  // the state setter's value
    std::uint64_t ddwCpuAppSum = 0, ddwCpuSysSum = 0;
    std::uint32_t dwCpuSamples = 0;
    std::uint64_t ddwDelaySum = 0, ddwRttSum = 0;  // per hello: weighted loss, RTT
    std::uint32_t dwRoomSamples = 0;
    std::uint32_t dwMicDurationMs = 0, dwSpeakerDurationMs = 0;
    // Video source durations: [0] types 1 and 5, [1] type 2, [2] type 3, [3] type 4.
    std::array<std::uint32_t, 4> dwVideoSrcDurationMs{};
    std::uint32_t dwBigBreaks = 0, dwSmallBreaks = 0;
    std::array<std::uint8_t, 7> cVideoSendLevels{};
    std::uint64_t ddwVideoFigure1 = 0, ddwVideoFigure2 = 0;
  } session;

  // What the SDK's context and room keep here for a stay. The report has no field for them:
  // they are read back, never sent.
  struct Room {
    // The role record: engine scene and role, and whether the role's type is other than 2.
    std::int32_t nScene = 0, nRole = 0;
    std::uint32_t dwNotType2 = 0;
    // Joined members: +1 per member announced by a join, -1 per member removed; the text holds
    // each joined identifier followed by "|".
    std::uint32_t dwJoinedCount = 0;
    std::string strJoined;
    // The AV state the server confirmed: 10700 sending (state 3), 10600 (state 1).
    std::uint64_t ddwAVStateMark = 0;
  } room;

  // Zero counters, the bounds of a new statistics period and the error code 10001.
  tagQualityStatRecord();
};

// The room ids of the report header and the feature counters.
struct tagQualityFeatureRecord {
  std::uint64_t ddwRoomID = 0;
  std::uint64_t ddwRoomIDEx = 0;  // the room id and the instance printed one after the other
  std::uint32_t dwisEnableBeauty = 0, nBeautyParam = 0, dwEnableFilterTimes = 0,
                dwEnablePendantTimes = 0, dwChangeVoiceTimes = 0, dwEnableScreenShareTimes = 0;
};

class AVGQualityStatistics : public AVObject {
 public:
  AVGQualityStatistics();
  ~AVGQualityStatistics() override;

  // The table's instance with a reference for the caller; false once the table is gone.
  static bool GetInstance(AVGQualityStatistics** out);

  // Keeps a counted object for its holder (the report does not use it).
  virtual void AttachObject(AVObject* object);
  virtual void DoReport();
  virtual void Reset();
  virtual void SetReportLevel(std::int32_t level);
  virtual void AddAudioSample(std::int64_t send, std::int64_t recv);
  virtual void AddVideoSample(std::int64_t send, std::int64_t recv, bool isSub);
  // The video sums over their sample count: main send, main receive, sub send, sub receive
  // (0 without samples).
  void GetAverageBitrates(std::uint64_t out[4]);

  void SetAppVersion(const std::string& version);
  void SetFeatureState(std::int32_t kind, std::uint32_t value);
  void SetReportDir(const std::string& directory);
  // The room state as the room logic last set it (the session samples CPU from state 2 on).
  void SetRoomState(std::uint32_t state);
  std::uint32_t GetRoomState();

  // Runs `writer` on the record under the object's mutex. It must only read and write the
  // record: no calls out, no other locks.
  void Modify(const std::function<void(tagQualityStatRecord&)>& writer);
  // The room reply values: the room information, the server marks and the report header.
  void SetRoomID(std::uint32_t roomId);
  void SetServerFlag(std::uint32_t flag);
  void InsertServerMark(std::uint32_t mark);
  void SetReportHeader(std::uint64_t roomId, std::uint64_t roomIdEx);

  // The member's times in map pair `pair` (0 to 2: maps 2·pair and 2·pair + 1); false when the
  // member is in neither map of the pair. Absent from one map, its time there reads 0.
  bool GetUserTimes(std::uint64_t tinyId, int pair, std::uint64_t* first, std::uint64_t* second);
  // The sample map: the value under its smallest key (0 when empty) is what the room logic
  // keeps after each hello reply.
  void SetSampleValue(std::uint32_t key, std::uint32_t value);
  std::uint32_t GetSmallestKeyValue();
  std::uint32_t GetSampleCount();
  // The end report's frame-rate sums and counts: 0 the first encode entry's rate, 1 the third
  // one's, 2 main video decode rates, 3 sub video decode rates. Answers the new sum.
  std::uint64_t AddEndReportFps(int which, std::uint32_t fps);
  void GetEndReportFps(int which, std::uint64_t* sum, std::uint32_t* count);
  void SetUserTime(int map, std::uint64_t tinyId, std::uint64_t value);
  // A picture of `tinyId`'s stream pair `pair` (0 main, 1 small, 2 sub video) handed to the
  // renderer: its capture time stamp into map 2·pair and the tick it was played at into map
  // 2·pair + 1, together (the room logic's A/V sync sampling reads them as one position).
  void SetUserPlayPosition(int pair, std::uint64_t tinyId, std::uint32_t captureTs,
                           std::uint32_t playTick);
  // The same on the process-wide instance, played now (the process clock's milliseconds, low 32
  // bits: the audio engine's play ticks run on that clock too); nothing without the instance.
  static void RecordPlayPosition(int pair, std::uint64_t tinyId, std::uint32_t captureTs);
  void ClearUserTimes();

  tagQualityStatRecord GetRecordForTesting();
  tagQualityFeatureRecord GetFeatureForTesting();
  std::uint32_t GetRoomIDForTesting();
  // The bytes of the last report handed to the channel.
  std::string GetLastReportForTesting();

 private:
  std::string FillReportLocked();

  std::mutex m_mutex;
  std::unique_ptr<tagQualityStatRecord> m_pRecord;      // guarded by m_mutex
  std::unique_ptr<tagQualityFeatureRecord> m_pFeature;  // guarded by m_mutex
  AVObject* m_pAttached = nullptr;                      // one reference; guarded by m_mutex
  std::string m_reportDir;                              // guarded by m_mutex
  std::int32_t m_level = 1;                             // guarded by m_mutex
  std::string m_appVersion;                             // guarded by m_mutex
  std::uint32_t m_dwRoomID = 0;                         // guarded by m_mutex
  std::int64_t m_videoSendSum = 0, m_videoRecvSum = 0, m_videoCount = 0;  // guarded by m_mutex
  std::int64_t m_subSendSum = 0, m_subRecvSum = 0, m_subCount = 0;        // guarded by m_mutex
  std::int64_t m_audioSendSum = 0, m_audioSendCount = 0;                  // guarded by m_mutex
  std::int64_t m_audioRecvSum = 0, m_audioRecvCount = 0;                  // guarded by m_mutex
  std::array<std::map<std::uint64_t, std::uint64_t>, 6> m_maps;           // guarded by m_mutex
  std::map<std::uint32_t, std::uint32_t> m_samples;                       // guarded by m_mutex
  std::array<std::uint64_t, 4> m_endFpsSum{};                             // guarded by m_mutex
  std::array<std::uint32_t, 4> m_endFpsCount{};                           // guarded by m_mutex
  std::string m_lastReport;                                               // guarded by m_mutex
};

// The device and network description of the report.
void UpdateNetInfo();
std::uint32_t GetNetType();    // 1
std::string GetApName();       // "AP_WIFI"
std::string GetDeviceModel();  // the machine text
std::uint32_t GetPhysicalCpuCount();
std::uint32_t GetLogicalCpuCount();
std::string GetCpuFrequencyText();  // MHz in decimal, "0" when unknown
std::uint64_t GetCpuFrequencyMHz();
std::uint32_t GetCpuKind();  // 1 x86_64, 2 aarch64, else 0
std::uint32_t GetDeviceFlags();
std::string GetOSVersion();  // "Mac OS" and the kernel release's three numbers
// 2 "iPhone", 4 "iPod" or "iTouch", 3 "iPad", 5 "x86_64", else 0 (first match in that order).
std::uint32_t DeviceTypeFromModel(const std::string& model);

}  // namespace morvane::av
