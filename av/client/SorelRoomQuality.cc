// The room's quality snapshots: a nested map of decimal texts built from the engine's quality
// record, and the flat statistics counters.

#include <cstdio>
#include <string>

#include "av/client/Proxy/AVRoomProxy.h"
#include "av/client/SorelLog.h"
#include "av/client/SorelRoomMulti.h"
#include "avbase/common/MainThreadTask.h"

namespace morvane::av {

namespace {

using platform::Value;
using platform::ValueList;
using platform::ValueMap;

// Numbers enter the map as decimal text, so 30 is stored as the string 30. The argument is
// converted to unsigned 32 bits first, so a negative one would come out as its value plus 2 to the
// 32nd.
void setIntParam(std::uint32_t value, const char* key, ValueMap& dict) {
  dict[key] = Value(std::to_string(value));
}

// Used for the tiny ids, which setIntParam would cut to their low 32 bits.
void setU64Param(std::uint64_t value, const char* key, ValueMap& dict) {
  dict[key] = Value(std::to_string(value));
}

void setStringParam(const std::string& text, const char* key, ValueMap& dict) {
  dict[key] = Value(text);
}

// Prints the bytes of ip from the highest down: 0x01020304 gives 1, 2, 3 and 4 with dots between.
// The longest result is four three-digit numbers and three dots, 15 characters, which with the
// terminating null exactly fills buf.
std::string dottedQuad(std::uint32_t ip) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%u.%u.%u.%u", (ip >> 24) & 0xFF, (ip >> 16) & 0xFF,
                (ip >> 8) & 0xFF, ip & 0xFF);
  return buf;
}

// Float fields are truncated toward zero; out-of-range values become 0.
std::uint32_t truncated(float f) {
  // The negated comparison also catches NaN, which compares false with everything. The upper bound
  // is 2 to the 32nd, the first value that does not fit; converting it or a larger one would be
  // undefined behaviour. So 12.7 gives 12, while 0.9 and -3.5 give 0.
  if (!(f > 0.0f) || f >= 4294967296.0f) return 0;
  return static_cast<std::uint32_t>(f);
}

// Does not test whether the block is in use: the caller checks the width first. Some keys, such as
// qos_bitrate, occur in the audio block too, which is no clash because each block is a map of its
// own.
ValueMap qosBlock(const AVVideoQosBlock& b) {
  ValueMap q;
  setIntParam(b.width, "qos_width", q);
  setIntParam(b.height, "qos_height", q);
  setIntParam(b.fps, "qos_fps", q);
  setIntParam(b.bitrate, "qos_bitrate", q);
  setIntParam(b.encode_type, "qos_encode_type", q);
  setIntParam(b.min_qp, "qos_min_qp", q);
  setIntParam(b.max_qp, "qos_max_qp", q);
  setIntParam(b.fec_type, "qos_fectype", q);
  setIntParam(b.i_fec_percent, "qos_i_fec_precent", q);
  setIntParam(b.sp_fec_percent, "qos_sp_fec_precent", q);
  setIntParam(b.p_fec_percent, "qos_p_fec_precent", q);
  setIntParam(b.i_mtu, "qos_i_mtu", q);
  setIntParam(b.sp_mtu, "qos_sp_mtu", q);
  setIntParam(b.p_mtu, "qos_p_mtu", q);
  setIntParam(b.i_fec_min_pkg, "qos_i_fec_min_pkg", q);
  setIntParam(b.i_sp_fec_min_pkg, "qos_i_sp_fec_min_pkg", q);
  setIntParam(b.p_fec_min_pkg, "qos_p_fec_min_pkg", q);
  setIntParam(b.i_fec_min_size, "qos_i_fec_min_size", q);
  setIntParam(b.sp_fec_min_size, "qos_sp_fec_min_size", q);
  setIntParam(b.p_fec_min_size, "qos_p_fec_min_size", q);
  setIntParam(b.gop_type, "qos_gop_type", q);
  setIntParam(b.gop, "qos_gop", q);
  setIntParam(b.hw, "qos_hw", q);
  return q;
}

}  // namespace

