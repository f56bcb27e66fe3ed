/*
 * Collects call-quality figures in memory and turns them into one serialized protobuf report.
 * Callers on any thread write through setters, sample adders or `Modify`, which share `m_mutex`
 * and the records behind it. `DoReport` reads the device facts first, then under the lock stores
 * them in the record and has `FillReportLocked` build the bytes from it; with the lock released it
 * optionally writes them to a file and sends them on the report channel. `Reset` starts a new
 * period by swapping in fresh records, whose constructor sets the histogram bounds again.
 */
#include "av/engine/QualityStatistics/AVGQualityStatistics.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "MediaEngine/include/LogWriter.h"
#include "av/engine/Include/AVQualityServices.h"
#include "avbase/common/GlobalObjectTable.h"
#include "platform/Clock.h"
#include "platform/ComponentRegistry.h"
#include "platform/SystemInfo.h"
#include "proto/avengine/quality_report.pb.h"

namespace morvane::av {

namespace report = morvane::av::quality::report;

namespace {

constexpr const char* kQualityModule = "unnamed";
constexpr const char* kQualityFileName = "SorelSDKQuality.dat";

// `N` is the number of buckets. The `if constexpr` branches are discarded for a small `N`, so a
// message with four values needs no setter for a fifth; an `N` above 4 writes at least seven. The
// array has eight places whatever `N` is, so one signature serves all.
template <int N, typename Msg>
void SetValues(Msg* out, const std::uint32_t (&v)[8]) {
  out->set_uint32_value1(v[0]);
  out->set_uint32_value2(v[1]);
  out->set_uint32_value3(v[2]);
  out->set_uint32_value4(v[3]);
  if constexpr (N > 4) {
    out->set_uint32_value5(v[4]);
    out->set_uint32_value6(v[5]);
    out->set_uint32_value7(v[6]);
  }
  if constexpr (N > 7) out->set_uint32_value8(v[7]);
}

// Bucket shares in unsigned 32-bit arithmetic; an empty histogram leaves `out` without fields.
template <int N, typename Msg>
void FillShares(const tagQualityHistogram<N>& h, Msg* out) {
  // Also guards the division below. The caller has already made the sub-message through its
  // `mutable_` accessor, so an empty histogram still appears in the report, as a message with
  // nothing set.
  if (h.total == 0) return;
  std::uint32_t v[8] = {};
  // 200 stands for the whole, so a share counts half percents: 3 of 8 samples give 600 / 8 = 75,
  // that is 37.5 %. The division truncates, so shares need not add up to 200: three buckets with
  // one sample each give 66, 66, 66.
  for (int i = 0; i < N; ++i) v[i] = h.count[i] * 200u / h.total;
  SetValues<N>(out, v);
}

// Sends the raw bucket counts where `FillShares` sends proportions, so the receiver can add up
// several reports of these histograms.
void FillCounters(const tagHistogram8& h, report::Histogram8* out) {
  if (h.total == 0) return;
  std::uint32_t v[8] = {};
  for (int i = 0; i < 8; ++i) v[i] = h.count[i];
  SetValues<8>(out, v);
}

void FillBasic(const tagQualityStatRecord::Basic& b, report::BasicInfo* m) {
  m->set_str_device_model(b.strDeviceModel);
  m->set_uint32_device_type(b.dwDeviceType);
  m->set_uint32_physical_cpu(b.dwPhysicalCpu);
  m->set_uint32_logical_cpu(b.dwLogicalCpu);
  m->set_str_cpu_frequency(b.strCpuFrequency);
  m->set_uint32_cpu_kind(b.dwCpuKind);
  m->set_uint32_device_flags(b.dwDeviceFlags);
  m->set_str_os_version(b.strOSVersion);
  m->set_str_ap_name(b.strApName);
  m->set_uint32_net_type(b.dwNetType);
  m->set_str_app_id_at3rd(b.strAppIdAt3rd);
  m->set_str_identifier(b.strIdentifier);
  m->set_uint64_tiny_id(b.ddwTinyId);
  m->set_uint32_value14(b.dwValue14);
  m->set_uint32_value15(b.dwValue15);
  m->set_uint32_sdk_app_id(b.dwSdkAppId);
  m->set_uint32_sdk_version(b.dwSdkVersion);
  m->set_uint32_server_flag(b.dwServerFlag);
  // Adding to a repeated field appends, so the list is emptied first in case the message already
  // held addresses. The source is a set: each address goes out once, in ascending order.
  m->clear_uint32_client_ip();
  for (std::uint32_t ip : b.setClientIP) m->add_uint32_client_ip(ip);
}

void FillConnect(const tagQualityStatRecord::Connect& c, report::ConnectInfo* m) {
  // The message's fields by number through its generated setters.
  m->set_uint64_value1(c.u64[1]);
  // The array index is the field number. Numbers 1 and 36 to 39 are taken from `u64` and 3 is
  // text, which is why the `u32` list leaves them out.
  m->set_uint32_value2(c.u32[2]);
  m->set_str_value3(c.str3);
// Pastes the number into the setter's name, since generated setters cannot be reached by index in
// a loop. A new 32-bit field needs its own entry in the list.
#define LANTREL_CONNECT_U32(n) m->set_uint32_value##n(c.u32[n]);
  LANTREL_CONNECT_U32(4) LANTREL_CONNECT_U32(5) LANTREL_CONNECT_U32(6) LANTREL_CONNECT_U32(7)
  LANTREL_CONNECT_U32(8) LANTREL_CONNECT_U32(9) LANTREL_CONNECT_U32(10) LANTREL_CONNECT_U32(11)
  LANTREL_CONNECT_U32(12) LANTREL_CONNECT_U32(13) LANTREL_CONNECT_U32(14) LANTREL_CONNECT_U32(15)
  LANTREL_CONNECT_U32(16) LANTREL_CONNECT_U32(17) LANTREL_CONNECT_U32(18) LANTREL_CONNECT_U32(19)
  LANTREL_CONNECT_U32(20) LANTREL_CONNECT_U32(21) LANTREL_CONNECT_U32(22) LANTREL_CONNECT_U32(23)
  LANTREL_CONNECT_U32(24) LANTREL_CONNECT_U32(25) LANTREL_CONNECT_U32(26) LANTREL_CONNECT_U32(27)
  LANTREL_CONNECT_U32(28) LANTREL_CONNECT_U32(29) LANTREL_CONNECT_U32(30) LANTREL_CONNECT_U32(31)
  LANTREL_CONNECT_U32(32) LANTREL_CONNECT_U32(33) LANTREL_CONNECT_U32(34) LANTREL_CONNECT_U32(35)
  LANTREL_CONNECT_U32(40) LANTREL_CONNECT_U32(41) LANTREL_CONNECT_U32(42)
#undef LANTREL_CONNECT_U32
  m->set_uint64_value36(c.u64[36]);
  m->set_uint64_value37(c.u64[37]);
  m->set_uint64_value38(c.u64[38]);
  m->set_uint64_value39(c.u64[39]);
}

void FillAudio(const tagQualityStatRecord::Audio& a, report::AudioQuality* m) {
  report::AudioBasicInfo* basic = m->mutable_msg_audio_basic_info();
  basic->set_uint32_value1(a.basic[0]);
  basic->set_uint32_value2(a.basic[1]);
  basic->set_uint32_value3(a.basic[2]);
  basic->set_uint32_value4(a.basic[3]);
  basic->set_uint32_value5(a.basic[4]);
  // The three sums share one count. Without samples the fields 6 to 8 stay unset, which also
  // avoids dividing by zero; otherwise the average is cut to a whole number, so a sum of 100 over
  // 3 samples gives 33.
  if (a.sumCount > 0) {
    basic->set_uint32_value6(static_cast<std::uint32_t>(a.sums[0] / a.sumCount));
    basic->set_uint32_value7(static_cast<std::uint32_t>(a.sums[1] / a.sumCount));
    basic->set_uint32_value8(static_cast<std::uint32_t>(a.sums[2] / a.sumCount));
  }
  FillShares(a.SendBitRate, m->mutable_msg_send_bit_rate());
  FillShares(a.RecvBitRate, m->mutable_msg_recv_bit_rate());
  FillShares(a.SendLossPackRate, m->mutable_msg_send_loss_pack_rate());
  FillShares(a.RecvLossPackRate, m->mutable_msg_recv_loss_pack_rate());
  FillShares(a.LinkDelay, m->mutable_msg_link_delay());
  // These seven values are copied as they stand, without conversion to shares, and are set even
  // when they are all 0.
  report::Histogram7* rate = m->mutable_msg_quality_rate();
  rate->set_uint32_value1(a.QualityRate[0]);
  rate->set_uint32_value2(a.QualityRate[1]);
  rate->set_uint32_value3(a.QualityRate[2]);
  rate->set_uint32_value4(a.QualityRate[3]);
  rate->set_uint32_value5(a.QualityRate[4]);
  rate->set_uint32_value6(a.QualityRate[5]);
  rate->set_uint32_value7(a.QualityRate[6]);
  FillShares(a.Jitter, m->mutable_msg_jitter());
}

void FillVideo(const tagQualityStatRecord::Video& v, report::VideoQuality* m) {
  FillShares(v.SendMainBigViewBitRate, m->mutable_msg_send_main_big_view_bit_rate());
  FillShares(v.SendMainSmallViewBitRate, m->mutable_msg_send_main_small_view_bit_rate());
  FillShares(v.SendSubViewBitRate, m->mutable_msg_send_sub_view_bit_rate());
  FillShares(v.RecvMainViewBitRate, m->mutable_msg_recv_main_view_bit_rate());
  FillShares(v.RecvMainViewDecodeBitRate, m->mutable_msg_recv_main_view_decode_bit_rate());
  FillShares(v.RecvSubViewBitRate, m->mutable_msg_recv_sub_view_bit_rate());
  FillShares(v.RecvDecodeSubViewBitRate, m->mutable_msg_recv_decode_sub_view_bit_rate());
  FillShares(v.SendLossPackRate, m->mutable_msg_send_loss_pack_rate());
  FillShares(v.RecvLossPackRate, m->mutable_msg_recv_loss_pack_rate());
  FillShares(v.SendBigViewEncodeFrameRate, m->mutable_msg_send_big_view_encode_frame_rate());
  FillShares(v.SendSmallViewEncodeFrameRate, m->mutable_msg_send_small_view_encode_frame_rate());
  FillShares(v.SendSubViewEncodeFrameRate, m->mutable_msg_send_sub_view_encode_frame_rate());
  FillShares(v.RecvMainViewDecodeFrameRate, m->mutable_msg_recv_main_view_decode_frame_rate());
  FillShares(v.RecvSubViewDecodeFrameRate, m->mutable_msg_recv_sub_view_decode_frame_rate());
  FillShares(v.EncodeResolution, m->mutable_msg_encode_resolution());
  FillShares(v.CaptureFrameRate, m->mutable_msg_capture_frame_rate());
  FillShares(v.SendMainViewCount, m->mutable_msg_send_main_view_count());
  FillShares(v.Jitter, m->mutable_msg_jitter());
  FillShares(v.AudioQualityInAV, m->mutable_msg_audio_quality_in_av());
  // The two render-interval histograms go out as counts, unlike the rest of the video part, so
  // their figures cannot be compared directly with the shares above.
  FillCounters(v.CameraVFRenderInteval, m->mutable_msg_camera_vf_render_interval());
  FillCounters(v.SubVFRenderInteval, m->mutable_msg_sub_vf_render_interval());
}

}  // namespace

// Runs for every new record, so a `Reset` gives empty histograms that already have their bounds. A
// histogram added to the record needs its bounds set here too.
tagQualityStatRecord::tagQualityStatRecord() {
  // A report made before anything is stored in this slot carries 10001, not 0.
  connect.u64[kConnErrcode] = 10001;
  // The loops go over pointers so that the record's own histograms are set up; a list of values
  // would set up copies.
  for (tagHistogram8* h : {&audio.SendBitRate, &audio.RecvBitRate})
    h->SetBounds({0, 10, 30, 50, 100, 150});
  for (tagHistogram8* h : {&audio.SendLossPackRate, &audio.RecvLossPackRate})
    h->SetBounds({0, 2, 4, 7, 10, 15, 20});
  audio.LinkDelay.SetBounds({50, 100, 200, 300, 500, 700, 1000});
  for (tagHistogram8* h : {&av.SendBitRate, &video.SendMainBigViewBitRate,
                           &video.SendMainSmallViewBitRate, &video.SendSubViewBitRate})
    h->SetBounds({0, 100, 150, 250, 500, 1000});
  for (tagHistogram8* h : {&av.RecvBitRate, &video.RecvMainViewBitRate,
                           &video.RecvMainViewDecodeBitRate, &video.RecvSubViewBitRate,
                           &video.RecvDecodeSubViewBitRate})
    h->SetBounds({0, 100, 150, 250, 500, 1000, 1500});
  // These loss bounds reach 3000 where the audio ones stop at 20, so the two groups take
  // differently scaled samples and must not share a list.
  for (tagHistogram8* h : {&av.SendLossPackRate, &av.RecvLossPackRate, &video.SendLossPackRate,
                           &video.RecvLossPackRate})
    h->SetBounds({0, 200, 500, 1000, 1500, 2000, 3000});
  for (tagHistogram8* h : {&av.SendLossPackMode, &av.RecvLossPackMode})
    h->SetBounds({100, 200, 300, 500, 700, 1000, 2000});
  for (tagHistogram8* h :
       {&video.SendBigViewEncodeFrameRate, &video.SendSmallViewEncodeFrameRate,
        &video.SendSubViewEncodeFrameRate, &video.RecvMainViewDecodeFrameRate,
        &video.RecvSubViewDecodeFrameRate, &video.CaptureFrameRate})
    h->SetBounds({0, 10, 30, 50, 70, 100, 150});
  video.EncodeResolution.SetBounds({160, 192, 320, 480, 640, 960, 1280});
  for (tagHistogram8* h : {&video.CameraVFRenderInteval, &video.SubVFRenderInteval})
    h->SetBounds({100, 150, 200, 300, 400, 500, 1000});
  IntServerDelay.SetBounds({50, 100, 150, 300, 500, 1000, 1500});
  for (tagHistogram8* h : {&VoCPUUsagRate, &SysCPUUsageRate})
    h->SetBounds({10, 20, 30, 40, 50, 70, 90});
  RoomMemberCount.SetBounds({5, 10, 30, 50, 100, 500, 1000});
  // Four buckets need three bounds, and the different histogram type needs a loop of its own.
  for (tagHistogram4* h : {&audio.Jitter, &video.Jitter}) h->SetBounds({60, 120, 300});
}

// Both records exist from here on and `Reset` only exchanges them, which is why the other methods
// use the pointers without a null check.
AVGQualityStatistics::AVGQualityStatistics()
    : m_pRecord(std::make_unique<tagQualityStatRecord>()),
      m_pFeature(std::make_unique<tagQualityFeatureRecord>()) {}

AVGQualityStatistics::~AVGQualityStatistics() {
  // Gives back the reference taken in `AttachObject`.
  if (m_pAttached != nullptr) m_pAttached->Release();
}

// A caller that gets an instance owes it a `Release`, as `RecordPlayPosition` shows.
bool AVGQualityStatistics::GetInstance(AVGQualityStatistics** out) {
  if (out == nullptr) return false;
  return GetGlobalObject<AVGQualityStatistics>(kGlobalSlotQualityStatistics, out);
}

void AVGQualityStatistics::AttachObject(AVObject* object) {
  // A count of at most 1 after `AddRef` means that nobody else held the object, so it is not kept
  // and the slot is emptied instead.
  if (object != nullptr && object->AddRef() <= 1) object = nullptr;
  AVObject* old;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    old = m_pAttached;
    m_pAttached = object;
  }
  // Released outside the lock, because the last release may run a destructor that calls back into
  // this class, and the mutex is not recursive. The new reference was taken earlier, so attaching
  // the same object again cannot drop its count to zero in between.
  if (old != nullptr) old->Release();
}

