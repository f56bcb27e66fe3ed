// The quality report's values as protobuf records: the node report's send and receive
// information and the periodic quality report's receive, encode and send records.

#include "MediaEngine/include/LogWriter.h"
#include "av/client/OpenLogic/OpenIdManager.h"
#include "av/client/data_report/node_report/AVQualityReport.h"
#include "platform/Clock.h"
#include "proto/avclient/node_report.pb.h"
#include "proto/mediaengine/quality_report_VER195.pb.h"

namespace morvane::av {

namespace {

// Identifies the class, not the source file. Each log line also carries __FILE__ and __LINE__,
// which tell this file's lines apart from others that use the same tag.
constexpr const char* kQualityRecordsTag = "AVQualityReport";

// Has to be a macro so that __LINE__ is the caller's line. The do/while wrapper makes it one
// statement, which lets it follow an unbraced if (printLogs). With no current writer the arguments
// are not evaluated at all, so never put a needed side effect in them.
#define QREC_LOG(level, function, ...)                                                          \
  do {                                                                                          \
    if (LogWriter* writer_ = LogWriter::Current())                                              \
      writer_->Write((level), kQualityRecordsTag, __FILE__, __LINE__, (function), __VA_ARGS__); \
  } while (0)

namespace nr = brisa::node::report;
namespace stat_pb = brisa::quality::report_VER195;

// Indices of the stores (see the header's tables).
enum : int {
  // Position 9 in a channel's receive values, the one that ends up in total_pkg. The receive
  // records test it first: an empty or zero count drops the channel.
  kRecRecvTotalPkg = 9,
  // Each store numbers its values from 0 again, so these constants fit decode blocks only. Index 4
  // is the time length in both the decode and the encode store, but index 0 is a bit rate here and
  // the capture rate there.
  kRecDecBitrate = 0,
  kRecDecFps = 1,
  kRecDecResolution = 2,
  kRecDecStuck = 3,
  kRecDecTimeLen = 4,
  kRecDecDelay = 5,
  // Positions in m_encode[channel]. The enum is unscoped, so the names convert to int and can be
  // used directly as array subscripts.
  kRecEncCaptureFps = 0,
  kRecEncBitrate = 1,
  kRecEncEncodeFps = 2,
  kRecEncResolution = 3,
  kRecEncTimeLen = 4,
};

using ul = unsigned long;
using ull = unsigned long long;

// A decode channel's six values (the channel's TimeLen given, non-zero).
template <typename Values>
void FillDecodeInfo(const Values& values, std::uint32_t timeLen, nr::video_decode_info* out) {
  // An empty slot reads as 0, so a channel with a time length but no frame rate, for instance,
  // still gives a complete record. The defaults, length 0 and multiplier 1, are the plain read
  // used for stuck and delay.
  auto value = [&values](int i, std::uint32_t len = 0, std::uint32_t m = 1) {
    return values[i] ? values[i]->GetValue(len, m) : 0u;
  };
  // Bit rate and frame rate are read against the channel's time length, with multipliers 8 and
  // 10000. A timeLen of 0 would pass the same length as a plain read, which is why callers skip
  // such channels before coming here.
  out->set_dec_bitrate(value(kRecDecBitrate, timeLen, 8));
  out->set_dec_fps(value(kRecDecFps, timeLen, 10000));
  // Resolution comes from the slot's histogram summary rather than from GetValue, and is carried
  // as a 64-bit value that the logs print in hex.
  out->set_dec_resolution(
      values[kRecDecResolution] ? values[kRecDecResolution]->GetHistogramSummary() : 0);
  out->set_dec_stuck(value(kRecDecStuck));
  out->set_time_len(timeLen);
  out->set_dec_delay(value(kRecDecDelay));
}

}  // namespace

// Keeps the low 32 bits of the process clock's count. The result wraps to 0 after 4294967295,
// about 49.7 days of milliseconds, so two readings can be compared by unsigned subtraction but not
// by order.
std::uint32_t AVQualityReport::NowMs() {
  return static_cast<std::uint32_t>(platform::Clock::process().nowMs());
}

// Fills the send side first, then one video_recv_info per receiving member, with enter and decode
// data nested under each channel. m_sampleMutex is held throughout and std::mutex is not
// recursive, so the helpers called from here must not lock it again.
void AVQualityReport::ConvertPBQuality(NodeReportPB* report, bool printLogs) {
  if (report == nullptr) return;
  std::lock_guard<std::mutex> g(m_sampleMutex);
  ReportUDTSend(report, printLogs);
  ReportEncodeInfo(report, printLogs);
  // With no receive data there are no channel records to hang decode data on, so the two-argument
  // ReportDecodeInfo builds its own member entries from the decode store and the walk below is
  // skipped.
  if (!m_anyRecv) {
    ReportDecodeInfo(report, printLogs);
    return;
  }
  QREC_LOG(4, "ConvertPBQuality", "=XF= av_quality begin");
  // A channel's receive status is the same for every member of one report: read once.
  const std::uint32_t nowMs = NowMs();
  // Entries stay uninitialised until the matching flag in recvStatusRead is set, so test the flag
  // before reading one. Three elements cover channels 0 to 2, the only ones given a status.
  std::int32_t recvStatus[3];
  bool recvStatusRead[3] = {false, false, false};
  for (const auto& [tinyId, member] : m_members) {
    // On this path a member needs receive data to be listed; one with decode data alone gets no
    // entry.
    if (!member.inRecv) continue;
    const RecvBlock& block = member.recv;
    // Added before the channels are looked at, so a member whose channels are all empty or without
    // packets still appears, with just its tiny_id.
    nr::video_recv_info* info = report->add_video_recv_info();
    info->set_tiny_id(tinyId);
    // Null tells the helpers below that the member has no such block. They then leave that part of
    // the channel record unset.
    const EnterBlock* enter = member.inEnter ? &member.enter : nullptr;
    const DecodeBlock* decode = member.inDecode ? &member.decode : nullptr;
    std::uint64_t stall[4];
    // Fetched once per member and then indexed by channel, so kRecvChannels must not exceed the
    // four elements of stall.
    ReceiveStallTimes(tinyId, stall);
    for (int channel = 0; channel < kRecvChannels; ++channel) {
      const auto& values = block[channel];
      if (!values[kRecRecvTotalPkg]) continue;
      // A counter that exists but is zero is logged and skipped, whereas an empty slot is skipped
      // silently. Both tests come before add_recv_info_by_channel, so neither case leaves a blank
      // channel record.
      if (ValueOf(values[kRecRecvTotalPkg]) == 0) {
        QREC_LOG(4, "ConvertPBQuality", "ReportUDTRecv uTinyId:%llu, ChnType:%d, uTotalPkg=0!!",
                 static_cast<ull>(tinyId), channel);
        continue;
      }
      nr::recv_info_by_channel* record = info->add_recv_info_by_channel();
      record->set_channel_type(static_cast<std::uint32_t>(channel));
      // This bound also protects the three-element status arrays. For channel 3 the
      // recv_pkg_status field is left unset.
      if (channel <= 2) {
        if (!recvStatusRead[channel]) {
          recvStatus[channel] = GetRecvPkgStatus(static_cast<std::uint32_t>(channel));
          recvStatusRead[channel] = true;
        }
        const std::int32_t status = recvStatus[channel];
        // The status is signed but stored as unsigned, so a value of -1 would go out as
        // 4294967295.
        record->set_recv_pkg_status(static_cast<std::uint32_t>(status));
        QREC_LOG(4, "ConvertPBQuality", "=XZ= i = %d, recv_pkg_status = %lu", channel,
                 static_cast<ul>(static_cast<std::uint32_t>(status)));
      }
      std::uint32_t v[kRecvValues];
      // The values are copied once, so the record and the log line below show the same numbers.
      // Array positions follow the order of the setters; a new value in the store needs a matching
      // setter here.
      for (int i = 0; i < kRecvValues; ++i) v[i] = ValueOf(values[i]);
      nr::udt_recv_info* udt = record->mutable_udt_recv_info();
      udt->set_loss_rate_raw(v[0]);
      udt->set_loss_rate_resend(v[1]);
      udt->set_resend_rate(v[2]);
      // Two 16-bit values share this word, as the log below shows: maximum in the high half,
      // minimum in the low half. For example 0x00C80032 is logged as max 200 and min 50, while the
      // record carries the packed word. delay_config at v[5] is packed the same way.
      udt->set_p2p_delay(v[3]);
      udt->set_hello_rtt(v[4]);
      udt->set_delay_config(v[5]);
      udt->set_chn_clear(v[6]);
      udt->set_drop_pkg(v[7]);
      udt->set_time_stamp_err(v[8]);
      udt->set_total_pkg(v[9]);
      udt->set_loss_pkg(v[10]);
      udt->set_fail_pkg(v[11]);
      const std::uint64_t interval = stall[channel];
      record->set_interval_time(interval);
      if (printLogs) {
        QREC_LOG(4, "ConvertPBQuality",
                 "ReportUDTRecv uTinyId:%llu, ChnType:%d, LossRateRaw:%lu, LossRateResend:%lu, "
                 "ResendRate:%lu, P2PDelayMax:%lu, P2PDelayMin:%lu, HelloRtt:%lu, "
                 "DelayConfigMax:%lu, DelayConfigMin:%lu, ChnClear:%lu, DropPkg:%lu, "
                 "TimeStampErr:%lu, TotalPkg:%lu, LossPkg:%lu, FailPkg:%lu, intevalTime:%llu",
                 static_cast<ull>(tinyId), channel, static_cast<ul>(v[0]), static_cast<ul>(v[1]),
                 static_cast<ul>(v[2]), static_cast<ul>(v[3] >> 16), static_cast<ul>(v[3] & 0xffff),
                 static_cast<ul>(v[4]), static_cast<ul>(v[5] >> 16), static_cast<ul>(v[5] & 0xffff),
                 static_cast<ul>(v[6]), static_cast<ul>(v[7]), static_cast<ul>(v[8]),
                 static_cast<ul>(v[9]), static_cast<ul>(v[10]), static_cast<ul>(v[11]),
                 static_cast<ull>(interval));
      }
      // Both helpers write into the record just added, so a channel skipped for lack of packets
      // carries no enter or decode data either. The shared nowMs makes the decode times of all
      // members refer to one moment.
      ReportEnterInfo(tinyId, channel, enter, record, printLogs);
      ReportDecodeInfo(tinyId, channel, decode, nowMs, record, printLogs);
    }
  }
  QREC_LOG(4, "ConvertPBQuality", "=XF= av_quality end");
}

// Runs under the caller's lock. Total speed decides whether there is anything to report: if it is
// empty or 0, udt_send_info is not created, even when the loss rates hold values.
void AVQualityReport::ReportUDTSend(NodeReportPB* report, bool printLogs) {
  if (!m_udtSend[kTotalSpeed] || ValueOf(m_udtSend[kTotalSpeed]) == 0) return;
  std::uint32_t v[kUdtSendValues];
  for (int i = 0; i < kUdtSendValues; ++i) v[i] = ValueOf(m_udtSend[i]);
  // mutable_video_send_info creates the message on first use and returns the same one afterwards,
  // so ReportEncodeInfo adds its channels to this same video_send_info.
  nr::udt_send_info* udt = report->mutable_video_send_info()->mutable_udt_send_info();
  udt->set_loss_rate_raw(v[0]);
  udt->set_loss_rate_resend(v[1]);
  udt->set_resend_rate(v[2]);
  udt->set_avg_rtt(v[3]);
  udt->set_unsend_data(v[4]);
  udt->set_send_cwnd(v[5]);
  udt->set_total_speed(v[6]);
  udt->set_drop_video_tick(v[7]);
  udt->set_skip_frame_rate(v[8]);
  if (printLogs) {
    QREC_LOG(1, "ReportUDTSend",
             "ReportUDTSend LossRateRaw:%lu, LossRateResend:%lu, ResendRate:%lu, AvgRtt:%lu, "
             "UnsendData:%lu,SendCwnd:%lu, TotalSpeed:%lu, DropVideoTick:%lu, SkipFrameRate:%lu",
             static_cast<ul>(v[0]), static_cast<ul>(v[1]), static_cast<ul>(v[2]),
             static_cast<ul>(v[3]), static_cast<ul>(v[4]), static_cast<ul>(v[5]),
             static_cast<ul>(v[6]), static_cast<ul>(v[7]), static_cast<ul>(v[8]));
    QREC_LOG(1, "ReportUDTSend", "=W=TotalSpeed = %lu", static_cast<ul>(v[6]));
  }
}

// Adds one video_encode_info for each send channel that has a non-zero time length.
// GetIntervalTime and GetSendPkgStatus are called while ConvertPBQuality holds m_sampleMutex, so
// neither may take that mutex.
void AVQualityReport::ReportEncodeInfo(NodeReportPB* report, bool printLogs) {
  const std::uint64_t self = GetSelfTinyId();
  for (int channel = 0; channel < kSendChannels; ++channel) {
    const auto& values = m_encode[channel];
    // An empty slot and a zero length are tested apart only so that the log can tell them apart;
    // both leave the channel out of the report.
    if (!values[kRecEncTimeLen]) {
      if (printLogs) QREC_LOG(1, "ReportEncodeInfo", "Time len not exist");
      continue;
    }
    const std::uint32_t timeLen = ValueOf(values[kRecEncTimeLen]);
    if (timeLen == 0) {
      if (printLogs) QREC_LOG(1, "ReportEncodeInfo", "Time len is zero");
      continue;
    }
    nr::video_encode_info* info = report->mutable_video_send_info()->add_video_encode_info();
    const std::uint64_t interval = GetIntervalTime(1, self, static_cast<std::uint32_t>(channel));
    const std::int32_t status = GetSendPkgStatus(static_cast<std::uint32_t>(channel));
    const std::uint32_t capture = ValueOf(values[kRecEncCaptureFps]);
    // Only the bit rate is read against the time length. The capture and encode rates are plain
    // reads, unlike the decode side, where the frame rate takes the length and a multiplier too.
    const std::uint32_t bitrate = ValueOf(values[kRecEncBitrate], timeLen, 8);
    const std::uint32_t encode = ValueOf(values[kRecEncEncodeFps]);
    const std::uint64_t resolution =
        values[kRecEncResolution] ? values[kRecEncResolution]->GetHistogramSummary() : 0;
    info->set_interval_time(interval);
    info->set_capture_fps(capture);
    info->set_bitrate(bitrate);
    info->set_encode_fps(encode);
    info->set_resolution(resolution);
    info->set_time_len(timeLen);
    info->set_channel_type(static_cast<std::uint32_t>(channel));
    info->set_send_pkg_status(static_cast<std::uint32_t>(status));
    if (printLogs) {
      QREC_LOG(1, "ReportEncodeInfo", "=XZ= i = %d, send_pkg_status = %lu", channel,
               static_cast<ul>(static_cast<std::uint32_t>(status)));
      QREC_LOG(1, "ReportEncodeInfo", "=XB= Enc channletype = %d, Bitrate = %lu", channel,
               static_cast<ul>(bitrate));
      QREC_LOG(1, "ReportEncodeInfo",
               "ReportEncodeInfo ChnType:%d, CaptureFPS:%lu, Bitrate:%lu, EncodeFPS:%lu, "
               "Resolution:0x%llx, TimeLen:%lu, intevalTime:%llu",
               channel, static_cast<ul>(capture), static_cast<ul>(bitrate), static_cast<ul>(encode),
               static_cast<ull>(resolution), static_cast<ul>(timeLen), static_cast<ull>(interval));
    }
  }
}

// Copies the member's four enter values for one channel. Once the block exists the message is
// written even if the values are all 0, so its presence in the report does not mean that a first
// frame arrived.
void AVQualityReport::ReportEnterInfo(std::uint64_t tinyId, int channel, const EnterBlock* enter,
                                      nr::recv_info_by_channel* record, bool printLogs) {
  if (enter == nullptr || record == nullptr) return;
  std::uint32_t v[kEnterValues];
  for (int i = 0; i < kEnterValues; ++i) v[i] = ValueOf((*enter)[channel][i]);
  nr::enter_room_info* info = record->mutable_enter_room_info();
  info->set_first_seq(v[0]);
  info->set_recv_i_elapse(v[1]);
  info->set_output_i_elapse(v[2]);
  info->set_decode_i_flag(v[3]);
  if (printLogs) {
    QREC_LOG(1, "ReportEnterInfo",
             "ReportEnterInfo uTinyID:%llu, ChnType:%d, FirstSeq:%lu, RecvIElapse:%lu, "
             "OutputIElapse:%lu, DecodeIFlag:%lu",
             static_cast<ull>(tinyId), channel, static_cast<ul>(v[0]), static_cast<ul>(v[1]),
             static_cast<ul>(v[2]), static_cast<ul>(v[3]));
  }
}

// Nests decode data in a channel record that ConvertPBQuality has already added. Channel 3 is left
// out, as is a member without a decode block or a channel with no decode time.
void AVQualityReport::ReportDecodeInfo(std::uint64_t tinyId, int channel, const DecodeBlock* decode,
                                       std::uint32_t nowMs, nr::recv_info_by_channel* record,
                                       bool printLogs) {
  std::uint32_t bitrate = 0;
  if (decode != nullptr && record != nullptr && channel != 3) {
    const auto& values = (*decode)[channel];
    // Read at the caller's nowMs rather than at a fresh clock reading, so a decode timer that is
    // still running is measured to the same moment for each channel and member in the report.
    const std::uint32_t timeLen =
        values[kRecDecTimeLen] ? values[kRecDecTimeLen]->GetValueAt(nowMs, 0, 1) : 0;
    if (values[kRecDecTimeLen] && timeLen != 0) {
      nr::video_decode_info* info = record->mutable_video_decode_info();
      FillDecodeInfo(values, timeLen, info);
      // Taken back from the message, so the log shows exactly what was stored.
      bitrate = info->dec_bitrate();
      const std::uint32_t fps = info->dec_fps();
      const std::uint64_t resolution = info->dec_resolution();
      const std::uint32_t stuck = info->dec_stuck();
      const std::uint32_t delay = info->dec_delay();
      if (printLogs) {
        QREC_LOG(1, "ReportDecodeInfo",
                 "ReportDecodeInfo uTinyID:%llu, ChnType:%d, DecBitrate:%u, DecFPS:%u, "
                 "DecResolution:0x%llx, DecStuck:%u, TimeLen:%u uDecDelay:%u",
                 static_cast<ull>(tinyId), channel, bitrate, fps, static_cast<ull>(resolution),
                 stuck, timeLen, delay);
      }
    }
  }
  // Written whatever printLogs says, and for skipped channels as well. A bit rate of 0 here can
  // therefore mean that nothing was decoded, or that the channel was not looked at.
  QREC_LOG(1, "ReportDecodeInfo", "=W= Dec Bitrate = %lu", static_cast<ul>(bitrate));
}

// Used when there is no receive data. It creates the member entries and channel records itself, so
// calling it after the receive walk would list members twice.
void AVQualityReport::ReportDecodeInfo(NodeReportPB* report, bool printLogs) {
  for (const auto& [tinyId, member] : m_members) {
    if (!member.inDecode) continue;
    const DecodeBlock& block = member.decode;
    nr::video_recv_info* info = report->add_video_recv_info();
    info->set_tiny_id(tinyId);
    for (int channel = 0; channel < kRecvChannels; ++channel) {
      const auto& values = block[channel];
      // The length is read before the slot is tested, so this relies on ValueOf accepting an empty
      // slot. It takes no nowMs, and channel 3 is not excluded here, which are the two differences
      // from the per-channel overload.
      const std::uint32_t timeLen = ValueOf(values[kRecDecTimeLen]);
      if (!values[kRecDecTimeLen] || timeLen == 0) continue;
      nr::recv_info_by_channel* record = info->add_recv_info_by_channel();
      record->set_channel_type(static_cast<std::uint32_t>(channel));
      nr::video_decode_info* dec = record->mutable_video_decode_info();
      FillDecodeInfo(values, timeLen, dec);
      const std::uint32_t bitrate = dec->dec_bitrate();
      const std::uint32_t fps = dec->dec_fps();
      const std::uint64_t resolution = dec->dec_resolution();
      const std::uint32_t stuck = dec->dec_stuck();
      const std::uint32_t delay = dec->dec_delay();
      if (printLogs) {
        QREC_LOG(1, "ReportDecodeInfo",
                 "ReportDecodeInfo uTinyID:%llu, ChnType:%d, DecBitrate:%lu, DecFPS:%lu, "
                 "DecResolution:0x%llx, DecStuck:%lu, TimeLen:%lu uDecDelay:%llu",
                 static_cast<ull>(tinyId), channel, static_cast<ul>(bitrate), static_cast<ul>(fps),
                 static_cast<ull>(resolution), static_cast<ul>(stuck), static_cast<ul>(timeLen),
                 static_cast<ull>(delay));
      }
    }
  }
}

// Builds one record per decoding member by running the three Locked steps under a single lock, so
// the parts of a record describe the same state. Members that have receive data but no decode data
// are not listed.
void AVQualityReport::GetQualityReportRecvNodeReport(MainQualityReportPB* report) {
  if (report == nullptr) return;
  std::lock_guard<std::mutex> g(m_sampleMutex);
  // The running decode timers are all read at one moment: one clock read per report instead of
  // two per video type and member, and a member's bit rate and time length agree.
  const std::uint32_t nowMs = NowMs();
  for (const auto& [tinyId, member] : m_members) {
    if (!member.inDecode) continue;
    stat_pb::RecvNodeReport* record = report->add_recv_node_report();
    record->set_tiny_id(tinyId);
    VideoRecvDetailLocked(tinyId, &member.decode, nowMs, record);
    RecvVideoDecTimeLocked(tinyId, &member.decode, nowMs, record);
    // A member may be decoding without a receive block. Null then gives it a recv_udt_info with no
    // rates set.
    RecvUDTInfoLocked(tinyId, member.inRecv ? &member.recv : nullptr, record);
  }
}

// Reports a single member. The lock is taken before FindDecode and kept until the block has been
// read, because the pointer refers to data the mutex guards. Calling this and
// GetQualityReportRecvVideoDecTime separately takes two clock readings, so their time lengths can
// differ slightly.
void AVQualityReport::GetQualityReportVideoRecvDetail(std::uint64_t tinyId,
                                                      RecvNodeReportPB* record) {
  if (record == nullptr) return;
  std::lock_guard<std::mutex> g(m_sampleMutex);
  VideoRecvDetailLocked(tinyId, FindDecode(tinyId), NowMs(), record);
}

void AVQualityReport::GetQualityReportRecvVideoDecTime(std::uint64_t tinyId,
                                                       RecvNodeReportPB* record) {
  if (record == nullptr) return;
  std::lock_guard<std::mutex> g(m_sampleMutex);
  RecvVideoDecTimeLocked(tinyId, FindDecode(tinyId), NowMs(), record);
}

// Needs no clock reading, since the receive values it uses are not running timers.
void AVQualityReport::GetQualityReportRecvUDTInfo(std::uint64_t tinyId, RecvNodeReportPB* record) {
  if (record == nullptr) return;
  std::lock_guard<std::mutex> g(m_sampleMutex);
  RecvUDTInfoLocked(tinyId, FindRecv(tinyId), record);
}

// Requires m_sampleMutex to be held and record to be non-null. The detail message is created
// before the null test, so an unknown member yields an empty video_recv_detail instead of a
// missing one.
void AVQualityReport::VideoRecvDetailLocked(std::uint64_t tinyId, const DecodeBlock* decode,
                                            std::uint32_t nowMs, RecvNodeReportPB* record) {
  stat_pb::VideoRecvDetail* detail = record->mutable_video_recv_detail();
  if (decode == nullptr) return;
  for (int type = 0; type <= 2; ++type) {
    const auto& values = (*decode)[type];
    // Both rates below are read against this length, and RecvVideoDecTimeLocked derives its
    // time_len from the same slot and nowMs. A type with no decode time is left out of both lists,
    // so their entries line up.
    const std::uint32_t timeLen = ValueAt(values[kRecDecTimeLen], nowMs);
    if (timeLen == 0) continue;
    const std::uint32_t bitrate = ValueOf(values[kRecDecBitrate], timeLen, 8);
    const std::uint32_t fps = ValueOf(values[kRecDecFps], timeLen, 10000);
    stat_pb::VideoRecvBitrateFps* entry = detail->add_bitrate_fps();
    entry->set_video_type(static_cast<std::uint32_t>(type));
    entry->set_dec_bitrate(bitrate);
    entry->set_dec_fps(fps);
    QREC_LOG(1, "GetQualityReportVideoRecvDetail",
             "GetQualityReportVideoRecvDetail uTinyID:%llu, videoType:%d, DecBitrate:%u, DecFPS:%u",
             static_cast<ull>(tinyId), type, bitrate, fps);
  }
}

// Pairs each type's decode time with its stall time and stuck value. It has the same locking rule
// as VideoRecvDetailLocked, and also creates its message before testing for a missing block.
void AVQualityReport::RecvVideoDecTimeLocked(std::uint64_t tinyId, const DecodeBlock* decode,
                                             std::uint32_t nowMs, RecvNodeReportPB* record) {
  stat_pb::RecvVideoDecTime* times = record->mutable_recv_video_dec_time();
  if (decode == nullptr) return;
  std::uint64_t stall[4];
  ReceiveStallTimes(tinyId, stall);
  for (int type = 0; type <= 2; ++type) {
    const auto& values = (*decode)[type];
    const std::uint32_t timeLen = ValueAt(values[kRecDecTimeLen], nowMs);
    if (timeLen == 0) continue;
    const std::uint32_t stuck = ValueOf(values[kRecDecStuck]);
    // This report stores the stall time in 32 bits, while the node report keeps the full 64. A
    // value above 4294967295 would lose its high part.
    const auto interval = static_cast<std::uint32_t>(stall[type]);
    stat_pb::VideoDecTime* entry = times->add_dec_time();
    entry->set_video_type(static_cast<std::uint32_t>(type));
    entry->set_time_len(timeLen);
    entry->set_stall_time(interval);
    entry->set_dec_stuck(stuck);
    QREC_LOG(1, "GetQualityReportRecvVideoDecTime",
             "GetQualityReportRecvVideoDecTime uTinyID:%llu, videoType:%d, uTimeLen:%u, "
             "uDecStuck:%u, intevalTime:%u",
             static_cast<ull>(tinyId), type, timeLen, stuck, interval);
  }
}

// The member's own loss rates (not the last member's, as one walk over the whole store gave).
void AVQualityReport::RecvUDTInfoLocked(std::uint64_t tinyId, const RecvBlock* recv,
                                        RecvNodeReportPB* record) {
  stat_pb::RecvUDTInfo* info = record->mutable_recv_udt_info();
  if (recv == nullptr) return;
  // Zero doubles as "no rate seen", so a member whose channels all report 0 and one with no
  // packets at all give the same result.
  std::uint32_t raw = 0, resend = 0, videoResend = 0, audioResend = 0;
  for (int channel = 0; channel < kRecvChannels; ++channel) {
    const auto& values = (*recv)[channel];
    if (ValueOf(values[kRecRecvTotalPkg]) == 0) continue;
    const std::uint32_t r = ValueOf(values[0]);
    const std::uint32_t s = ValueOf(values[1]);
    // The last channel with a non-zero rate wins; nothing is averaged. If channel 0 has raw 120
    // and resend 30, and channel 3 has raw 50 and resend 0, the record gets raw 50 and resend 30,
    // so the two rates may come from different channels.
    if (r != 0) raw = r;
    if (s != 0) resend = s;
    // The split into video (channels 0 to 2) and audio (channel 3) goes to the log line only, not
    // into the record.
    if (channel <= 2 && s != 0) videoResend = s;
    if (channel == 3) audioResend = s;
  }
  info->set_loss_rate_raw(raw);
  info->set_loss_rate_resend(resend);
  QREC_LOG(1, "GetQualityReportRecvUDTInfo",
           "GetQualityReportRecvUDTInfo uTinyID:%llu, uLossRateRaw:%lu, uLossRateResend:%u, "
           "videorateresend:%u, audiorateresend:%u",
           static_cast<ull>(tinyId), static_cast<ul>(raw), resend, videoResend, audioResend);
}

// Adds time length and interval for each send channel that has encoded for a non-zero time. If
// none has, info is left as it was passed in.
void AVQualityReport::GetQualityReportAvgVideoEncInfo(stat_pb::AvgVideoEncInfo* info) {
  if (info == nullptr) return;
  // Read before the lock is taken, which keeps the mutex hold shorter. The id is the same for each
  // channel, so one call serves the whole loop.
  const std::uint64_t self = GetSelfTinyId();
  std::lock_guard<std::mutex> g(m_sampleMutex);
  for (int channel = 0; channel < kSendChannels; ++channel) {
    const std::uint32_t timeLen = ValueOf(m_encode[channel][kRecEncTimeLen]);
    if (timeLen == 0) continue;
    const std::uint64_t interval = GetIntervalTime(1, self, static_cast<std::uint32_t>(channel));
    stat_pb::AvgVideoEncTime* entry = info->add_enc_time();
    entry->set_video_type(static_cast<std::uint32_t>(channel));
    entry->set_time_len(timeLen);
    entry->set_interval_time(static_cast<std::uint32_t>(interval));
    QREC_LOG(1, "GetQualityReportAvgVideoEncInfo",
             "GetQualityReportAvgVideoEncInfo videoType:%u, intevalTime:%llu, uTimeLen:%lu",
             static_cast<unsigned>(channel), static_cast<ull>(interval), static_cast<ul>(timeLen));
  }
}

// Uses the same channel test as GetQualityReportAvgVideoEncInfo. Each call takes the lock for
// itself, though, so a channel that starts between the two calls can appear in one result and not
// in the other.
void AVQualityReport::GetQualityReportVideoSendDetail(stat_pb::AvgVideoSendDetail* detail) {
  if (detail == nullptr) return;
  std::lock_guard<std::mutex> g(m_sampleMutex);
  for (int channel = 0; channel < kSendChannels; ++channel) {
    const auto& values = m_encode[channel];
    const std::uint32_t timeLen = ValueOf(values[kRecEncTimeLen]);
    if (timeLen == 0) continue;
    const std::uint32_t bitrate = ValueOf(values[kRecEncBitrate], timeLen, 8);
    const std::uint32_t encode = ValueOf(values[kRecEncEncodeFps]);
    const std::int32_t status = GetSendPkgStatus(static_cast<std::uint32_t>(channel));
    stat_pb::AvgVideoSendBitrateFps* entry = detail->add_send_bitrate_fps();
    entry->set_video_type(static_cast<std::uint32_t>(channel));
    entry->set_bitrate(bitrate);
    entry->set_encode_fps(encode);
    // The signed status is handed over without the cast that ReportEncodeInfo makes. The log
    // prints it as unsigned, so -1 would read as 4294967295 there.
    entry->set_send_status(status);
    QREC_LOG(1, "GetQualityReportVideoSendDetail",
             "GetQualityReportVideoSendDetail videoType:%u, Bitrate:%lu, EncodeFPS:%lu "
             "uTimeLen:%u uSendStatus:%u",
             static_cast<unsigned>(channel), static_cast<ul>(bitrate), static_cast<ul>(encode),
             timeLen, static_cast<unsigned>(status));
  }
}

// Applies the same total speed test as ReportUDTSend, but passes on only three rates. The speed
// itself is logged, not stored, and with no speed info stays untouched.
void AVQualityReport::GetQualityReportUDTSendInfo(stat_pb::UDTSendInfo* info) {
  if (info == nullptr) return;
  std::lock_guard<std::mutex> g(m_sampleMutex);
  if (!m_udtSend[kTotalSpeed]) return;
  const std::uint32_t speed = ValueOf(m_udtSend[kTotalSpeed]);
  if (speed == 0) return;
  const std::uint32_t raw = ValueOf(m_udtSend[0]);
  const std::uint32_t resend = ValueOf(m_udtSend[1]);
  const std::uint32_t rate = ValueOf(m_udtSend[2]);
  info->set_loss_rate_raw(raw);
  info->set_loss_rate_resend(resend);
  info->set_resend_rate(rate);
  QREC_LOG(1, "GetQualityReportUDTSendInfo",
           "GetQualityReportUdtStats TotalSpeed:%lu, LossRateRaw:%lu, LossRateResend:%lu, "
           "ResendRate:%lu",
           static_cast<ul>(speed), static_cast<ul>(raw), static_cast<ul>(resend),
           static_cast<ul>(rate));
}

}  // namespace morvane::av
