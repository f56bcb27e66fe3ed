#pragma once
// The engine context's records of a start and of a room entry. The engine context itself
// (`AVContext`'s operations) lives with the engine; the object API fills these records.

#include <cstdint>
#include <string>

namespace morvane::av {

class AVContext {
 public:
  // The record of one start.
  struct StartParam {
    std::uint32_t sdk_app_id = 0;
    std::string account_type;
    std::string app_id_at3rd;
    std::string identifier;
    std::uint32_t engine_ctrl_type = 1;  // 1 the cloud role control, 2 the custom one
  };

  // The record of one room entry, fields in declaration order.
  struct EnterParam {
    std::uint32_t relation_id = 0;
    std::uint64_t auth_bits = ~std::uint64_t{0};
    std::string auth_buffer;
    std::string control_role;
    std::uint32_t audio_category = 0;
    bool create_room = true;
    std::uint32_t video_recv_mode = 0;
    std::uint32_t screen_recv_mode = 0;
    bool enable_multi_request_iplist = false;
    bool enable_hw_enc = true;
    bool enable_hw_dec = true;
    bool further_flag_1 = true;  // never set by the object API
    bool further_flag_2 = true;  // never set by the object API
    std::uint32_t buss_type = 0;
    std::uint32_t relation_type = 0;
    bool auto_rotate_video = false;
    bool enable_mic = false;
    bool enable_speaker = false;
    std::string extra_data;
    bool enable_hd_audio = false;
    std::uint32_t further_value = 0;  // never set by the object API
    std::string free_flow_signature;
    std::uint32_t background_music_mode = 0;
  };

  virtual ~AVContext() = default;
};

}  // namespace morvane::av