void AVGQualityStatistics::Reset() {
  // Allocated before the lock is taken to keep it short. Being declared before the lock, these two
  // are also destroyed after it, so the swapped-out records are freed with the mutex already
  // released.
  auto record = std::make_unique<tagQualityStatRecord>();
  auto feature = std::make_unique<tagQualityFeatureRecord>();
  std::lock_guard<std::mutex> lock(m_mutex);
  m_pRecord.swap(record);
  m_pFeature.swap(feature);
  // The level is kept while the directory is cleared, so a later report at a level above 1 goes to
  // the log directory until a new one is set. Room id, app version, attached object and last
  // report survive as well.
  m_reportDir.clear();
  m_videoSendSum = m_videoRecvSum = m_videoCount = 0;
  m_subSendSum = m_subRecvSum = m_subCount = 0;
  m_audioSendSum = m_audioSendCount = m_audioRecvSum = m_audioRecvCount = 0;
  for (auto& map : m_maps) map.clear();
  m_samples.clear();
  m_endFpsSum.fill(0);
  m_endFpsCount.fill(0);
  // The old records go when `record` and `feature` leave scope, still under the lock: nobody
  // else can hold them, since every writer runs under it.
}

void AVGQualityStatistics::SetReportLevel(std::int32_t level) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_level = level;
}

