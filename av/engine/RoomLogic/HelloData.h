#pragma once
// The hello records shared by the binary hello (0x15/0x16) and the protobuf hello (0x115/0x116),
// the hello job interface, its completion interface and the room logic's hello statistics.
//
// A hello record describes the interval since the previous hello: [dwUTimeBegin, dwUTimeEnd] in
// milliseconds of the monotonic clock, receive and send counts, CPU rates and the audio and video
// report states the session and the video logic fill. A fresh record is all zero with empty
// report states; it owns its report arrays.
//
// Thread: records are filled on the room logic's thread, then only read (by the encoder, on the
// network thread). `CHelloInfo` is shared: received packets count on the network thread while
// the hello round starts and reads it on the room logic's thread, so its counters sit behind its
// own lock and are read as one snapshot.

#include <cstdint>
#include <mutex>
#include <vector>

#include "av/engine/RoomLogic/AVGCsCmdData.h"
#include "avbase/common/AVObject.h"
#include "avbase/common/AVObjectPtr.h"
#include "avbase/common/WindowStatistic.h"

namespace morvane::av {

struct tagStreamPacket;

// One received audio channel; the report carries these i32 values as uint32.
struct tagChannelInfoState {
  std::int32_t nValue1 = 0, nValue2 = 0, nJitterms = 0;
  std::int32_t nReserved[3] = {0, 0, 0};
  std::int32_t ucLossCnt = 0, ucLossTimes = 0, audio_quality = 0, audio_qualityeva = 0,
               nAudQualityLow = 0, nEstJitterMs = 0, nTgtJitterMs = 0, nCurBufferMs = 0,
               nAcceRate = 0, nPreemRate = 0, nPlcRate = 0, nLossRate = 0, nFECOkRate = 0,
               nFECUseRate = 0, nFECLossRate = 0;
  std::int32_t nReservedEnd[2] = {0, 0};
};

struct tagAudioReportState {
  virtual ~tagAudioReportState() = default;
  std::uint32_t dwReserved[2] = {0, 0};
  std::uint32_t dwRecvExpect = 0, dwRecved = 0, dwLossTime = 0, dwLossModel = 0, dwDelay = 0,
                dwBytes = 0, dwJitter = 0, dwMicStatus = 0, dwQuality0 = 0, dwQuality1 = 0;
  std::vector<tagChannelInfoState> vecChannels;
  std::uint32_t dwEncBr = 0, dwEncPktBr = 0, dwValue14 = 0, dwInDevMeterVal = 0,
                dwOutDevMeterVal = 0, dwValue17 = 0;
};

struct tagVideoEncState {
  std::uint32_t video_strtype = 0, enc_width = 0, enc_height = 0, capture_fps = 0, enc_fps = 0,
                enc_br = 0, enc_pkg_br = 0, cpu_info = 0, dwReserved = 0, hwenc_state = 0,
                enc_raw_br = 0;
};

struct tagVideoDecState {
  std::uint64_t ddwUin = 0;
  std::uint32_t uint32_video_strtype = 0, uint32_dec_width = 0, uint32_dec_height = 0,
                uint32_video_expect_recv_pkg = 0, uint32_video_real_recv_pkg = 0,
                uint32_video_max_oncelost_pkg_num = 0, uint32_video_loss_times = 0,
                uint32_video_jitter = 0, uint32_video_freeze_count = 0, uint32_video_recv_br = 0,
                uint32_video_recv_fps = 0, uint32_video_befdec_br = 0,
                uint32_video_befdec_fps = 0, uint32_video_aftdec_br = 0,
                uint32_video_aftdec_fps = 0, uint32_hwdec_state = 0, uint32_eva_grade = 0,
                uint32_eva_grade_new = 0, uint32_vid_quality_low = 0;
};

struct tagVideoReportState {
  virtual ~tagVideoReportState() = default;
  std::uint32_t dwReserved[2] = {0, 0};
  std::uint32_t uint32_video_total_br = 0, uint32_video_total_expect_recv_pkg = 0,
                uint32_video_total_real_recv_pkg = 0, dwValue4 = 0, uint32_video_delay = 0,
                uint32_video_flow = 0, uint32_jitter = 0, uint32_up_lost = 0;
  std::vector<tagVideoEncState> vecEncStates;
  std::vector<tagVideoDecState> vecDecStates;
  std::uint32_t uint32_data_unsend_tick = 0, uint32_send_lost = 0, ifrmpkg = 0,
                uint32_udt_send_cwnd = 0, uint32_send_total_pkg = 0, uint32_send_real_pkg = 0;
};

// The hello request record (wire fields of the protobuf hello in brackets).
struct tagHelloSend : public tagCsCmdDataSend {
  tagHelloSend(std::uint16_t send, std::uint16_t reply) : tagCsCmdDataSend(send, reply) {}

