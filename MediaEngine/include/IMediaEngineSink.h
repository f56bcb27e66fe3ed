#pragma once
// The media engine's event interface towards the room engine (the room's session and the
// sub-video logic implement it): packets out, decoded frames out, engine events and the video
// sessions' reports. The engine and its sessions call it on their own threads (the encode
// session's packet timer, the decode threads, the audio engine's threads); implementations take
// their own locks. Not owned by the engine.

#include <cstdint>

class IMediaEngineSink {
 public:
  // One media packet (6-byte media header, then the payload): time stamp and a further value (the
  // video encode session passes 0 for both). Nonzero when the packet went to the stream sender.
  virtual int OnMESendData(const std::uint8_t* packet, std::uint32_t length,
                           std::uint32_t timeStamp, std::uint32_t value) = 0;
  // A media engine event: (0, event code, value, payload, extra).
  virtual int OnMEEvent(std::int32_t type, std::int32_t code, std::int32_t value,
                        const void* payload, void* extra) = 0;
  // A decoded frame of decoder index + 1, in `format`, with three frame attributes.
  virtual int OnMERecvVideoFrame(std::uint32_t index, std::int32_t format, const std::uint8_t* data,
                                 std::uint32_t width, std::uint32_t height, std::uint32_t a,
                                 std::uint32_t b, std::uint32_t c) = 0;
  // The render format and size wanted (each in and out).
  virtual bool OnMEQueryParam(std::int32_t* format, std::int32_t* width, std::int32_t* height) = 0;
  virtual int OnMEPullMediaPCM(std::uint8_t* buffer, std::uint32_t length, std::uint32_t sampleRate,
                               std::uint32_t channels) = 0;
  // The first packet handed to a decoder: (0, 0, packet, length, data type).
  virtual void OnSendFirstVideoPkgToDec(std::int32_t a, std::int32_t b, const std::uint8_t* packet,
                                        std::uint32_t length, std::int32_t dataType) = 0;
  // The first decode: (0, then 0 decoded or 1 failed).
  virtual void OnDecodeFirstVideoFrame(std::int32_t a, std::int32_t result) = 0;
  // A decode session's fast-control report: (decoder index + 1, stream kind, report record).
  virtual bool OnMEVideoFastCtrl(std::uint32_t index, std::uint32_t kind, const void* report) = 0;

 protected:
  ~IMediaEngineSink() = default;
};