void AVGQualityStatistics::SetReportDir(const std::string& directory) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_reportDir = directory;
}

void AVGQualityStatistics::AddAudioSample(std::int64_t send, std::int64_t recv) {
  std::lock_guard<std::mutex> lock(m_mutex);
  // Each direction has its own count and skips values of 0 or less, so a silent direction does not
  // pull its average down.
  if (send > 0) {
    m_audioSendSum += send;
    ++m_audioSendCount;
  }
  if (recv > 0) {
    m_audioRecvSum += recv;
    ++m_audioRecvCount;
  }
}

void AVGQualityStatistics::AddVideoSample(std::int64_t send, std::int64_t recv, bool isSub) {
  std::int64_t a, b, n;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Main and sub video keep separate totals. Unlike audio, one count serves both directions and
    // zeros are counted: send samples of 300 and 0 average to 150.
    std::int64_t& sendSum = isSub ? m_subSendSum : m_videoSendSum;
    std::int64_t& recvSum = isSub ? m_subRecvSum : m_videoRecvSum;
    std::int64_t& count = isSub ? m_subCount : m_videoCount;
    sendSum += send;
    recvSum += recv;
    ++count;
    // Copied out so that the logging below runs without the lock.
    a = sendSum;
    b = recvSum;
    n = count;
  }
  if (isSub) {
    // The figures printed are the running sums and the count: after samples of 300 and 500 the
    // line shows 800 with a count of 2. `GetAverageBitrates` does the division.
    AVLOG(2, kQualityModule,
          "=Q=, AddVideoSample, m_subVideoAvgSendBitrate = %llu, m_subVideoAvgRecvBitrate = "
          "%llu, m_videoCount = %llu",
          static_cast<unsigned long long>(a), static_cast<unsigned long long>(b),
          static_cast<unsigned long long>(n));
  } else {
    // Prints this one sample's send value; the next line prints the totals.
    AVLOG(2, kQualityModule, "endreport:m_videoAvgSendBitrate+%llu",
          static_cast<unsigned long long>(send));
    AVLOG(2, kQualityModule,
          "=Q=, AddVideoSample, m_videoAvgSendBitrate = %llu, m_videoAvgRecvBitrate = %llu, "
          "m_videoCount = %llu",
          static_cast<unsigned long long>(a), static_cast<unsigned long long>(b),
          static_cast<unsigned long long>(n));
  }
}