// Fills each section as a separate map and moves it into its parent when complete, so a key has to
// be set before its section is moved. The sections basic_info, network, video_param and
// audio_param are present whatever the record holds; only some entries inside them depend on it.
// The key texts are the output format: changing a spelling changes what a reader has to look up.
platform::Value SorelBuildQualityDictionary(const AVRoomQualityParam& r) {
  ValueMap top;
  // The casts keep the low 32 bits of the two ticks, so a reader that subtracts them should use
  // 32-bit unsigned arithmetic, where one wrap between them cancels out.
  setIntParam(static_cast<std::uint32_t>(r.tick_count_begin), "tick_count_begin", top);
  setIntParam(static_cast<std::uint32_t>(r.tick_count_end), "tick_count_end", top);

  ValueMap basic;
  setIntParam(r.cpu_rate_app, "cpu_rate_app", basic);
  setIntParam(r.cpu_rate_sys, "cpu_rate_sys", basic);
  setStringParam(r.sdk_version, "sdk_version", basic);
  top["basic_info"] = Value(std::move(basic));

  ValueMap net;
  setStringParam(dottedQuad(r.interface_ip), "interface_ip", net);
  setIntParam(r.interface_port, "interface_port", net);
  setStringParam(dottedQuad(r.client_ip), "client_ip", net);
  setIntParam(r.kbps_recv, "kbps_recv", net);
  setIntParam(r.kbps_send, "kbps_send", net);
  setIntParam(r.packet_send, "packet_send", net);
  setIntParam(r.rtt, "rtt", net);
  setIntParam(r.loss_rate_recv, "loss_rate_recv", net);
  setIntParam(r.loss_rate_send, "loss_rate_send", net);
  setIntParam(r.loss_rate_recv_udt, "loss_rate_recv_udt", net);
  setIntParam(r.loss_rate_send_udt, "loss_rate_send_udt", net);
  top["network"] = Value(std::move(net));

  ValueMap video;
  ValueMap capture;
  setIntParam(r.video_capture_width, "video_capture_width", capture);
  setIntParam(r.video_capture_height, "video_capture_height", capture);
  setIntParam(r.video_capture_fps, "video_capture_fps", capture);
  video["video_capture_param"] = Value(std::move(capture));
  ValueList encodes;
  for (const AVVideoEncodeEntry& e : r.video_encode) {
    // A zero width marks a slot without an encoder. Skipping it closes the gap: widths 640, 0 and
    // 320 give two entries, the second of which comes from the third slot.
    if (e.width == 0) continue;
    ValueMap d;
    setIntParam(e.view_type, "video_encode_view_type", d);
    setIntParam(e.width, "video_encode_view_witdh", d);
    setIntParam(e.height, "video_encode_view_height", d);
    setIntParam(e.fps, "video_encode_fps", d);
    setIntParam(e.bitrate, "video_encode_br", d);
    setIntParam(e.angle, "video_encode_angle", d);
    setIntParam(e.type, "video_encode_type", d);
    setIntParam(e.hw, "video_encode_hw", d);
    encodes.emplace_back(std::move(d));
  }
  // The number of encoders in use (not the index of the last one).
  video["video_encode_count"] = Value(static_cast<std::int64_t>(encodes.size()));
  // Moved only after the count is read, since a moved-from list has no dependable size. That count
  // is an integer Value, unlike the counts stored as text through setIntParam.
  video["video_encode_params"] = Value(std::move(encodes));
  ValueMap send;
  setIntParam(r.video_send_loss_rate, "video_send_loss_rate", send);
  setIntParam(r.video_send_i_fec, "video_send_i_fec", send);
  setIntParam(r.video_send_sp_fec, "video_send_sp_fec", send);
  setIntParam(r.video_send_pkt, "video_send_pkt", send);
  setIntParam(r.video_send_gain_loss, "video_send_stnsb_gain_loss", send);
  setIntParam(r.video_send_dec_loss, "video_send_stnsb_decloss", send);
  setIntParam(r.video_send_break, "video_send_stnsb_break", send);
  video["video_send_param"] = Value(std::move(send));
  ValueList decodes;
  // Indexed because the decoder at i is paired with the receive entry at i.
  for (std::size_t i = 0; i < r.video_decode.size(); ++i) {
    const AVVideoDecodeEntry& e = r.video_decode[i];
    ValueMap d;
    setU64Param(e.tiny_id, "video_decode_tiny_id", d);
    setIntParam(e.view_type, "video_decode_view_type", d);
    setIntParam(e.height, "video_decode_view_height", d);
    setIntParam(e.width, "video_decode_view_witdh", d);
    setIntParam(e.fps, "video_decode_fps", d);
    setIntParam(e.bitrate, "video_decode_br", d);
    setIntParam(e.hw, "video_decode_hw", d);
    setIntParam(e.type, "video_decode_type", d);
    // The receive list may be the shorter one. With three decoders and two receive entries, the
    // third map lacks the three video_recv keys, so a reader has to allow for their absence.
    if (i < r.video_recv.size()) {
      const AVVideoRecvEntry& recv = r.video_recv[i];
      setIntParam(truncated(recv.loss_rate), "video_recv_loss_rate", d);
      setIntParam(recv.jitter, "video_recv_jitter", d);
      setIntParam(recv.bitrate, "video_recv_br", d);
    }
    decodes.emplace_back(std::move(d));
  }
  // Decoders are listed without a width test, so this count equals the length of
  // video_decode_params.
  setIntParam(static_cast<std::uint32_t>(r.video_decode.size()), "video_decode_count", video);
  video["video_decode_params"] = Value(std::move(decodes));
  setIntParam(r.is_anchor, "is_anchor", video);
  // Each non-empty QoS block under its own key.
  const char* qosKeys[3] = {"qos_main_big", "qos_block_2", "qos_block_3"};
  // Keys and blocks are matched by position, and a missing key tells the reader that the block's
  // width was zero.
  for (int i = 0; i < 3; ++i) {
    if (r.video_qos[i].width != 0) video[qosKeys[i]] = Value(qosBlock(r.video_qos[i]));
  }
  top["video_param"] = Value(std::move(video));

  ValueMap audio;
  ValueMap acap;
  setIntParam(r.audio_capture_sample_rate, "audio_capture_sample", acap);
  setIntParam(r.audio_capture_channel_count, "audio_capture_channel_count", acap);
  audio["audio_capture_param"] = Value(std::move(acap));
  ValueMap asend;
  setIntParam(r.audio_send_loss_rate, "audio_send_loss_rate", asend);
  setIntParam(r.audio_send_fec, "audio_send_fec", asend);
  setIntParam(r.audio_send_jitter, "audio_send_jitter", asend);
  setIntParam(r.audio_send_bitrate, "audio_send_br", asend);
  setIntParam(r.audio_send_bitrate_udt, "audio_send_br_udt", asend);
  audio["audio_send_param"] = Value(std::move(asend));
  ValueMap aenc;
  setIntParam(r.audio_encode_bitrate, "audio_encode_br", aenc);
  setIntParam(r.audio_encode_type, "audio_encode_type", aenc);
  setIntParam(r.audio_encode_vad, "audio_encode_vad", aenc);
  audio["audio_encode_param"] = Value(std::move(aenc));
  ValueList adec;
  // A count outside 1 to 5 leaves audio_decode_count out, while audio_decode_param is still stored
  // below, as an empty list. No decoders therefore shows as a missing key, not as a zero.
  if (r.audio_decode_count >= 1 && r.audio_decode_count <= 5) {
    setIntParam(r.audio_decode_count, "audio_decode_count", audio);
    for (const AVAudioDecodeEntry& e : r.audio_decode) {
      ValueMap d;
      setU64Param(e.tiny_id, "audio_decode_tiny_id", d);
      setIntParam(e.type, "audio_decode_type", d);
      setIntParam(e.channel_count, "audio_decode_channel_count", d);
      setIntParam(e.sample_rate, "audio_decode_sample_rate", d);
      adec.emplace_back(std::move(d));
    }
  }
  audio["audio_decode_param"] = Value(std::move(adec));
  ValueMap aqos;
  const auto& q = r.audio_qos;
  setIntParam(q.sample_rate, "qos_sample_rate", aqos);
  setIntParam(q.channel_count, "qos_channel_count", aqos);
  setIntParam(q.codec_type, "qos_codec_type", aqos);
  setIntParam(q.bitrate, "qos_bitrate", aqos);
  // These two are reduced to flags, so a stored 4 is reported as 1; fec and vad below go out as
  // they are.
  setIntParam(q.aec != 0 ? 1 : 0, "qos_aec", aqos);
  setIntParam(q.agc != 0 ? 1 : 0, "qos_agc", aqos);
  setIntParam(q.fec, "qos_fec", aqos);
  setIntParam(q.vad, "qos_vad", aqos);
  setIntParam(q.pack_duration, "qos_pack_duration", aqos);
  setIntParam(q.rec_n, "qos_recn", aqos);
  setIntParam(q.rec_m, "qos_recm", aqos);
  setIntParam(q.mtu, "qos_mtu", aqos);
  setIntParam(q.jitter_min_delay, "qos_jitter_min_delay", aqos);
  setIntParam(q.jitter_min_max_delay, "qos_jitter_min_max_delay", aqos);
  setIntParam(q.jitter_max_max_delay, "qos_jitter_max_max_delay", aqos);
  setIntParam(q.jitter_drop_scale, "qos_jitter_drop_scale", aqos);
  audio["audio_qos_param"] = Value(std::move(aqos));
  ValueMap arecv;
  setIntParam(r.audio_recv_loss_rate, "audio_recv_loss_rate", arecv);
  setIntParam(r.audio_recv_play_delay, "audio_recv_play_delay", arecv);
  audio["audio_recv_param"] = Value(std::move(arecv));
  setIntParam(r.audio_category, "audio_category", audio);
  top["audio_param"] = Value(std::move(audio));
  return Value(std::move(top));
}

