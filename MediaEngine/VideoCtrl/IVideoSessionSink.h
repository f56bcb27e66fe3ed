#pragma once
// What a video decode session tells its media engine (the engine implements it): a key frame is
// about to be decoded (its time stamp as the value), a key frame was decoded, a frame failed and
// a key frame is wanted. Called on the session's decode thread; answers are ignored.

#include <cstdint>

struct FrameForDec;

class IVideoSessionSink {
 public:
  virtual int OnDecFrameInfo(int streamIndex, uint32_t value, const FrameForDec* frame) = 0;
  virtual int OnDecEvent(int gopIndex) = 0;
  virtual int OnRequireKeyFrame(int gopIndex, int frameIndex) = 0;

 protected:
  ~IVideoSessionSink() = default;
};
