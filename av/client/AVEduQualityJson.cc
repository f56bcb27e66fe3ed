// The room extension's JSON quality snapshot: the engine's audio, video and network records of
// the moment, as one compact JSON document.
//
//   "audio": {"qos": audio QoS settings, "stat": audio statistics (asked with mode 0)}
//   "video": {"main_send": own camera encoder figures (only while the own endpoint sends camera
//             video), "main_recv": {identifier: decode figures} per other member sending camera
//             video, "sub_recv": {identifier: decode figures} of the sub-stream sender, if any}
//   "net":   {"addr": {"ip", "port", "tcp"}, "stat": rates, losses, system CPU load, RTT}
// Values are the records' own units. The text is the JSON library's compact form (what peers
// read, `platform::toPlainJson`) followed by "\n".

#include <cstdio>
#include <memory>

#include "MediaEngine/include/StatRecords.h"
#include "MediaEngine/utils/ga_cpu_monitor.h"
#include "av/client/AVContextImpl.h"
#include "av/client/AVExtendForEduImpl.h"
#include "av/client/AVUtil.h"
#include "av/client/Config/AVConfigConvert.h"
#include "av/client/Config/AVConfigValue.h"
#include "av/client/OpenLogic/OpenIdManager.h"
#include "av/client/Proxy/AVEndpoint.h"
#include "av/client/SorelLog.h"
#include "avbase/common/MainThreadTask.h"