// Asks the engine for a new record on each call. A missing room and a refusal by the engine both
// give nullopt, but only the missing room is logged.
std::optional<platform::Value> SorelRoomMultiImpl::GetQualityParam() {
  AV_DCHECK_MAIN_THREAD();
  AVRoomProxy* room = nativeRoom();
  if (room == nullptr) {
    SorelConsoleLog("no endpoint!");
    return std::nullopt;
  }
  AVRoomQualityParam record;
  if (!room->GetQualityParam(&record)) return std::nullopt;
  return SorelBuildQualityDictionary(record);
}

// The result carries no keys: the text at position i is the engine's counter i, so callers depend
// on the order of AVRoomStatistics.
std::optional<std::vector<std::string>> SorelRoomMultiImpl::getStatisticsParam() {
  AV_DCHECK_MAIN_THREAD();
  AVRoomProxy* room = nativeRoom();
  if (room == nullptr) {
    SorelConsoleLog("no endpoint!");
    return std::nullopt;
  }
  AVRoomStatistics stats{};
  if (!room->GetStatisticsParam(&stats)) return std::nullopt;
  std::vector<std::string> out;
  out.reserve(stats.size());
  for (std::uint32_t v : stats) out.push_back(std::to_string(v));
  return out;
}

}  // namespace morvane::av