// Fills main send, main receive, sub send and sub receive, in that order. The parameter is really
// a pointer, so the compiler does not check that the caller provides four places.
void AVGQualityStatistics::GetAverageBitrates(std::uint64_t out[4]) {
  std::lock_guard<std::mutex> lock(m_mutex);
  auto average = [](std::int64_t sum, std::int64_t count) -> std::uint64_t {
    // A negative sum would turn into a huge unsigned number, so it yields 0, as does an empty
    // count. The result is cut: 1000 over 3 samples gives 333.
    return count > 0 && sum > 0 ? static_cast<std::uint64_t>(sum / count) : 0;
  };
  out[0] = average(m_videoSendSum, m_videoCount);
  out[1] = average(m_videoRecvSum, m_videoCount);
  out[2] = average(m_subSendSum, m_subCount);
  out[3] = average(m_subRecvSum, m_subCount);
}

void AVGQualityStatistics::SetAppVersion(const std::string& version) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_appVersion = version;
}

void AVGQualityStatistics::SetFeatureState(std::int32_t kind, std::uint32_t value) {
  std::lock_guard<std::mutex> lock(m_mutex);
  tagQualityFeatureRecord& f = *m_pFeature;
  // Kinds 1 to 4 store the given value, so a repeated call replaces it; kinds 5 and 6 ignore the
  // value and count the calls. An unknown kind changes nothing.
  switch (kind) {
    case 1: f.dwisEnableBeauty = value; break;
    // Keeps the flag in step with the parameter: 0 switches it off, anything else on. Kind 1 sets
    // the flag alone and leaves the parameter as it was.
    case 2:
      f.nBeautyParam = value;
      f.dwisEnableBeauty = value != 0 ? 1 : 0;
      break;
    case 3: f.dwEnableFilterTimes = value; break;
    case 4: f.dwEnablePendantTimes = value; break;
    case 5: ++f.dwChangeVoiceTimes; break;
    case 6: ++f.dwEnableScreenShareTimes; break;
    default: break;
  }
}