  std::uint32_t dwTimeBegin = 0;          // [1]
  std::uint32_t dwUTimeBegin = 0;         // [2]
  std::uint32_t dwTimeEnd = 0;            // [3]
  std::uint32_t dwUTimeEnd = 0;           // [4]
  std::uint32_t dwRecvExpected = 0;       // [6]
  std::uint32_t dwRecvPkgCnt = 0;         // [5]
  std::uint32_t dwRecvBytes = 0;          // [7]
  std::uint32_t dwRTT = 0;                // [8], head extension value 1
  std::uint32_t dwAvgBigFrameRate = 0;    // [9]
  std::uint32_t dwAvgSmallFrameRate = 0;  // [10]
  std::uint32_t dwReserved88 = 0;         // [11]
  std::uint32_t dwScreenShareStat = 0;    // [25]
  std::uint32_t dwReserved90 = 0, dwReserved94 = 0, dwReserved98 = 0, dwReserved9C = 0;
  std::uint32_t dwReservedA0 = 0;  // [14]
  std::uint16_t wExeCpuRate = 0;   // [15]
  std::uint16_t wSysCpuRate = 0;   // [16]
  std::uint8_t cFlag = 0;          // [13]
  std::uint16_t wRecvLossAvg = 0;  // [12]
  std::uint32_t dwAVFlag = 0;      // [17]
  std::uint32_t dwUDTSendInfo2 = 0, dwUDTSendInfo3 = 0, dwUDTSendInfo1 = 0;  // [18-20]
  std::uint32_t dwUDTRecvInfo2 = 0, dwUDTRecvInfo3 = 0, dwUDTRecvInfo1 = 0;  // [21-23]
  std::uint32_t dwSubAVFlag = 0;                                             // [24]
  std::uint32_t dwReservedBC = 0;
  tagAudioReportState stAudioReportState;  // [26]; its counts also feed extension values 2, 3
  tagVideoReportState stVideoReportState;  // [27]
  std::uint32_t dwUDTDataUnsendTick = 0;
  std::uint32_t dwUDTSendCwnd = 0;
  std::uint32_t dwPacketSend = 0;
  std::uint32_t dwByteSend = 0;  // [29] as ByteSend × 8 mod 2^32 / 2000
  std::uint32_t dwValue30 = 0;   // [30]
  std::int32_t nValue32 = 0;     // [32]
};

struct tagHelloReply : public tagCsCmdDataReply {
  explicit tagHelloReply(std::uint16_t reply) : tagCsCmdDataReply(reply) {}
  std::uint16_t wUpLoss = 0;      // hundredths of a percent
  tag_bi_buf bufAuthKey;          // the new room ticket, when not empty
  std::uint16_t wReplyValue2 = 0;
  std::vector<std::uint8_t> vecEntries;  // one zero byte per entry of the protobuf reply
  std::uint32_t dwEntryCount = 0;
  std::uint32_t dwServerMark = 0;
  std::uint16_t wReplyValue3 = 0;
};

// The room logic's hello completion: (result, the record sent, the reply or null).
class IHelloCallback : public AVObject {
 public:
  virtual void OnHelloCallback(std::int32_t eResult, tagHelloSend* send,
                               tagHelloReply* reply) = 0;
};

// The room logic's hello statistics between rounds. Any thread: the counters are guarded by the
// object's lock (never held across a call-out); the three windows lock themselves.
class CHelloInfo : public AVObject {
 public:
  // The counters as one consistent reading.
  struct Snapshot {
    std::uint32_t dwTimeBegin = 0;
    std::uint32_t dwUTimeBegin = 0;
    std::uint32_t dwSendPkgCnt = 0;
    std::uint32_t dwSendBytes = 0;
    std::uint32_t dwRecvPkgCnt = 0;
    std::uint32_t dwRecvBytes = 0;
    std::uint32_t dwRecvSeqBase = 0;
    std::uint32_t dwRecvSeqLast = 0;
    // Sequence span seen (last − base, 0 when not above), raised to the received count.
    std::uint32_t dwExpected = 0;
  };

  CHelloInfo();

  // dwTimeBegin 0, dwUTimeBegin the monotonic clock in ms.
  void ResetStamp();
  // Starts a round at (time, tick): clears the counters and the statistics' running totals.
  void BeginRound(std::uint32_t time, std::uint32_t tick);
  void AddSendPacket(std::uint32_t size);
  void AddRecvPacket(std::uint32_t seq, std::uint32_t length);
  Snapshot GetSnapshot() const;
  std::uint32_t GetExpectedCount() const { return GetSnapshot().dwExpected; }

  CWindowStatistic statRecvLoss;
  CWindowStatistic statRecvVideo;
  CWindowStatistic statRecvAudio;

 private:
  mutable std::mutex m_mutex;
  Snapshot m_counts;  // guarded by m_mutex (dwExpected unused)
};

class IHelloJob : public AVObject {
 public:
  // Keeps the hello statistics and starts a run (its stamp reset); false for null.
  virtual bool SetHelloInfo(CHelloInfo* info) = 0;
  // A new record with one reference for the caller; false for a null out.
  virtual bool CreateHelloData(tagHelloSend** out) = 0;
  // Sends the record; the statistics start their next round whether or not it went out.
  virtual bool SendHello(tagHelloSend* send, IHelloCallback* callback) = 0;

 protected:
  AVObjectPtr<CHelloInfo> m_pHelloInfo;
};

}  // namespace morvane::av