namespace morvane::av {

namespace {

constexpr char kJsonFile[] = "client/av_extend_for_edu_impl";

// JSON figures are written as signed ints. Values up to 2147483647 keep their value; a larger one
// comes out negative, for example 4294967295 as -1.
int I(std::uint32_t v) { return static_cast<int>(v); }

// Builds the same object for both kinds of received video. The record does not say which kind it
// is, so the caller passes decType: 0 for a small camera picture, 1 for any other camera picture,
// 2 for the sub stream.
AVConfigValue DecodeFigures(const ::VideoDecStat& d, int decType) {
  AVConfigValue v(AVConfigValueType_Object);
  v["dec_fps"] = I(d.dec_fps);
  v["dec_type"] = decType;
  v["br_r"] = I(d.br_r);
  v["br_dec"] = I(d.br_dec);
  v["loss_r"] = static_cast<int>(d.loss_r);  // truncated
  v["jitter_r"] = I(d.jitter_r);
  v["dec_width"] = I(d.dec_width);
  v["dec_height"] = I(d.dec_height);
  v["dec_t"] = I(d.dec_t);
  v["pkt_r"] = I(d.pkt_r);
  v["delay"] = I(d.delay);
  v["avg_quality0"] = I(d.avg_quality0);
  v["avg_quality1"] = I(d.avg_quality1);
  v["free_count"] = I(d.free_count);
  return v;
}

// Expects the first number of the address in the top byte, so a top byte of 0x0A prints as 10 in
// front. The buffer fits the longest text exactly: four numbers of 3 digits, 3 dots and the
// terminator make 16.
std::string Dotted(std::uint32_t ip) {
  char text[16];
  std::snprintf(text, sizeof text, "%u.%u.%u.%u", ip >> 24, (ip >> 16) & 0xFF, (ip >> 8) & 0xFF,
                ip & 0xFF);
  return text;
}

}  // namespace

GaCpuMonitor& AVRoomMultiExtendForEduImpl::CpuMonitorForTesting() {
  // Made on first use and never deleted, so no destructor runs at process exit. Every snapshot
  // uses this same monitor, and whatever it has recorded carries over to the next one.
  static GaCpuMonitor* monitor = new GaCpuMonitor;  // main thread; for the process
  return *monitor;
}

// Collects references to the room and the three logics, fills the tree section by section, writes
// the text and gives the references back. It returns 0 on success, AV_ERR_ROOM_NOT_EXIST without a
// started context and room, and 1 when a logic is missing; *json is written only on success.
std::int32_t AVRoomMultiExtendForEduImpl::GetQualityJsonString(std::string* json) {
  AV_DCHECK_MAIN_THREAD();
  if (GetRoom() == 0) return AV_ERR_ROOM_NOT_EXIST;
  AVContextImpl* context = AVContextImpl::Peek();
  AVCoreRoomMulti* room = nullptr;
  // The room is asked for last, after the context and its state (2, started) have been checked, so
  // leaving here has no reference to give back.
  if (context == nullptr || context->GetState() != 2 || !context->AcquireRoom(&room)) {
    return AV_ERR_ROOM_NOT_EXIST;
  }
  AVGRoomLogic* roomLogic = nullptr;
  AVGAudioLogic* audioLogic = nullptr;
  AVGVideoLogic* videoLogic = nullptr;
  bool ok = true;
  // The chain stops at the first logic that cannot be had. Those after it are not asked for and
  // stay null, which is what the clean-up below relies on.
  if (!context->GetRoomLogic(&roomLogic)) {
    SOREL_ENGINE_LOG(kJsonFile,
                     "GetQualityJsonString AVRoomMultiExtendForEduImpl::avgRoomLogic is null");
    ok = false;
  } else if (!context->GetAudioLogic(&audioLogic)) {
    SOREL_ENGINE_LOG(kJsonFile,
                     "GetQualityJsonString AVRoomMultiExtendForEduImpl::avgAudioLogic is null");
    ok = false;
  } else if (!context->GetVideoLogic(&videoLogic)) {
    SOREL_ENGINE_LOG(kJsonFile,
                     "GetQualityJsonString AVRoomMultiExtendForEduImpl::avgVideoLogic is null");
    ok = false;
  }
  if (!ok) {
    // Only what was obtained is released. If the audio logic is missing, for example, videoLogic
    // is still null and just the room logic and the room are given back.
    if (videoLogic != nullptr) videoLogic->Release();
    if (audioLogic != nullptr) audioLogic->Release();
    if (roomLogic != nullptr) roomLogic->Release();
    room->Release();
    return 1;
  }

  AVConfigValue root(AVConfigValueType_Object);
  root["audio"] = AVConfigValue::s_emptyObject;
  root["video"] = AVConfigValue::s_emptyObject;
  root["net"] = AVConfigValue::s_emptyObject;

  ::AudioQosParam qos;
  audioLogic->GetAudioQosParam(&qos);
  ::AudioStat stat;
  audioLogic->GetAudioStat(&stat, 0);
  // A reference into the tree, so the assignments fill root directly. It is finished with before
  // "stat" is added beside it.
  AVConfigValue& aq = root["audio"]["qos"];
  aq["codec_type"] = I(qos.codec_type);
  aq["sample_rate"] = I(qos.sample_rate);
  aq["bitrate"] = I(qos.bitrate);
  aq["pack_duration"] = I(qos.pack_duration);
  aq["recn"] = I(qos.recn);
  aq["recm"] = I(qos.recm);
  aq["audio_mtu"] = I(qos.audio_mtu);
  aq["lost"] = I(qos.lost);
  aq["jitter_min_delay_ms"] = I(qos.jitter_min_delay_ms);
  aq["jitter_min_max_delay_ms"] = I(qos.jitter_min_max_delay_ms);
  aq["jitter_max_max_delay_ms"] = I(qos.jitter_max_max_delay_ms);
  aq["iitter_drop_scale_factor"] = I(qos.jitter_drop_scale_factor);
  AVConfigValue& as = root["audio"]["stat"];
  as["audio_quality"] = I(stat.audio_quality);
  as["audio_qualityeva"] = I(stat.audio_qualityeva);
  as["total_package"] = I(stat.total_package);
  as["real_recv_pkg"] = I(stat.real_recv_pkg);

  AVEndpoint* self = room->GetEndpointById(GetIdentifier());
  // A missing own endpoint and one without camera video are treated alike: "main_send" is left out
  // altogether rather than written with zeros.
  if (self != nullptr && self->HasCameraVideo()) {
    ::VideoEncStat enc;
    // Start at 0 so that the capture size reads 0 x 0 if the engine does not fill it in.
    std::uint32_t capWidth = 0;
    std::uint32_t capHeight = 0;
    videoLogic->GetEncodeStat(&enc, &capWidth, &capHeight);
    AVConfigValue& ms = root["video"]["main_send"];
    ms["cap_width"] = I(capWidth);
    ms["cap_height"] = I(capHeight);
    ms["cap_fps"] = I(enc.cap_fps);
    ms["ifec"] = I(enc.ifec);
    ms["spfec"] = I(enc.spfec);
    ms["big_enc_type"] = I(enc.big.codecType);
    ms["big_enc_width"] = I(enc.big.width);
    ms["big_enc_height"] = I(enc.big.height);
    ms["big_enc_bitrate"] = I(enc.big.bitRate);
    ms["big_enc_fps"] = I(enc.big.frameRate);
    ms["small_enc_type"] = I(enc.small.codecType);
    ms["small_enc_width"] = I(enc.small.width);
    ms["small_enc_height"] = I(enc.small.height);
    ms["small_enc_bitrate"] = I(enc.small.bitRate);
    ms["small_enc_fps"] = I(enc.small.frameRate);
    ms["audio_quality"] = I(enc.audioQuality);
    ms["video_quality"] = I(enc.videoQuality[0]);
    ms["media_quality"] = I(enc.mediaQuality);
    ms["enc_loss"] = I(enc.enc_loss);
    ms["gain_loss"] = I(enc.gain_loss);
    ms["dec_loss"] = I(enc.dec_loss);
    ms["small_break"] = I(enc.small_break);
  }

  AVConfigValue& recv = root["video"]["main_recv"];
  // Assigned before the loop so that "main_recv" is present as an empty object even when nobody
  // sends, unlike "main_send" and "sub_recv", which then do not appear.
  recv = AVConfigValue::s_emptyObject;
  OpenIdManager* ids = nullptr;
  // The manager translates tiny ids into the identifiers used as keys. Without it the member list
  // is skipped and the snapshot goes on with the rest; with it, the reference is released after
  // the loop.
  if (OpenIdManager::GetInstance(&ids)) {
    const std::uint64_t selfTinyId = GetSelfTinyId();
    for (AVEndpoint* member : room->GetEndpointList()) {
      if (member == nullptr || member->GetTinyId() == selfTinyId || !member->HasCameraVideo()) {
        continue;
      }
      const std::string identifier = ids->TinyIdToIdentifier(member->GetTinyId());
      // A member whose identifier is unknown is left out; otherwise all such members would share
      // the empty key and overwrite one another.
      if (identifier.empty()) continue;
      ::VideoDecStat dec;
      videoLogic->GetDecodeStat(member->GetTinyId(), &dec);
      // Exactly 192 x 144 counts as the small picture and gives dec_type 0. Any other size gives
      // 1, so 320 x 240 does, and so does 144 x 192.
      const bool small = dec.dec_width == 192 && dec.dec_height == 144;
      recv[identifier] = DecodeFigures(dec, small ? 0 : 1);
    }
    ids->Release();
  }

  if (AVEndpoint* sub = room->GetEndpointByVideoSrcType(2)) {
    SOREL_ENGINE_LOG(kJsonFile, "GetEndpointByVideoSrcType success");
    ::VideoDecStat dec;
    videoLogic->GetSubDecodeStat(sub->GetTinyId(), &dec);
    // The key is the endpoint's own id, so this entry does not depend on the id manager above. The
    // type 2 sets it apart from the camera entries' 0 and 1.
    root["video"]["sub_recv"][sub->GetId()] = DecodeFigures(dec, 2);
  } else {
    SOREL_ENGINE_LOG(kJsonFile, "GetEndpointByVideoSrcType failed");
  }

  AVGNetStat net;
  roomLogic->GetNetStat(&net);
  AVConfigValue& addr = root["net"]["addr"];
  addr["ip"] = Dotted(net.serverIp);
  addr["port"] = I(net.serverPort);
  // The comparison makes this a JSON true or false, while the port beside it is a number.
  addr["tcp"] = net.tcp != 0;
  AVConfigValue& ns = root["net"]["stat"];
  ns["kbps_send"] = I(net.sendKbps);
  ns["pktps_send"] = I(net.sendPktps);
  ns["loss_rate_send"] = I(net.sendLossRate);
  ns["loss_model_send"] = I(net.sendLossModel);
  ns["kbps_recv"] = I(net.recvKbps);
  ns["loss_rate_recv"] = I(net.recvLossRate);
  ns["loss_model_recv"] = I(net.recvLossModel);
  // The cast drops any fraction of the load. The shared monitor is passed in so that successive
  // snapshots measure with the same one.
  ns["cpu_rate"] = static_cast<int>(GetSystemCpuUsage(&CpuMonitorForTesting()));
  ns["rtt"] = I(net.rtt);

  // A null json is allowed: the figures are still gathered, the text is not made, and the result
  // is 0.
  if (json != nullptr) *json = AVConfigValueToJsonText(root);

  // Released in the reverse of the order they were obtained, the room last. The endpoints used
  // above were borrowed from the room, so nothing may touch them after this point.
  videoLogic->Release();
  audioLogic->Release();
  roomLogic->Release();
  room->Release();
  return 0;
}

}  // namespace morvane::av