void AVGQualityStatistics::Modify(const std::function<void(tagQualityStatRecord&)>& writer) {
  std::lock_guard<std::mutex> lock(m_mutex);
  // The writer runs with `m_mutex` held, so it must not call back into a method that locks, and
  // should be short. It must not keep the reference either: the next `Reset` frees the record.
  writer(*m_pRecord);
}

void AVGQualityStatistics::SetRoomID(std::uint32_t roomId) {
  std::lock_guard<std::mutex> lock(m_mutex);
  // Held outside the records, so it outlives a `Reset`; the server flag and the marks below live
  // in the record and do not.
  m_dwRoomID = roomId;
}

void AVGQualityStatistics::SetServerFlag(std::uint32_t flag) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_pRecord->basic.dwServerFlag = flag;
}

void AVGQualityStatistics::InsertServerMark(std::uint32_t mark) {
  std::lock_guard<std::mutex> lock(m_mutex);
  // A mark inserted twice is kept once. `DoReport` logs these values and `FillBasic` sends them as
  // the client address list.
  m_pRecord->basic.setClientIP.insert(mark);
}

void AVGQualityStatistics::SetReportHeader(std::uint64_t roomId, std::uint64_t roomIdEx) {
  std::lock_guard<std::mutex> lock(m_mutex);
  // Stored in the feature record, which `FillReportLocked` does not read; that method works from
  // the quality record alone.
  m_pFeature->ddwRoomID = roomId;
  m_pFeature->ddwRoomIDEx = roomIdEx;
}

