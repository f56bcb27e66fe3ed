// The room's quality record and tips text, the network type and the custom value.
//
// `GetQualityParam` fills the record from the room logic (network, CPU, ticks, views), the video
// logic (capture, encode, send counters, QoS blocks), the capture control (capture size when the
// encoder reports 0 × 0, and the capture frame rate) and the audio logic (statistics and QoS);
// a missing logic fails the whole record (false), never a partly filled one.
//
// Thread: the main thread (both refuse elsewhere).

#include <arpa/inet.h>

#include "av/client/AVCaptureCtrl.h"
#include "av/client/AVContextImpl.h"
#include "av/client/AVSdkVersionInfo.h"
#include "av/client/AVUtil.h"
#include "av/client/OpenLogic/OpenIdManager.h"
#include "av/client/SorelLog.h"
#include "av/client/room_multi/AVRoomMultiImpl.h"
#include "avbase/common/MainThreadTask.h"
#include "platform/StringFormat.h"
#include "proto/mediaengine/quality_report_VER195.pb.h"

namespace morvane::av {

namespace {

constexpr char kQualityFile[] = "av_room_multi_impl";
constexpr std::size_t kQualityLineCap = 4096;
// Text bytes asked of the audio engine, without the terminator; the buffer in GetQualityTips is
// one byte longer for it.
constexpr std::uint32_t kEngineTextBytes = 2048;

// Owns one reference taken through a getter that writes to &p and releases it at scope end, so an
// early return in GetQualityParam gives back whatever was fetched so far. It must not be copied,
// since both copies would release the same reference.
template <typename T>
struct RqHold {
  T* p = nullptr;
  ~RqHold() {
    if (p != nullptr) p->Release();
  }
};

// "a.b.c.d" of a host-order IPv4 address.
std::string RqDotted(std::uint32_t ip) {
  in_addr addr{};
  addr.s_addr = htonl(ip);
  char text[INET_ADDRSTRLEN] = {};
  if (inet_ntop(AF_INET, &addr, text, sizeof(text)) == nullptr) return std::string();
  return text;
}

// Looks the id up through the id manager. Without a manager the result is empty, and the member
// line in the tips is still printed, with no name. The string is held locally so that the
// manager's reference can go back before returning.
std::string RqIdentifierOf(std::uint64_t tinyId) {
  OpenIdManager* ids = nullptr;
  if (!OpenIdManager::GetInstance(&ids) || ids == nullptr) return std::string();
  std::string id = ids->TinyIdToIdentifier(tinyId);
  ids->Release();
  return id;
}

// The encode line of one view entry.
std::string RqEncodeLine(const char* label, const AVVideoEncodeEntry& e) {
  return platform::stringFormat(
      kQualityLineCap, "%s  [CodecType=%1u, W=%4u, H=%4u, FPS=%2u, BR=%4u, HW=%4d, AG=%u]\n", label,
      e.type, e.width, e.height, e.fps, e.bitrate, static_cast<int>(e.hw), e.angle);
}

// The separators are parameters because the lines of the different pictures differ there: qpSep
// stands between MaxQP and Gop, fecSep just before FecType. With qpSep " ," a MaxQP of 40 and a
// Gop of 30 read "MaxQP=40 ,Gop=30".
std::string RqQosLine(const char* label, const char* qpSep, const char* fecSep,
                      const AVVideoQosBlock& q) {
  return platform::stringFormat(
      kQualityLineCap,
      "%s:[CodecType=%u, W=%u, H=%u, FPS=%u, BR=%u, GOPType=%u, MinQP=%u, MaxQP=%u%sGop=%u,%s"
      "FecType=%u, Mtu(I=%u, SP=%u, P=%u), FEC(I=%u, SP=%u, P=%u) ,Pkg(I=%u, SP=%u, P=%u), "
      "PkgSize(I=%u, SP=%u, P=%u),EncMode=%u, HW=%u]\n",
      label, q.encode_type, q.width, q.height, q.fps, q.bitrate, q.gop_type, q.min_qp, q.max_qp,
      qpSep, q.gop, fecSep, q.fec_type, q.i_mtu, q.sp_mtu, q.p_mtu, q.i_fec_percent,
      q.sp_fec_percent, q.p_fec_percent, q.i_fec_min_pkg, q.i_sp_fec_min_pkg, q.p_fec_min_pkg,
      q.i_fec_min_size, q.sp_fec_min_size, q.p_fec_min_size, q.encode_mode, q.hw);
}

}  // namespace

// Collects into a local record in a fixed order: room and video logic, gaps filled from the
// capture control, audio, then the values derived from these. The caller's record is written only
// by the last assignment, so on false it keeps its old content.
bool AVRoomMultiImpl::GetQualityParam(AVRoomQualityParam* out) {
  if (!IsOnMainThread()) {
    SOREL_ENGINE_LOG(kQualityFile, "AV_ASSERT %s", "ERROR. AV_ERR_NOT_IN_MAIN_THREAD.");
    return false;
  }
  if (!IsInRoom()) {
    SOREL_ENGINE_LOG(kQualityFile, "AV_ASSERT %s", "ERROR. AV_ERR_ROOM_NOT_EXIST.");
    return false;
  }
  if (out == nullptr) return false;
  AVObjectPtr<AVGSession> session = m_session.Lock();
  if (!session) return false;
  RqHold<AVGRoomLogic> room;
  RqHold<AVGVideoLogic> video;
  RqHold<AVGAudioLogic> audio;
  RqHold<AVGVideoLogic> video2;
  // Fetched in this order, the video logic twice (the QoS read takes its own reference).
  if (!session->GetRoomLogic(&room.p) || room.p == nullptr || !session->GetVideoLogic(&video.p) ||
      video.p == nullptr || !session->GetAudioLogic(&audio.p) || audio.p == nullptr ||
      !session->GetVideoLogic(&video2.p) || video2.p == nullptr) {
    SOREL_ENGINE_LOG(kQualityFile, "ERROR. AV_ERR_ROOM_NOT_EXIST. logic == NULL.");
    return false;
  }
  AVRoomQualityParam record;
  room.p->GetNetQualityParam(&record);
  video.p->GetVideoQuality(&record);
  // GetVideoQuality must have run by now, as its result decides whether the capture control is
  // asked. Both sides have to be 0; a record with one side set is left alone.
  if (record.video_capture_width == 0 && record.video_capture_height == 0) {
    if (AVCaptureCtrl* capture = AVCaptureCtrl::GetCurrent()) {
      int w = 0, h = 0, frames = 0;
      capture->GetLastCaptureReport(&w, &h, &frames);
      record.video_capture_width = static_cast<std::uint32_t>(w);
      record.video_capture_height = static_cast<std::uint32_t>(h);
    }
  }
  // Unlike the size, the rate is taken from the capture control whenever there is one, replacing
  // the earlier value; without one that value stays.
  if (AVCaptureCtrl* capture = AVCaptureCtrl::GetCurrent())
    record.video_capture_fps = static_cast<std::uint32_t>(capture->GetFps());
  record.sdk_version = GetSDKVersionString();
  audio.p->GetAudioQuality(&record);
  const std::uint32_t expected = record.audio_recv_expected;
  const std::uint32_t received = record.audio_recv_packets;
  // Whole percent, rounded down: 200 expected and 190 received give 1000 / 200 = 5, while 3 lost
  // of 400 give 0. The guards prevent a division by zero and, when more arrived than expected, a
  // wrap of the unsigned difference; both cases report 0.
  record.audio_recv_loss_rate =
      expected > 0 && expected >= received ? (expected - received) * 100 / expected : 0;
  // A list longer than 6 is dropped whole, not cut to 6, so 7 entries are reported as none. Either
  // way the count equals the size of the list.
  if (record.audio_decode.empty() || record.audio_decode.size() > 6) {
    record.audio_decode_count = 0;
    record.audio_decode.clear();
  } else {
    record.audio_decode_count = static_cast<std::uint32_t>(record.audio_decode.size());
  }
  // The flag follows rec_m alone; rec_n has no part in it.
  record.audio_qos.fec = record.audio_qos.rec_m != 0 ? 1 : 0;
  AVEndpointImpl* self = FindEndpoint(GetIdentifier());
  // A missing own endpoint gives 0, and so does one that sends screen or media video without a
  // camera.
  record.is_anchor = self != nullptr && self->HasCameraVideo() ? 1 : 0;
  *out = std::move(record);
  return true;
}

// Builds the text block by block from one quality record taken at the start. The video and audio
// blocks appear only when there is something to show. An empty string means failure: wrong thread,
// no room or no record.
std::string AVRoomMultiImpl::GetQualityTips() {
  if (!IsOnMainThread()) {
    SOREL_ENGINE_LOG(kQualityFile, "AV_ASSERT %s", "GetQualityTips ERROR. AV_ERR_NOT_IN_MAIN_THREAD.");
    return std::string();
  }
  if (!IsInRoom()) {
    SOREL_ENGINE_LOG(kQualityFile, "AV_ASSERT %s", "GetQualityTips ERROR. AV_ERR_ROOM_NOT_EXIST.");
    return std::string();
  }
  AVRoomQualityParam q;
  if (!GetQualityParam(&q)) return std::string();
  const std::string role = m_pRoomInfo != nullptr ? m_pRoomInfo->GetControlRole() : std::string();
  // The CPU rates are divided by 100 for display, so 1234 prints as 12.34%. Without room info the
  // role is empty and the room id and authority print as 0.
  std::string text = platform::stringFormat(
      kQualityLineCap,
      "基本信息:\n[tips_count_begin=%llu\n, tick_count_end=%llu,\n sdk_version=%s,\n "
      "AppCPU=%0.2f%% \n SYSCPU=%0.2f%% \nControlRole=%s \n RoomID=%u\n Authority=%llx]\n",
      static_cast<unsigned long long>(q.tick_count_begin),
      static_cast<unsigned long long>(q.tick_count_end), q.sdk_version.c_str(),
      q.cpu_rate_app / 100.0, q.cpu_rate_sys / 100.0, role.c_str(),
      m_pRoomInfo != nullptr ? m_pRoomInfo->GetRelationId() : 0,
      static_cast<unsigned long long>(m_pRoomInfo != nullptr ? m_pRoomInfo->GetAuthBits() : 0));
  text += platform::stringFormat(
      kQualityLineCap,
      "网络信息:\n Send[kbps_send=%u, loss_rate=%u, loss_rate_udt=%u udt_unsend=%u sendq=%d "
      "mode=%d] \n Recv[kbps_recv=%u, loss_rate=%u, loss_rate_udt=%u recvq=%d mode=%d]\n"
      "network[clientIP=%s, interfaceIP=%s:%u isTcp:%u, RTT=%u, UDTEnable=%d]\n",
      q.kbps_send, q.loss_rate_send, q.loss_rate_send_udt, q.udt_unsend, q.send_queue, q.send_mode,
      q.kbps_recv, q.loss_rate_recv, q.loss_rate_recv_udt, q.recv_queue, q.recv_mode,
      RqDotted(q.client_ip).c_str(), RqDotted(q.interface_ip).c_str(), q.interface_port,
      q.is_tcp, q.rtt, q.udt_enable);

  AVEndpointImpl* self = FindEndpoint(GetIdentifier());
  const bool camera = self != nullptr && self->HasCameraVideo();
  const bool screen = self != nullptr && self->HasScreenVideo();
  const bool media = self != nullptr && self->HasMediaVideo();
  const bool sending = camera || screen || media;
  std::string members;
  // Decode and receive entries are paired by index, and the loop stops at the shorter list, so a
  // surplus entry on one side is left out. Identity, codec and size come from the decode entry,
  // loss and jitter from the receive entry.
  for (std::size_t i = 0; i < q.video_decode.size() && i < q.video_recv.size(); ++i) {
    const AVVideoDecodeEntry& d = q.video_decode[i];
    const AVVideoRecvEntry& r = q.video_recv[i];
    // An entry with no incoming bitrate gets no line. If that holds for all of them, members stays
    // empty, which the video block tests below.
    if (r.bitrate == 0) continue;
    members += platform::stringFormat(
        kQualityLineCap,
        "成员:%s [ViewType=%u, CodecType=%u, W=%u, H=%u, FPS=%u, BR=%u HW=%d Delay=%d]\n",
        RqIdentifierOf(d.tiny_id).c_str(), d.view_type, d.type, d.width, d.height, d.fps,
        d.bitrate, static_cast<int>(d.hw), static_cast<int>(d.delay));
    members += platform::stringFormat(kQualityLineCap,
                                      "接收参数:[lossRate=%0.2f%%, Jitter=%u, BR=%u]\n",
                                      r.loss_rate, r.jitter, r.bitrate);
  }
  // The members were formatted first because their text decides here: someone who only watches
  // still gets the video block, with the decode part alone.
  if (sending || !members.empty()) {
    text += "视频部分:========\n";
    if (sending) {
      text += platform::stringFormat(kQualityLineCap, "视频采集:\n W=%4u, H=%4u, FPS=%2u\r\n",
                                     q.video_capture_width, q.video_capture_height,
                                     q.video_capture_fps);
      text += "视频编码:\n";
      // By position, entry 0 is the main big picture, 1 the main small one and 2 the auxiliary
      // picture shared by screen and media. The size is tested before each index because the list
      // may be shorter.
      if (camera && !q.video_encode.empty()) {
        const AVVideoEncodeEntry& e = q.video_encode[0];
        text += RqEncodeLine("主路大画面:", e);
        text += platform::stringFormat(
            kQualityLineCap,
            "新的参考帧结构参数:[MinRefInterval=%1u, EncIFrmNum=%1u, ReqIFrmNum=%1u,"
            "RecvNACKPackNum=%2u,RecvFailedFrmInfNum=%2u,2SLossRate=%u, 20SWeigthLossRate=%u\n",
            e.min_ref_interval, e.enc_i_frames, e.req_i_frames, e.recv_nack_packets,
            e.recv_failed_frames, e.loss_rate_2s, e.weighted_loss_rate_20s);
      }
      if (camera && q.video_encode.size() > 1 && q.video_encode[1].height != 0)
        text += RqEncodeLine("主路小画面:", q.video_encode[1]);
      if ((screen || media) && q.video_encode.size() > 2)
        text += RqEncodeLine("辅路画面:", q.video_encode[2]);
      text += "视频发送:";
      text += platform::stringFormat(
          kQualityLineCap, "[LossRate=%u, FEC(I=%u, SP=%u), Pkt=%u, STnSB(%u, %u, %u)]\n",
          q.video_send_loss_rate, q.video_send_i_fec, q.video_send_sp_fec, q.video_send_pkt,
          q.video_send_gain_loss, q.video_send_dec_loss, q.video_send_break);
      text += "流控下发: \n";
      if (camera) {
        text += RqQosLine("主路大画面", ", ", "", q.video_qos[0]);
        if (q.video_qos[1].height != 0) text += RqQosLine("主路小画面", " ,", "", q.video_qos[1]);
      }
      if (screen) text += RqQosLine("辅路画面", " ,", " ", q.video_qos[2]);
      if (media) text += RqQosLine("辅路画面", " ,", " ", q.video_qos[2]);
    }
    if (!members.empty()) text += "解码部分:\n" + members;
  }

  if (q.audio_capture_sample_rate != 0 || q.audio_decode_count != 0) {
    text += "音频部分:========\n";
    if (q.audio_capture_sample_rate != 0) {
      const auto& a = q.audio_qos;
      text += platform::stringFormat(
          kQualityLineCap,
          "采集部分:[SampleRate=%u, ChannelCount=%u]\n编码部分:[EncodeType=%u, EncodeBR=%u,VAD=%u] "
          "接收部分:[RecvBrPkt=%u]\n发送参数:[LossRate=%u, FEC=%u, Jitter=%u, SendBR=%u, "
          "SendBRPkt=%u]\n流控下发:[CodecType=%u, SampleRate=%u, BR=%u,VAD=%u, AEC=%u, "
          "AGC=%u,PackMS=%u, FEC NM=%u+%u, MTU=%u, JC=%u[%u,%u], DS=%u]\n"
          "音频场景:[AudioCategory=%u]\n",
          q.audio_capture_sample_rate, q.audio_capture_channel_count, q.audio_encode_type,
          q.audio_encode_bitrate, q.audio_encode_vad, q.audio_recv_packets, q.audio_send_loss_rate,
          a.rec_m != 0 ? 1u : 0u, q.audio_send_jitter, q.audio_send_bitrate,
          q.audio_send_bitrate_udt, a.codec_type, a.sample_rate, a.bitrate, a.vad,
          static_cast<unsigned>(a.aec), static_cast<unsigned>(a.agc), a.pack_duration, a.rec_n,
          a.rec_m, a.mtu, a.jitter_min_delay, a.jitter_min_max_delay, a.jitter_max_max_delay,
          a.jitter_drop_scale, q.audio_category);
      if (q.audio_decode_count != 0) {
        text += platform::stringFormat(kQualityLineCap,
                                       "接收部分:[LossRate=%u, PlayDelay=%u, AudioRecv=%u]\n",
                                       q.audio_recv_loss_rate, q.audio_recv_play_delay,
                                       q.audio_recv_packets);
        text += "解码部分:\n";
        for (const AVAudioDecodeEntry& d : q.audio_decode) {
          text += platform::stringFormat(
              kQualityLineCap, "成员: %s [DecodeType=%u, SampleRate=%u, ChannelCount=%u]\n",
              RqIdentifierOf(d.tiny_id).c_str(), d.type, d.sample_rate, d.channel_count);
        }
      }
    }
    // GetQualityParam has already given back its references, so the session and the audio logic
    // are fetched anew. If either is missing, the text ends without the engine's own fields.
    AVObjectPtr<AVGSession> session = m_session.Lock();
    AVGAudioLogic* audio = nullptr;
    if (session && session->GetAudioLogic(&audio) && audio != nullptr) {
      SOREL_ENGINE_LOG(kQualityFile, "audio ctrl succ");
      char engine[kEngineTextBytes + 1] = {};
      // The size passed is one less than the buffer and the last byte is set to 0 afterwards, so
      // appending engine as a C string stops inside the buffer even when the text fills it.
      audio->GetEngineStat(engine, kEngineTextBytes);
      engine[kEngineTextBytes] = '\0';
      text += "音频自定义字段:========\n";
      text += engine;
    }
    // Placed outside the test above, so a reference handed over along with a false return is
    // released too.
    if (audio != nullptr) audio->Release();
  }
  return text;
}

void AVRoomMultiImpl::SetNetType(std::uint32_t type) {
  SOREL_ENGINE_LOG(kQualityFile, "SetNetType: type = %d", static_cast<int>(type));
  AVObjectPtr<AVGSession> session = m_session.Lock();
  if (!session) return;
  AVGRoomLogic* logic = nullptr;
  if (session->GetRoomLogic(&logic) && logic != nullptr) logic->SetNetType(type);
  if (logic != nullptr) logic->Release();
}

// False means there was no session. True does not show that the room logic took the data, since a
// logic that could not be fetched gives true as well.
bool AVRoomMultiImpl::SetRoomLogicValue(const AVRoomCustomData& data) {
  AVObjectPtr<AVGSession> session = m_session.Lock();
  if (!session) return false;
  AVGRoomLogic* logic = nullptr;
  if (session->GetRoomLogic(&logic) && logic != nullptr) logic->SetCustomData(data.data);
  if (logic != nullptr) logic->Release();
  return true;
}

// A null report is the only failure; with no room info the report stays untouched and the result
// is true. value8 packs two numbers: an enter time of 2 and a room id of 7 give 2 * 4294967296 + 7
// = 8589934599. The time is widened to 64 bits before the shift so that its bits are not lost.
bool AVRoomMultiImpl::FillReportRoomInfo(MainQualityReportPB* report) {
  if (report == nullptr) return false;
  if (m_pRoomInfo == nullptr) return true;
  const AVRoomMultiInfoImpl& info = *m_pRoomInfo;
  auto* room = report->mutable_room_info();
  auto* web = report->mutable_web_conf();
  web->set_value1(info.GetControlRole());
  room->set_value1(info.GetRelationId());
  room->set_value2(info.GetRoomId());
  room->set_value3(info.GetEntered() ? 1 : 0);
  room->set_value4(info.GetEnterResult());
  room->set_value5(info.GetExitType());
  room->set_value6(info.GetEnterTime());
  room->set_value7(info.GetExitTime());
  // The enter time in the high word, the room id in the low one.
  room->set_value8(static_cast<std::int64_t>((static_cast<std::uint64_t>(info.GetEnterTime()) << 32) |
                                             info.GetRoomId()));
  return true;
}

// Sums up all cameras in one entry. With no context, device manager or camera the report gets no
// video_capture from here and the result is still true; only a null report gives false.
bool AVRoomMultiImpl::FillReportVideoCapture(MainQualityReportPB* report) {
  if (report == nullptr) return false;
  AVContextImpl* context = AVContextImpl::Peek();
  AVCoreDeviceMgr* mgr = context != nullptr ? context->AcquireVideoDeviceMgr() : nullptr;
  if (mgr == nullptr) return true;
  const std::vector<AVCameraCaptureStat> cameras = mgr->GetCameraCaptureStats();
  mgr->Release();
  // Also keeps the division by the camera count below from dividing by zero.
  if (cameras.empty()) return true;
  // The capture rate averaged over the cameras, their distributions summed, and 1 only while
  // every camera has once been opened.
  std::uint64_t fpsSum = 0;
  std::uint64_t distribution = 0;
  bool allOpened = true;
  for (const AVCameraCaptureStat& camera : cameras) {
    fpsSum += camera.averageFps;
    distribution += camera.distribution;
    allOpened = allOpened && camera.opened;
  }
  auto* capture = report->mutable_video_capture();
  // Rounded down: cameras at 30 and 15 give 45 / 2 = 22.
  capture->set_value1(static_cast<std::uint32_t>(fpsSum / cameras.size()));
  capture->set_value2(distribution);
  capture->set_value3(allOpened ? 1 : 0);
  return true;
}

}  // namespace morvane::av
