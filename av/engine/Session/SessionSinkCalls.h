#pragma once
// The session's calls into the AV SDK's session sink (`Include/IAVGSessionSink.h`), behind
// plain functions: the SDK's room records and the room logic's command records share names, so
// no file sees both; the session reaches the sink only through these. Each call does nothing
// for a null sink.
//
// Threads: as the sink's events (see av/client/AVGSessionSink.h); no state.

#include <cstdint>
#include <string>
#include <vector>

struct AudioQosParam;

namespace morvane::av {

class AVObject;
class CBIBuffer;
class IAVGSessionSink;

// A member of a room notification, as the session hands it on.
struct SessionSinkUser {
  std::uint64_t tinyId = 0;
  std::uint8_t cFlag = 0;
  std::uint8_t clientType = 0;
  std::uint32_t index = 0;
  std::uint32_t link = 0;
};

// The video part of a QoS push as the SDK's sink sees it: per place the stream entry's six
// values (a leading value, the codec, the width, the height, the frame rate and the bit rate that
// follows it); place 0 the small video, 1 the main video, 2 the sub video; place 3 stays empty.
struct SessionQosVideo {
  bool present[4] = {};
  std::uint32_t values[4][6] = {};
};

namespace session_sink {

// The sink's counted face (null for null).
AVObject* AsObject(IAVGSessionSink* sink);

void StateChanged(IAVGSessionSink* sink, std::uint32_t oldState, std::uint32_t newState);
// `which`: 2 delete, 3 info update, 4 join, 5 position change, 6 video state change.
void Users(IAVGSessionSink* sink, int which, const std::vector<SessionSinkUser>& users);
// The sink's reply to a push (null when none); the caller owns it.
CBIBuffer* OtherScPush(IAVGSessionSink* sink, std::uint16_t subCmd, const std::uint8_t* body,
                       std::uint32_t length);
void QueryCpuRate(IAVGSessionSink* sink, std::uint32_t* timeMs, std::uint16_t* appCpu,
                  std::uint16_t* sysCpu);
void ServerRefused(IAVGSessionSink* sink, std::uint16_t code, std::uint32_t value);
void ConnectBreakup(IAVGSessionSink* sink);
void ServerKickOut(IAVGSessionSink* sink, std::uint8_t clientType);
void SelfAudioBeSelected(IAVGSessionSink* sink, bool selected);
// `which`: 13 (stream kind 6) or 14 (stream kind 9).
void StreamData(IAVGSessionSink* sink, int which, std::uint64_t sender, std::uint32_t seq,
                const std::uint8_t* body, std::uint32_t length);
void UserNetState(IAVGSessionSink* sink, const void* record);
void GroupVideoSecuritySet(IAVGSessionSink* sink, std::uint8_t value);
// Event 1: `ip` and `port` of the room connection.
void RoomEventNetworkInfo(IAVGSessionSink* sink, std::uint32_t value, std::uint32_t ip,
                          std::uint32_t port);
void IpRedirectPush(IAVGSessionSink* sink, const std::u16string& text, std::uint32_t a,
                    std::uint32_t b);
void IpRedirectStatus(IAVGSessionSink* sink, std::uint32_t error, std::uint32_t status);
void AudioDeviceStart(IAVGSessionSink* sink, const std::string& id, std::uint32_t code);
void AudioDeviceStop(IAVGSessionSink* sink, const std::string& id, std::uint32_t code);
void AudioUserSwitch(IAVGSessionSink* sink, const std::vector<std::uint64_t>& a,
                     const std::vector<std::uint64_t>& b, const std::vector<std::uint64_t>& c,
                     const std::vector<std::uint64_t>& d);
void AudioDataIssue(IAVGSessionSink* sink, std::uint32_t kind);
void VideoDeviceStart(IAVGSessionSink* sink, bool result);
// The sink's hook may change the values it is shown; they are written back into `audio` and
// `video` before this returns.
void QosPush(IAVGSessionSink* sink, const void* push, ::AudioQosParam* audio,
             SessionQosVideo* video);
void CustomData(IAVGSessionSink* sink, std::uint64_t value);

}  // namespace session_sink
}  // namespace morvane::av