// The caller must hold `m_mutex`. An empty result means that serialization failed, and `DoReport`
// then sends nothing.
std::string AVGQualityStatistics::FillReportLocked() {
  tagQualityStatRecord& r = *m_pRecord;
  report::AllReportContent message;
  message.set_uint32_report_kind(r.dwReportKind);
  FillBasic(r.basic, message.mutable_msg_basic_info());
  FillConnect(r.connect, message.mutable_msg_connect_info());
  FillAudio(r.audio, message.mutable_msg_audio_quality());
  FillVideo(r.video, message.mutable_msg_video_quality());
  report::AudioVideoQuality* avq = message.mutable_msg_audio_video_quality();
  FillShares(r.av.SendBitRate, avq->mutable_msg_send_bit_rate());
  FillShares(r.av.RecvBitRate, avq->mutable_msg_recv_bit_rate());
  FillShares(r.av.SendLossPackRate, avq->mutable_msg_send_loss_pack_rate());
  FillShares(r.av.RecvLossPackRate, avq->mutable_msg_recv_loss_pack_rate());
  FillShares(r.av.SendLossPackMode, avq->mutable_msg_send_loss_pack_mode());
  FillShares(r.av.RecvLossPackMode, avq->mutable_msg_recv_loss_pack_mode());
  FillShares(r.IntServerDelay, message.mutable_msg_int_server_delay());
  FillShares(r.VoCPUUsagRate, message.mutable_msg_vo_cpu_usage_rate());
  FillShares(r.SysCPUUsageRate, message.mutable_msg_sys_cpu_usage_rate());
  FillShares(r.RoomMemberCount, message.mutable_msg_room_member_count());
  std::string bytes;
  if (!message.SerializeToString(&bytes)) bytes.clear();
  return bytes;
}

// Leaves the totals in place, so a second call without a `Reset` in between reports the same
// samples again together with the newer ones.
void AVGQualityStatistics::DoReport() {
  // The device description is read before the lock: it touches files.
  const std::string model = GetDeviceModel();
  const std::uint32_t physical = GetPhysicalCpuCount(), logical = GetLogicalCpuCount();
  const std::string frequency = GetCpuFrequencyText() + "MHz";
  const std::uint32_t kind = GetCpuKind();
  const std::uint32_t rawFlags = GetDeviceFlags();
  const std::string os = GetOSVersion();
  UpdateNetInfo();
  const std::uint32_t netType = GetNetType();
  const std::string apName = GetApName();

  std::string bytes;
  std::string directory;
  std::int32_t level;
  std::set<std::uint32_t> clientIPs;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    tagQualityStatRecord& r = *m_pRecord;
    // Copied so that the addresses can be logged after the lock is released.
    clientIPs = r.basic.setClientIP;
    std::uint32_t& byPush = r.connect.u32[tagQualityStatRecord::kConnFirstVFWaitByAutoPush];
    std::uint32_t& byView = r.connect.u32[tagQualityStatRecord::kConnFirstVFWaitByReqView];
    // Both tests draw the same line: 100000 is kept and 100001 becomes 0. The names are
    // references, so the change stays in the record as well as in the report.
    if (byPush > 100000) byPush = 0;
    if (byView >= 100001) byView = 0;
    r.dwReportKind = 2;
    r.basic.strDeviceModel = model;
    r.basic.dwDeviceType = DeviceTypeFromModel(model);
    r.basic.dwPhysicalCpu = physical;
    r.basic.dwLogicalCpu = logical;
    r.basic.strCpuFrequency = frequency;
    r.basic.dwCpuKind = kind;
    // Keeps bit 3 and folds bits 1 and 2 into bit 0; an incoming bit 0 is dropped. For example 12
    // becomes 8 | 1 = 9, and 1 becomes 0.
    r.basic.dwDeviceFlags = (rawFlags & 8) | ((rawFlags & 6) != 0 ? 1 : 0);
    r.basic.strOSVersion = os;
    r.basic.dwNetType = netType;
    r.basic.strApName = apName;
    // Written just before the report is built, so it replaces whatever a `Modify` writer left in
    // this slot.
    r.connect.u32[tagQualityStatRecord::kConnFixed26] = 5000;
    bytes = FillReportLocked();
    directory = m_reportDir;
    level = m_level;
    // A failed serialization leaves the previous report's bytes in place.
    if (!bytes.empty()) m_lastReport = bytes;
  }
  for (std::uint32_t ip : clientIPs) AVLOG(2, kQualityModule, "clientIP:%d", ip);
  if (bytes.empty()) return;
  auto port = platform::ComponentRegistry::instance().get<AVQualityReportChannel>(
      kAVQualityReportChannelName);
  std::unique_ptr<AVQualityReportChannel::Sender> channel = port ? port->Hold() : nullptr;
  // Without a channel the method ends before the file step too, so no file is written and the
  // bytes remain only in `m_lastReport`.
  if (!channel) return;
  if (level > 1) {
    if (directory.empty()) {
      if (LogWriter* writer = LogWriter::Current()) directory = writer->GetLogDir();
    }
    // Adds a slash only where it is needed: "/tmp/q" and "/tmp/q/" lead to the same file. The
    // empty test comes first because `back()` on an empty string is undefined.
    const std::string path =
        directory + (!directory.empty() && directory.back() == '/' ? "" : "/") + kQualityFileName;
    // Each report overwrites the one before it. A file that cannot be opened is skipped and the
    // report is still sent.
    if (FILE* file = std::fopen(path.c_str(), "wb")) {
      std::fwrite(bytes.data(), 1, bytes.size(), file);
      std::fclose(file);
    }
  }
  channel->Send(1, bytes);
}

