#pragma once
// The engine's frame records, as the devices hand them to the object API and back.
//
// The data pointer is borrowed: it stays valid only for the call that hands the frame over.

#include <cstdint>
#include <string>

namespace morvane::av {

struct VideoFrameDesc {
  std::int32_t color_format = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool flag = false;
  std::uint32_t value = 0;
  std::int32_t rotate = 0;
  std::int32_t src_type = 0;
};

struct VideoFrame {
  std::string identifier;
  VideoFrameDesc desc;
  std::uint32_t data_size = 0;
  std::uint8_t* data = nullptr;
  std::uint64_t timestamp = 0;
};

struct AudioFrameDesc {
  std::uint32_t sample_rate = 0;
  std::uint32_t channel_num = 0;
  std::uint32_t bits = 0;
  std::int32_t src_type = 0;
};

struct AudioFrame {
  std::string identifier;
  AudioFrameDesc desc;
  std::uint32_t data_size = 0;
  std::uint8_t* data = nullptr;
  std::uint64_t timestamp = 0;
};

}  // namespace morvane::av
