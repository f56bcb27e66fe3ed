#pragma once
// The media engine's event interface towards the room engine: the room's session and the
// sub-video logic implement it; the engine and its video sessions call it. Packets out, decoded
// frames out, engine events, the render format asked before decoding, the first-packet and
// first-decode reports and the decoders' fast-control requests.
//
// Threads: the engine calls it on its own threads (the encode session's packet timer, the decode
// threads, the audio engine's threads); implementations take their own locks. The engine does not
// own its sink and never deletes it through this interface.

#include <cstdint>

// The words of a decoder's fast-control request (`OnMEVideoFastCtrl`): word 0 the request type;
// type 1 (fast update): words 1 to 4 the count, group-of-pictures index, last valid frame and
// reason; type 2 (buffer report): word 5 the entry count, then from word 6 up to 16 entries of
// three words (group-of-pictures index, frame index, status).
inline constexpr std::uint32_t kMEFastCtrlRequestWords = 6 + 16 * 3;
inline constexpr std::uint32_t kMEFastCtrlMaxEntries = 16;

class IMediaEngineSink {
 public:
  // One media packet (time stamp u32, kind byte at offset 4, flag byte at 5, then the payload)
  // with two values the sender passes on (the video encode session passes 0, 0). Non-zero when
  // the packet went out.
  virtual std::int32_t OnMESendData(const std::uint8_t* packet, std::uint32_t length,
                                    std::uint32_t value1, std::uint32_t value2) = 0;
  // An engine event of `type`; `param` is the event's record (types 13 and 14: a u64 user id),
  // valid during the call only.
  virtual std::int32_t OnMEEvent(std::uint32_t type, const void* param) = 0;
  // A decoded frame of decoder `index` in `format` (0 I420, 3 a packed format), with three frame
  // attributes passed on unchanged.
  virtual std::int32_t OnMERecvVideoFrame(std::uint32_t index, std::uint32_t format,
                                          std::uint8_t* data, std::uint32_t width,
                                          std::uint32_t height, std::int32_t a, std::uint32_t b,
                                          std::uint32_t c) = 0;
  // The render format wanted before decoding (the size is left as the decoder has it); false on
  // a null output.
  virtual bool OnMEQueryParam(std::uint32_t* format) = 0;
  // Mixed-in PCM for the engine's audio (a buffer of `length` bytes at the given rate).
  virtual std::int32_t OnMEPullMediaPCM(std::uint8_t* buffer, std::uint32_t length,
                                        std::uint32_t sampleRate, std::uint32_t channels) = 0;
  // The first packet handed to a decoder, and the first decode (0 decoded, 1 failed).
  virtual std::int32_t OnSendFirstVideoPkgToDec(std::uint32_t value) = 0;
  virtual std::int32_t OnDecodeFirstVideoFrame(std::uint32_t value) = 0;
  // A decoder's fast-control request: decoder `index`, a value passed on, and the request's
  // `kMEFastCtrlRequestWords` words (null: no request).
  virtual bool OnMEVideoFastCtrl(std::uint32_t index, std::uint32_t value,
                                 const std::uint32_t* request) = 0;

 protected:
  ~IMediaEngineSink() = default;
};