void AVGQualityStatistics::SetRoomState(std::uint32_t state) {
  std::lock_guard<std::mutex> lock(m_mutex);
  // The session part is not copied into the report; the state is kept for `GetRoomState` and
  // returns to its default with a `Reset`.
  m_pRecord->session.dwRoomState = state;
}

std::uint32_t AVGQualityStatistics::GetRoomState() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_pRecord->session.dwRoomState;
}

void AVGQualityStatistics::SetSampleValue(std::uint32_t key, std::uint32_t value) {
  std::lock_guard<std::mutex> lock(m_mutex);
  // A second value for a key replaces the first, so `GetSampleCount` counts distinct keys, not
  // calls.
  m_samples[key] = value;
}

std::uint32_t AVGQualityStatistics::GetSmallestKeyValue() {
  std::lock_guard<std::mutex> lock(m_mutex);
  // Relies on the container being ordered by key: with 7 -> 40 and 3 -> 25 it returns 25. The 0
  // for an empty container looks like a stored 0; `GetSampleCount` tells them apart.
  return m_samples.empty() ? 0 : m_samples.begin()->second;
}

std::uint32_t AVGQualityStatistics::GetSampleCount() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return static_cast<std::uint32_t>(m_samples.size());
}

// Returns the running sum, not an average: 20 and then 25 return 20 and 45. An index outside 0 to
// 3 returns 0 and stores nothing.
std::uint64_t AVGQualityStatistics::AddEndReportFps(int which, std::uint32_t fps) {
  if (which < 0 || which >= 4) return 0;
  std::lock_guard<std::mutex> lock(m_mutex);
  m_endFpsSum[which] += fps;
  ++m_endFpsCount[which];
  return m_endFpsSum[which];
}

// Sum and count are read under one lock, so they belong together and the caller can divide them
// after checking for a count of 0. Either pointer may be null; a bad index yields zeros.
void AVGQualityStatistics::GetEndReportFps(int which, std::uint64_t* sum, std::uint32_t* count) {
  std::lock_guard<std::mutex> lock(m_mutex);
  const bool valid = which >= 0 && which < 4;
  if (sum != nullptr) *sum = valid ? m_endFpsSum[which] : 0;
  if (count != nullptr) *count = valid ? m_endFpsCount[which] : 0;
}

// Returns a copy, so the caller can inspect it while other threads go on writing.
tagQualityStatRecord AVGQualityStatistics::GetRecordForTesting() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return *m_pRecord;
}
tagQualityFeatureRecord AVGQualityStatistics::GetFeatureForTesting() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return *m_pFeature;
}
std::uint32_t AVGQualityStatistics::GetRoomIDForTesting() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_dwRoomID;
}
std::string AVGQualityStatistics::GetLastReportForTesting() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_lastReport;
}

// ---- device description ----

