#pragma once
// The decode thread's work of a video receive loop, as the tests drive it: every frame the jitter
// buffer has ready into the decoder, the decoder's and the buffer's reports back to the encoder
// side, a key-frame request once per GOP index on a decode failure.

#include <set>
#include <utility>

class CVideoDecoder;
class CVideoEncoder;
class CVideoJitterBuf;

namespace lantrel_test {

// What the decode loop saw: frames it took, key-frame requests, the lost-frame reports.
struct VideoDecodeLoopState {
  int requestedGop = -1;
  int keyRequests = 0;
  int badReports = 0;                      // reports not optType 2 or over 8 entries
  std::set<std::pair<int, int>> left;      // (GOP, frame) handed to the decoder
  std::set<std::pair<int, int>> reported;  // entries of the optType 2 reports
};

// The decode thread's work once: every frame the buffer has ready into the decoder, a key-frame
// request to the encoder once per GOP index on a decode failure, then the buffer's lost-frame
// report.
void RunVideoDecodeLoop(CVideoJitterBuf& jitter, CVideoDecoder& decoder, CVideoEncoder& encoder,
                        VideoDecodeLoopState* state);

}  // namespace lantrel_test
