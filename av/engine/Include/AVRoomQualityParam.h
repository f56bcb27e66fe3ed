#pragma once
// The room quality record the engine's audio and video logics fill for the object API's quality
// texts and room quality queries. The arrays the engine allocates are vectors here.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace morvane::av {

struct AVVideoEncodeEntry {
  std::uint32_t view_type = 0, width = 0, height = 0, fps = 0, bitrate = 0, angle = 0, type = 0,
                hw = 0;
  // The reference-frame figures: minimum reference interval, I-frames encoded and requested,
  // NACK packets and failed-frame reports received, 2-second and 20-second weighted loss rates.
  std::uint32_t min_ref_interval = 0, enc_i_frames = 0, req_i_frames = 0, recv_nack_packets = 0,
                recv_failed_frames = 0, loss_rate_2s = 0, weighted_loss_rate_20s = 0;
};

struct AVVideoDecodeEntry {
  std::uint64_t tiny_id = 0;
  std::uint32_t view_type = 0, width = 0, height = 0, fps = 0, bitrate = 0, hw = 0, type = 0;
  std::uint32_t delay = 0;
};

struct AVVideoRecvEntry {
  float loss_rate = 0;
  std::uint32_t jitter = 0;
  std::uint32_t bitrate = 0;
};

struct AVVideoQosBlock {
  std::uint32_t width = 0, height = 0, fps = 0, bitrate = 0, encode_type = 0, min_qp = 0,
                max_qp = 0, fec_type = 0, i_fec_percent = 0, sp_fec_percent = 0, p_fec_percent = 0,
                i_mtu = 0, sp_mtu = 0, p_mtu = 0, i_fec_min_pkg = 0, i_sp_fec_min_pkg = 0,
                p_fec_min_pkg = 0, i_fec_min_size = 0, sp_fec_min_size = 0, p_fec_min_size = 0,
                gop_type = 0, gop = 0, hw = 0;
  std::uint32_t encode_mode = 0;
};

struct AVAudioDecodeEntry {
  std::uint32_t type = 0, sample_rate = 0, channel_count = 0;
  std::uint64_t tiny_id = 0;
};

struct AVRoomQualityParam {
  std::uint64_t tick_count_begin = 0, tick_count_end = 0;
  std::string sdk_version;
  std::uint16_t cpu_rate_app = 0, cpu_rate_sys = 0;
  std::uint32_t kbps_send = 0;
  std::uint16_t loss_rate_send = 0, loss_rate_send_udt = 0;
  std::uint32_t packet_send = 0;
  std::uint32_t kbps_recv = 0;
  std::uint16_t loss_rate_recv_udt = 0, loss_rate_recv = 0;
  std::uint32_t interface_ip = 0;  // IPv4, host order
  std::uint16_t interface_port = 0;
  std::uint32_t client_ip = 0;  // IPv4, host order
  std::uint32_t rtt = 0;
  std::uint32_t udt_unsend = 0;
  std::uint8_t is_tcp = 0;
  std::uint16_t send_mode = 0, recv_mode = 0, send_queue = 0, recv_queue = 0;
  std::uint8_t udt_enable = 0;
  std::uint32_t video_capture_width = 0, video_capture_height = 0, video_capture_fps = 0;
  std::vector<AVVideoEncodeEntry> video_encode;
  std::uint32_t video_send_loss_rate = 0, video_send_i_fec = 0, video_send_sp_fec = 0,
                video_send_pkt = 0, video_send_gain_loss = 0, video_send_dec_loss = 0,
                video_send_break = 0;
  std::vector<AVVideoDecodeEntry> video_decode;
  std::vector<AVVideoRecvEntry> video_recv;  // parallel to video_decode
  std::uint8_t is_anchor = 0;
  std::array<AVVideoQosBlock, 3> video_qos{};
  std::uint32_t audio_capture_sample_rate = 0, audio_capture_channel_count = 0;
  std::uint32_t audio_encode_type = 0, audio_encode_bitrate = 0, audio_encode_vad = 0;
  std::uint32_t audio_send_loss_rate = 0, audio_send_fec = 0, audio_send_jitter = 0,
                audio_send_bitrate = 0, audio_send_bitrate_udt = 0;
  std::uint32_t audio_decode_count = 0;
  std::vector<AVAudioDecodeEntry> audio_decode;  // its length may differ from the count
  std::uint32_t audio_recv_play_delay = 0, audio_recv_loss_rate = 0;
  // Audio packets expected and received in the period (the loss rate's inputs).
  std::uint32_t audio_recv_expected = 0, audio_recv_packets = 0;
  struct {
    std::uint32_t sample_rate = 0, channel_count = 0, codec_type = 0, bitrate = 0;
    std::uint8_t aec = 0, agc = 0;
    std::uint32_t fec = 0, vad = 0, pack_duration = 0, rec_n = 0, rec_m = 0, mtu = 0,
                  jitter_min_delay = 0, jitter_min_max_delay = 0, jitter_max_max_delay = 0,
                  jitter_drop_scale = 0;
  } audio_qos;
  std::uint32_t audio_category = 0;
};

}  // namespace morvane::av
