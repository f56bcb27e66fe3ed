#pragma once
// The session's calls into the AV SDK's session sink (`av/client/AVGSessionSink.h`), behind
// plain functions: the SDK's room records and the room logic's command records share names, so
// no file sees both; the session reaches the sink only through these. Each call does nothing
// for a null sink.
//
// Threads: as the sink's events (see AVGSessionSink.h); no state.

#include <cstdint>
#include <string>
#include <vector>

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
void QosPush(IAVGSessionSink* sink, const void* push, void* audio, void* video);
void CustomData(IAVGSessionSink* sink, std::uint64_t value);

}  // namespace session_sink
}  // namespace morvane::av
