/*
 * Turns plain session data into the SDK's records and passes each event to the matching sink
 * method on the caller's thread. User lists, network details, custom data and video QoS values are
 * repacked in local records that last only for the call, while other arguments go through as
 * given. Results come back in three ways: a returned reply buffer, output pointers handed to the
 * sink, or QoS values copied back after the hook has run. Nothing is kept between calls.
 */
#include "av/engine/Session/SessionSinkCalls.h"

#include "av/engine/Include/IAVGSessionSink.h"

namespace morvane::av::session_sink {

namespace {
// Builds one SDK entry per user in the same order. Two fields change name on the way: `clientType`
// lands in `flag2` and `index` in `counter`.
AVGUserInfoList ListOf(const std::vector<SessionSinkUser>& users) {
  AVGUserInfoList list;
  list.reserve(users.size());
  for (const SessionSinkUser& u : users) {
    AVGUserInfo info;
    info.tinyId = u.tinyId;
    info.cFlag = u.cFlag;
    info.flag2 = u.clientType;
    info.counter = u.index;
    info.link = u.link;
    list.push_back(info);
  }
  return list;
}
}  // namespace

// The conversion to the base class needs the sink's full definition, which callers of the header
// don't have.
AVObject* AsObject(IAVGSessionSink* sink) { return sink; }

void StateChanged(IAVGSessionSink* sink, std::uint32_t oldState, std::uint32_t newState) {
  if (sink != nullptr) sink->RoomLogic_OnStateChanged(oldState, newState);
}

// A `which` outside 2 to 6 notifies nobody, though the list has been built by then.
void Users(IAVGSessionSink* sink, int which, const std::vector<SessionSinkUser>& users) {
  if (sink == nullptr) return;
  const AVGUserInfoList list = ListOf(users);
  switch (which) {
    case 2:
      sink->RoomLogic_OnUserDelete(list);
      break;
    case 3:
      sink->RoomLogic_OnUserInfoUpdate(list);
      break;
    case 4:
      sink->RoomLogic_OnUserJoin(list);
      break;
    case 5:
      sink->RoomLogic_OnUserPosChanged(list);
      break;
    case 6:
      sink->RoomLogic_OnUserVideoStateChanged(list);
      break;
    default:
      break;
  }
}

CBIBuffer* OtherScPush(IAVGSessionSink* sink, std::uint16_t subCmd, const std::uint8_t* body,
                       std::uint32_t length) {
  if (sink == nullptr) return nullptr;
  // Starts as null so that a sink which leaves it alone yields "no reply".
  CBIBuffer* reply = nullptr;
  sink->RoomLogic_OnRecvOtherScPush(subCmd, body, length, &reply);
  return reply;
}

// With a null sink the three outputs stay unwritten, so the caller must set them beforehand.
void QueryCpuRate(IAVGSessionSink* sink, std::uint32_t* timeMs, std::uint16_t* appCpu,
                  std::uint16_t* sysCpu) {
  if (sink != nullptr) sink->RoomLogic_QueryCpuRate(timeMs, appCpu, sysCpu);
}
void ServerRefused(IAVGSessionSink* sink, std::uint16_t code, std::uint32_t value) {
  if (sink != nullptr) sink->RoomLogic_OnServerRefused(code, value);
}
void ConnectBreakup(IAVGSessionSink* sink) {
  if (sink != nullptr) sink->RoomLogic_OnConnectBreakup();
}
void ServerKickOut(IAVGSessionSink* sink, std::uint8_t clientType) {
  if (sink != nullptr) sink->RoomLogic_OnServerKickOut(clientType);
}
void SelfAudioBeSelected(IAVGSessionSink* sink, bool selected) {
  if (sink != nullptr) sink->RoomLogic_OnSelfAudioBeSelected(selected);
}
void StreamData(IAVGSessionSink* sink, int which, std::uint64_t sender, std::uint32_t seq,
                const std::uint8_t* body, std::uint32_t length) {
  if (sink == nullptr) return;
  // Only 13 selects the first method; any other value, not just 14, takes the second.
  if (which == 13) {
    sink->RoomLogic_OnRecvStreamData(sender, seq, body, length);
  } else {
    sink->RoomLogic_OnRecvStreamData2(sender, seq, body, length);
  }
}
void UserNetState(IAVGSessionSink* sink, const void* record) {
  if (sink != nullptr) sink->RoomLogic_OnUserNetStateNotify(record);
}
void GroupVideoSecuritySet(IAVGSessionSink* sink, std::uint8_t value) {
  if (sink != nullptr) sink->RoomLogic_OnGroupVideoSecuritySet(value);
}
void RoomEventNetworkInfo(IAVGSessionSink* sink, std::uint32_t value, std::uint32_t ip,
                          std::uint32_t port) {
  if (sink == nullptr) return;
  // This record lives on the stack, so the pointer given to the sink is good only until the call
  // returns.
  AVRoomEventNetworkInfo info;
  info.ip = ip;
  info.port = port;
  sink->RoomLogic_OnRoomEvent(kAVRoomEventNetworkInfo, value, &info);
}
void IpRedirectPush(IAVGSessionSink* sink, const std::u16string& text, std::uint32_t a,
                    std::uint32_t b) {
  if (sink != nullptr) sink->RoomLogic_OnRecvIpRedirectScPush(text, a, b);
}
void IpRedirectStatus(IAVGSessionSink* sink, std::uint32_t error, std::uint32_t status) {
  if (sink != nullptr) sink->RoomLogic_OnIpRedirectStatus(error, status);
}
void AudioDeviceStart(IAVGSessionSink* sink, const std::string& id, std::uint32_t code) {
  if (sink != nullptr) sink->AudioLogic_OnDeviceStart(id, code);
}
void AudioDeviceStop(IAVGSessionSink* sink, const std::string& id, std::uint32_t code) {
  if (sink != nullptr) sink->AudioLogic_OnDeviceStop(id, code);
}
void AudioUserSwitch(IAVGSessionSink* sink, const std::vector<std::uint64_t>& a,
                     const std::vector<std::uint64_t>& b, const std::vector<std::uint64_t>& c,
                     const std::vector<std::uint64_t>& d) {
  if (sink != nullptr) sink->AudioLogic_OnUserSwitch(a, b, c, d);
}
void AudioDataIssue(IAVGSessionSink* sink, std::uint32_t kind) {
  if (sink != nullptr) sink->AudioLogic_OnDetectAudioDataIssue(kind);
}
void VideoDeviceStart(IAVGSessionSink* sink, bool result) {
  if (sink != nullptr) sink->VideoLogic_OnDeviceStart(result);
}
// Works in three steps: copy the present video places into SDK entries, let the sink edit them,
// then copy them back. `audio` is passed straight through, so edits to it need no copying.
void QosPush(IAVGSessionSink* sink, const void* push, ::AudioQosParam* audio,
             SessionQosVideo* video) {
  if (sink == nullptr) return;
  // The sink reads the SDK's own records: a table of entry pointers over entries of six values.
  AVGQosStreamEntry entries[4];
  AVGVideoQosPush table;
  if (video != nullptr) {
    for (int i = 0; i < 4; ++i) {
      if (!video->present[i]) continue;
      const std::uint32_t* v = video->values[i];
      entries[i] = AVGQosStreamEntry{v[0], v[1], v[2], v[3], v[4], v[5]};
      // The table points into `entries`, which must therefore outlive the sink call. A place that
      // isn't present gets no pointer here.
      table.entries[i] = &entries[i];
    }
  }
  sink->RoomLogic_OnRecvQosPush(push, audio, video != nullptr ? &table : nullptr);
  if (video == nullptr) return;
  // Reads back from `entries`, not through the table, so only edits made in place count; a pointer
  // the sink swaps in the table is ignored. `present` must not change during the call, or an
  // unfilled entry could be copied.
  for (int i = 0; i < 4; ++i) {
    if (!video->present[i]) continue;
    const AVGQosStreamEntry& e = entries[i];
    // The order must match the one used to fill the entry above. If the sink lowers a width from
    // 640 to 320, `values[i][2]` becomes 320.
    const std::uint32_t back[6] = {e.lead, e.codec, e.width, e.height, e.fps, e.further};
    for (int k = 0; k < 6; ++k) video->values[i][k] = back[k];
  }
}
void CustomData(IAVGSessionSink* sink, std::uint64_t value) {
  if (sink == nullptr) return;
  AVRoomCustomData data;
  data.data = value;
  sink->RoomLogic_OnRecvCustomData(data);
}

}  // namespace morvane::av::session_sink
