#pragma once
// The send-to-picture video loop over real UDP, standing in for the decode session and the room
// network layer until they carry it: the encoder's packets become DataOut v2 frames saved in the
// UDT sender, whose timers send them from a loopback socket to the relay (`peer::room::UdtRelay`
// with `reflect`); the relay's acknowledgements go back to the sender, its DataIn and re-get
// answers to the UDT receiver, whose released packets feed the jitter buffer; a decode loop takes
// frames for the decoder, sends the decoder's and the buffer's reports to the encoder side and
// asks for a key frame once per GOP index on a decode failure. Re-get requests go to the relay.
//
// Everything runs on the test's thread, stepped 10 ms at a time on the process's manual clock
// (the UDT tick reads it); sockets are waited on with short real deadlines only.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/Clock.h"

namespace peer::room {
class UdtRelay;
}

namespace lantrel_test {

struct VideoLoopOptions {
  int width = 320;
  int height = 240;
  int fps = 15;
  int kbps = 500;
  int keyInterval = 150;  // frames per GOP
  std::uint8_t cauchy = 0;
  int fecPercent = 20;  // I, SP and P frames
  std::uint32_t firstTimeStamp = 50000;
  // Given each decoded picture of the stream's size (I420) on the loop's thread, before the
  // harness compares it with its source.
  std::function<void(const std::uint8_t* i420, int width, int height, std::uint32_t timeStamp)>
      onPicture;
};

struct VideoLoopPicture {
  std::uint32_t timeStamp = 0;
  double psnr = 0;
  std::chrono::steady_clock::time_point realAt;  // when the decoder gave it (real time)
};

class VideoLoopHarness {
 public:
  // `clock` is the installed process clock; `relay` reflects the stream back (option `reflect`).
  VideoLoopHarness(platform::ManualClock& clock, peer::room::UdtRelay& relay,
                   const VideoLoopOptions& options);
  ~VideoLoopHarness();

  // Captures and encodes source frame `index` (time stamp first + index × frame interval), then
  // runs the loop for one frame interval in 10 ms steps.
  void Frame(int index);
  // The same with the source frame made by the caller (`MakePatternFrame(width, height, index)`),
  // so a caller timing the loop leaves the pattern's making out.
  void Frame(int index, const std::vector<std::uint8_t>& source);
  // Runs the loop `ms` more without new frames (lets the tail drain).
  void Drain(int ms);

  std::uint32_t FrameInterval() const;
  std::uint32_t TimeStampOf(int index) const;

  // Pictures delivered by the decoder, in order, with luma PSNR against their source frames.
  const std::vector<VideoLoopPicture>& pictures() const;
  // (GOP, frame) of the entries of every optType 2 report; reports that were not optType 2.
  const std::set<std::pair<int, int>>& reported() const;
  int badReports() const;
  // Frames that reached the jitter buffer (some packet) but never left it for the decoder, and
  // of them those a later frame of the same GOP followed.
  std::set<std::pair<int, int>> incomplete() const;
  std::set<std::pair<int, int>> incompleteFollowed() const;
  int keyRequests() const;
  // Frames some packet of which reached the jitter buffer; frames it handed to the decoder.
  std::size_t framesReached() const;
  std::size_t framesLeft() const;
  std::size_t reGetEntriesSent() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace lantrel_test
