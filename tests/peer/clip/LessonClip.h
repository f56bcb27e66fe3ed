#pragma once
// The lesson clip the player tests stream: made at build time by clip/main.cc into the build
// folder (never committed), served by the tests' HTTPS peers and by lantrel-peer.
//
// 2 s of 320×240 H.264 at 25 frames per second (a key frame each second) with a 440 Hz AAC tone
// in 44.1 kHz mono, in MP4 with the index at the front. The picture is eight vertical colour
// bars, each 40 pixels wide, over the whole height except a band at the bottom where a grey box
// moves from left to right; rows above `kBandTop` show only the bars.

#include <array>
#include <cstdint>
#include <string>

namespace peer {

struct LessonClip {
  static constexpr int kWidth = 320;
  static constexpr int kHeight = 240;
  static constexpr int kFramesPerSecond = 25;
  static constexpr int kFrames = 50;
  static constexpr int kKeyFrameInterval = 25;
  static constexpr int kAudioRate = 44100;
  static constexpr int kAudioChannels = 1;
  static constexpr int kToneHz = 440;
  static constexpr int kBarWidth = 40;
  static constexpr int kBandTop = 180;  // the moving box's band: rows kBandTop to the bottom
  static constexpr int kBoxSize = 40;
  // The bars from left to right, RGB.
  static constexpr std::array<std::array<std::uint8_t, 3>, 8> kBars = {{
      {255, 255, 255},
      {255, 255, 0},
      {0, 255, 255},
      {0, 255, 0},
      {255, 0, 255},
      {255, 0, 0},
      {0, 0, 255},
      {0, 0, 0},
  }};
};

// The generated clip in the build folder ("" when the build was configured without it).
std::string lessonClipFile();
// A damaged lesson file made beside it: an MP4 whose H.264 track holds no sample.
std::string emptyVideoClipFile();

}  // namespace peer