void UpdateNetInfo() {}
// Network type and access point name are constants here, so reports do not vary with the actual
// connection.
std::uint32_t GetNetType() { return 1; }
std::string GetApName() { return "AP_WIFI"; }
// An unknown machine name becomes an empty string, for which both `GetCpuKind` and
// `DeviceTypeFromModel` return 0.
std::string GetDeviceModel() { return platform::SystemInfo::machine().value_or(std::string()); }
std::uint32_t GetPhysicalCpuCount() { return platform::SystemInfo::physicalCpuCount(); }
std::uint32_t GetLogicalCpuCount() { return platform::SystemInfo::logicalCpuCount(); }
// Whole megahertz, cut: 2,400,000,000 Hz gives 2400, and anything below 1,000,000 Hz gives 0.
std::uint64_t GetCpuFrequencyMHz() { return platform::SystemInfo::cpuMaxFrequencyHz() / 1000000; }
std::string GetCpuFrequencyText() {
  // A 64-bit number has at most 20 digits, so 32 bytes hold it with its terminator.
  char text[32];
  std::snprintf(text, sizeof text, "%llu", static_cast<unsigned long long>(GetCpuFrequencyMHz()));
  return text;
}
std::uint32_t GetCpuKind() {
  const std::string m = GetDeviceModel();
  if (m == "x86_64") return 1;
  if (m == "aarch64" || m == "arm64") return 2;
  return 0;
}
std::uint32_t GetDeviceFlags() { return 0; }
std::string GetOSVersion() {
  // `sscanf` leaves the parts it cannot match untouched, so these zeros fill the gaps: a kernel
  // release of "5.15" gives "Mac OS5.15.0". The prefix is fixed; only the numbers come from the
  // system.
  long major = 0, minor = 0, patch = 0;
  std::sscanf(platform::SystemInfo::kernelRelease().c_str(), "%ld.%ld.%ld", &major, &minor, &patch);
  char text[96];
  std::snprintf(text, sizeof text, "Mac OS%ld.%ld.%ld", major, minor, patch);
  return text;
}
// Looks for a name anywhere in the text, so "iPhone14,2" gives 2, while `GetCpuKind` compares the
// whole string. A plain "arm64" matches nothing here and gives 0.
std::uint32_t DeviceTypeFromModel(const std::string& model) {
  if (model.find("iPhone") != std::string::npos) return 2;
  if (model.find("iPod") != std::string::npos || model.find("iTouch") != std::string::npos)
    return 4;
  if (model.find("iPad") != std::string::npos) return 3;
  if (model.find("x86_64") != std::string::npos) return 5;
  return 0;
}

bool AVGQualityStatistics::GetUserTimes(std::uint64_t tinyId, int pair, std::uint64_t* first,
                                        std::uint64_t* second) {
  if (pair < 0 || pair > 2 || first == nullptr || second == nullptr) return false;
  std::lock_guard<std::mutex> lock(m_mutex);
  // The maps are used in pairs: pair 1 means maps 2 and 3, and the limit of 2 on `pair` makes map
  // 5 the highest one reached.
  const auto& a = m_maps[2 * pair];
  const auto& b = m_maps[2 * pair + 1];
  const auto ia = a.find(tinyId);
  const auto ib = b.find(tinyId);
  // One entry is enough for success and the absent one is reported as 0; with neither, the outputs
  // are left alone. `find` is used because `[]` would add an entry for every user asked about.
  if (ia == a.end() && ib == b.end()) return false;
  *first = ia != a.end() ? ia->second : 0;
  *second = ib != b.end() ? ib->second : 0;
  return true;
}

// Takes the index of a single map, not of a pair: the second value of pair 2 is map 5.
void AVGQualityStatistics::SetUserTime(int map, std::uint64_t tinyId, std::uint64_t value) {
  if (map < 0 || map >= static_cast<int>(m_maps.size())) return;
  std::lock_guard<std::mutex> lock(m_mutex);
  m_maps[map][tinyId] = value;
}

void AVGQualityStatistics::SetUserPlayPosition(int pair, std::uint64_t tinyId,
                                               std::uint32_t captureTs, std::uint32_t playTick) {
  if (pair < 0 || pair > 2) return;
  std::lock_guard<std::mutex> lock(m_mutex);
  // Both halves are written under one lock, so `GetUserTimes` cannot see the capture time of one
  // call next to the play tick of another.
  m_maps[2 * pair][tinyId] = captureTs;
  m_maps[2 * pair + 1][tinyId] = playTick;
}

void AVGQualityStatistics::RecordPlayPosition(int pair, std::uint64_t tinyId,
                                              std::uint32_t captureTs) {
  AVGQualityStatistics* stats = nullptr;
  if (!GetInstance(&stats) || stats == nullptr) return;
  // The clock is cut to 32 bits and wraps after about 49.7 days (4,294,967,296 ms), so intervals
  // between play ticks should be taken in unsigned 32-bit arithmetic.
  stats->SetUserPlayPosition(pair, tinyId, captureTs,
                             static_cast<std::uint32_t>(platform::Clock::process().nowMs()));
  // Balances the reference from `GetInstance`; without it the object's count would grow with every
  // recorded position.
  stats->Release();
}

void AVGQualityStatistics::ClearUserTimes() {
  std::lock_guard<std::mutex> lock(m_mutex);
  // Drops the users' times while the rest of the statistics stays, where `Reset` clears both.
  for (auto& map : m_maps) map.clear();
}

}  // namespace morvane::av
