// CAVGSession's event routes: what the room logic raises, and the media it receives.
#include <chrono>
#include <cstring>
#include <ctime>
#include <optional>
#include <utility>

#include "MediaEngine/include/CNetTrafficStatistics.h"
#include "MediaEngine/include/LogWriter.h"
#include "MediaEngine/include/StatRecords.h"
#include "av/engine/AvengineSettings.h"
#include "av/engine/Include/AVGEnvParam.h"
#include "av/engine/Include/HandOutRef.h"
#include "av/engine/Include/IAVNodeRecord.h"
#include "av/engine/Include/IAVNodeReportStats.h"
#include "av/engine/Include/IAVQualityReport.h"
#include "av/engine/QualityStatistics/AVGQualityStatistics.h"
#include "av/engine/RoomLogic/AVGAbilityOption.h"
#include "av/engine/RoomLogic/Cs0x701_0x702/VideoFastCtrlBody.h"
#include "av/engine/RoomLogic/HelloData.h"
#include "av/engine/RoomLogic/Network/PacketRecords.h"
#include "av/engine/RoomLogic/RoomStatistics.h"
#include "av/engine/RoomLogic/ServerPushes.h"
#include "av/engine/Session/AVGSession.h"
#include "av/engine/Session/AVGSessionDetail.h"
#include "avbase/common/BIBundle.h"
#include "avbase/common/MainThreadTask.h"
#include "platform/Clock.h"
#include "proto/mediaengine/quality_report_VER195.pb.h"

namespace morvane::av {

namespace {

// The record of room event 1 the room logic fills: the room connection's address.
struct RoomEventNetworkRecord {
  // The room logic fills this record through the pointer given to `GetRoomEventData` and cannot
  // name this file-local type, so the order and widths of the two fields are a layout contract
  // with it.
  std::uint32_t ip = 0;
  std::uint32_t port = 0;
};

// Calls `fn` with each member record of a room notification.
template <typename Fn>
void EachUser(bi_array* users, Fn&& fn) {
  // A null array counts as an empty one: the handlers that build a list from it still post, with
  // no members in it.
  if (users == nullptr) return;
  const std::int32_t count = users->GetCount();
  for (std::int32_t i = 0; i < count; ++i) {
    // Reset for each index; an index that yields no object is skipped and the rest are still
    // visited.
    bi_object* object = nullptr;
    if (!users->GetObject(i, &object) || object == nullptr) continue;
    // The kind check by name is what makes the downcast valid. `fn` sees the record only during
    // the call, so it has to copy what it wants to keep.
    if (object->IsKindOf("tagAVGUserInfo")) fn(*static_cast<tagAVGUserInfo*>(object));
    // Gives back the reference `GetObject` handed out, also for an object of another kind that
    // `fn` never saw.
    object->Release();
  }
}

// The member records of a room notification as the SDK reads them.
std::vector<SessionSinkUser> UserListOf(bi_array* users) {
  // The list holds plain copies, so it can travel to another thread after the notification's array
  // is gone. Objects of another kind are left out, so it can be shorter than the array's count.
  std::vector<SessionSinkUser> list;
  EachUser(users, [&list](const tagAVGUserInfo& u) {
    SessionSinkUser info;
    info.tinyId = u.u64Uin;
    info.cFlag = u.cFlag;
    info.clientType = u.cClientType;
    info.index = u.dwOrder;
    info.link = u.uConnUser;
    list.push_back(info);
  });
  return list;
}

// The members a notification says have left the room: all of a delete; those an update marks as
// quit (a room that keeps the members who left reports their leaving so).
std::vector<std::uint64_t> LeaversOf(bi_array* users, bool quitOnly) {
  std::vector<std::uint64_t> ids;
  EachUser(users, [&](const tagAVGUserInfo& u) {
    // With `quitOnly` false each member's id is taken. With it true, an update of three members of
    // whom one has quit yields just that one id.
    if (!quitOnly || u.HasQuited()) ids.push_back(u.u64Uin);
  });
  return ids;
}

std::uint32_t ReadU32(const std::uint8_t* p) {
  std::uint32_t v;
  // Copied byte by byte because the stamp sits in a packet buffer with no promise of alignment.
  // The caller must have checked for at least 4 bytes; `RoomLogic_OnRecvStream` asks for 7.
  std::memcpy(&v, p, sizeof v);  // the frame time stamp "as stored"
  return v;
}

}  // namespace

// ---- the main-thread rule ----

void CAVGSession::OnMain(const char* name, std::function<void()> fn) {
  // The closure runs later, after the raising call may have returned. Handlers therefore capture
  // copies or counted references, not the bare pointers the room logic passed them.
  PostAsynCallToMain(name, std::move(fn));
}

void CAVGSession::RoomLogic_OnStateChanged(ICoreRoomLogic*, std::uint32_t oldState,
                                           std::uint32_t newState) {
  // The hello starts right here on the raising thread, without waiting for the main thread. State
  // 3 is also the state in which `RoomLogic_OnRecvOtherScPush` is willing to answer.
  if (newState == 3) {
    if (auto proxy = RoomProxy()) proxy->StartHello();
  }
  // Both states are captured by value; `m_sink` is read when the closure runs, not when the event
  // is raised.
  OnMain("RoomLogic_OnStateChanged_SafeNotify",
         [this, oldState, newState] { session_sink::StateChanged(m_sink, oldState, newState); });
}

// `which` is the change code the sink gets. The list is built in the capture, that is on the
// raising thread before the post, so the closure does not touch `users`. `#name` forms the task's
// name.
#define AVG_SESSION_USERS(name, which)                                                      \
  void CAVGSession::name(ICoreRoomLogic*, bi_array* users) {                                \
    OnMain(#name "_SafeNotify",                                                             \
           [this, list = UserListOf(users)] { session_sink::Users(m_sink, which, list); }); \
  }
// Codes 4 and 5 are used here; the handlers written out below pass 2 for a delete, 3 for an info
// update and 6 for a video state change.
AVG_SESSION_USERS(RoomLogic_OnUserJoin, 4)
AVG_SESSION_USERS(RoomLogic_OnUserPosChanged, 5)
#undef AVG_SESSION_USERS

// Members that leave take their audio stamps and video receive times with them; the SDK hears
// of them as of any change.
void CAVGSession::ForgetLeavers(const std::vector<std::uint64_t>& leavers) {
  // An ordinary update has no leavers, so it ends here without fetching either logic.
  if (leavers.empty()) return;
  if (auto audio = AudioLogic()) audio->RemoveUserAudioStamps(leavers);
  if (auto video = VideoLogic()) video->RemoveRecvTimes(leavers);
}

void CAVGSession::RoomLogic_OnUserDelete(ICoreRoomLogic*, bi_array* users) {
  // The records are dropped at once on the raising thread, before the main thread's notice is even
  // posted. A delete names only leavers, hence `quitOnly` false.
  ForgetLeavers(LeaversOf(users, false));
  OnMain("RoomLogic_OnUserDelete_SafeNotify",
         [this, list = UserListOf(users)] { session_sink::Users(m_sink, 2, list); });
}

void CAVGSession::RoomLogic_OnUserInfoUpdate(ICoreRoomLogic*, bi_array* users) {
  // Only members marked as quit lose their stamps and receive times. The sink still gets the whole
  // list, including those who stay.
  ForgetLeavers(LeaversOf(users, true));
  OnMain("RoomLogic_OnUserInfoUpdate_SafeNotify",
         [this, list = UserListOf(users)] { session_sink::Users(m_sink, 3, list); });
}

void CAVGSession::RoomLogic_OnUserVideoStateChanged(ICoreRoomLogic*, bi_array* users) {
  OnMain("RoomLogic_OnUserVideoStateChanged_SafeNotify",
         [this, list = UserListOf(users)] { session_sink::Users(m_sink, 6, list); });
}

void CAVGSession::RoomLogic_OnRecvCustomData(ICoreRoomLogic*, const std::uint64_t* data) {
  if (data == nullptr) return;
  AVLOG(1, session_detail::kSessionModule, "CAVGSession::RoomLogic_OnRecvCustomData data = %lld",
        static_cast<long long>(*data));
  // Called directly on the raising thread, not posted, and given the value instead of the pointer.
  session_sink::CustomData(m_sink, *data);
}

void CAVGSession::RoomLogic_OnHelloEnd(ICoreRoomLogic*, std::uint32_t rtt, std::uint16_t upLoss) {
  // Both logics take the round trip time and the upstream loss at once on the raising thread; a
  // missing logic just skips its half.
  if (auto video = VideoLogic()) video->OnHelloEnd(rtt, upLoss);
  if (auto audio = AudioLogic()) audio->SetNetworkQuality(rtt, upLoss);
}

void CAVGSession::RoomLogic_OnRecv0x1BScPush(ICoreRoomLogic*, tagAVGAbilityOption* push) {
  if (auto audio = AudioLogic()) audio->OnRecv0x1BScPush(push);
  if (auto video = VideoLogic()) video->OnRecv0x1BScPush(push);
}

namespace {

// The push's audio record in the SDK's form, in the order the audio logic's parameter getter
// reports it (the channels, the codec's third value and the switches in the unnamed fields).
::AudioQosParam SdkQosAudioOf(const tagQosAudioParam& q) {
  ::AudioQosParam a;
  a.sample_rate = q.dwSampleRate;
  a.codec_type = q.dwCodecType;
  a.further1 = q.dwChannels;
  a.bitrate = q.dwBitrate;
  a.pack_duration = q.dwDuration;
  a.lost = q.dwFec1;
  // The FEC values cross over here: `recn` comes from `dwFec3` and `recm` from `dwFec2`. Pairing
  // them by number would swap the two.
  a.recn = q.dwFec3;
  a.recm = q.dwFec2;
  a.further2 = q.dwCodecArg3;
  a.audio_mtu = q.dwCodecArg1;
  // The switches are unpacked lowest byte first: 0x04030201 becomes 1, 2, 3, 4 in `further3[0]` to
  // `further3[3]`. `TakeSdkQosAudio` packs them in the same order.
  for (int i = 0; i < 4; ++i) a.further3[i] = static_cast<std::uint8_t>(q.dwSwitches >> (8 * i));
  a.further3[4] = static_cast<std::uint8_t>(q.wSwitches);
  // The high byte goes out for the SDK to read, but `TakeSdkQosAudio` does not take it back.
  a.further3[5] = static_cast<std::uint8_t>(q.wSwitches >> 8);
  a.jitter_min_max_delay_ms = q.dwJitterMinMaxDelay;
  a.jitter_max_max_delay_ms = q.dwJitterMaxMaxDelay;
  a.jitter_drop_scale_factor = q.dwJitterDropScale;
  a.jitter_min_delay_ms = q.dwJitterMinDelay;
  a.further4[0] = q.cRS;
  return a;
}

// What the SDK's QoS hook may have changed: the five switch bytes, the codec and the bit rate.
void TakeSdkQosAudio(const ::AudioQosParam& a, tagQosAudioParam* q) {
  // Whatever else the hook writes in its record, such as the sample rate or the jitter delays, is
  // ignored and the push's own value stays.
  q->dwCodecType = a.codec_type;
  q->dwBitrate = a.bitrate;
  // Each byte is widened to 32 unsigned bits before its shift, so a set top bit in the fourth byte
  // cannot run into a sign bit.
  q->dwSwitches = std::uint32_t{a.further3[0]} | std::uint32_t{a.further3[1]} << 8 |
                  std::uint32_t{a.further3[2]} << 16 | std::uint32_t{a.further3[3]} << 24;
  // Only the low byte is replaced: `wSwitches` 0x1234 with `further3[4]` 0x56 becomes 0x1256.
  q->wSwitches = static_cast<std::uint16_t>((q->wSwitches & 0xFF00u) | a.further3[4]);
}

std::optional<tagVideoQosBlock>* SdkQosVideoPlace(tagVideoQosPush& v, int place) {
  // Both conversions go through this one mapping, so a place means the same block on the way out
  // and on the way back. It returns the optional itself, which lets the caller test for absence
  // and write in place. Other places give null, which the loops over 0 to 2 never reach.
  switch (place) {
    case 0:
      return &v.small;
    case 1:
      return &v.big;
    case 2:
      return &v.sub;
    default:
      return nullptr;
  }
}

SessionQosVideo SdkQosVideoOf(tagVideoQosPush& v) {
  SessionQosVideo out;
  for (int i = 0; i < 3; ++i) {
    const std::optional<tagVideoQosBlock>* block = SdkQosVideoPlace(v, i);
    // A block the push lacks is not marked present, and its values are not filled.
    if (!block->has_value()) continue;
    const MEVideoBlock& b = (*block)->param.big;
    out.present[i] = true;
    // Slot 0 is always 0 here; slots 1 to 5 hold codec, width, height, frame rate and bit rate.
    // `TakeSdkQosVideo` reads the same indices, so the two must change together.
    const std::uint32_t values[6] = {
        0, static_cast<std::uint32_t>(b.codec), b.width, b.height, b.fps, b.bitrate};
    for (int k = 0; k < 6; ++k) out.values[i][k] = values[k];
  }
  return out;
}

void TakeSdkQosVideo(const SessionQosVideo& in, tagVideoQosPush* v) {
  for (int i = 0; i < 3; ++i) {
    std::optional<tagVideoQosBlock>* block = SdkQosVideoPlace(*v, i);
    // Both sides have to have the block. The hook therefore cannot add one the push lacked, and
    // one it marks absent keeps the push's values.
    if (!in.present[i] || !block->has_value()) continue;
    MEVideoBlock& b = (*block)->param.big;
    // The codec went out as unsigned; casting back restores its sign. Slot 0 is not read back.
    b.codec = static_cast<std::int32_t>(in.values[i][1]);
    b.width = in.values[i][2];
    b.height = in.values[i][3];
    b.fps = in.values[i][4];
    b.bitrate = in.values[i][5];
  }
}

}  // namespace

void CAVGSession::RoomLogic_OnRecvQosPush(ICoreRoomLogic*, tagAVGAbilityOption* push,
                                          tagQosAudioParam* audioParam,
                                          tagVideoQosPush* videoParam) {
  auto audio = AudioLogic();
  auto video = VideoLogic();
  // All four are needed. With either logic gone, the push is dropped whole, and not even the sink
  // hears of it.
  if (!audio || !video || audioParam == nullptr || videoParam == nullptr) return;
  // The SDK reads the push in its own records (its QoS hook may change some values): convert,
  // hand over, take the changes back, then apply.
  ::AudioQosParam sdkAudio = SdkQosAudioOf(*audioParam);
  SessionQosVideo sdkVideo = SdkQosVideoOf(*videoParam);
  // This call must stay synchronous: the two local records are read back on the next lines, so a
  // posted call would bring its changes too late.
  session_sink::QosPush(m_sink, push, &sdkAudio, &sdkVideo);
  TakeSdkQosAudio(sdkAudio, audioParam);
  TakeSdkQosVideo(sdkVideo, videoParam);
  // The raiser's own records were changed in place above, so the logics apply the SDK's values and
  // the raiser sees them too after the return.
  audio->ApplyQosAudioParam(*audioParam);
  video->OnRecvVidQosPush(*videoParam);
}

void CAVGSession::RoomLogic_OnRecvVideoFastCtrl(ICoreRoomLogic*, const tagVideoFastCtrl& record) {
  if (auto video = VideoLogic()) video->OnRecvVideoFastCtrl(record);
}

void CAVGSession::RoomLogic_OnUserNetStateNotify(ICoreRoomLogic*, bi_array* record) {
  // Holds a reference on the record until the posted closure, which has its own copy of the
  // pointer, has run.
  AVObjectPtr<bi_array> keep(record);
  OnMain("RoomLogic_OnUserNetStateNotify_SafeNotify",
         [this, keep] { session_sink::UserNetState(m_sink, keep.Get()); });
  // The engine takes the record right away, possibly before the SDK hears of it on the main
  // thread.
  if (auto engine = Engine()) engine->SetUserNetState(record);
}

void CAVGSession::RoomLogic_OnSelfAudioBeSelected(ICoreRoomLogic*, std::uint8_t value) {
  const bool selected = value != 0;
  OnMain("RoomLogic_OnSelfAudioBeSelected_SafeNotify",
         [this, selected] { session_sink::SelfAudioBeSelected(m_sink, selected); });
}

void CAVGSession::RoomLogic_OnRecvOtherScPush(ICoreRoomLogic*, tagScPushPacketRecv* push) {
  // Keeps the push, and with it the body buffer the closure reads, alive past the return of this
  // handler.
  TagObjPtr<tagScPushPacketRecv> keep(push);
  OnMain("RoomLogic_OnRecvOtherScPush_SafeNotify", [this, keep] {
    // The proxy is fetched when the closure runs, not when the push arrived, because the room may
    // have been left in between. Outside state 3 the sink is not asked at all.
    auto proxy = RoomProxy();
    if (!keep || m_sink == nullptr || !proxy || proxy->GetRoomState() != 3) return;
    CBIBuffer* reply = session_sink::OtherScPush(m_sink, keep->wSubCmd, keep->bufBody.m_pData,
                                                 keep->bufBody.m_uLength);
    if (reply != nullptr) {
      // A null reply means nothing is sent. Otherwise the original push goes along with the reply,
      // and the buffer belongs to this closure, which frees it after the send call.
      proxy->SendScPushReply(keep.Get(), reply);
      delete reply;
    }
  });
}

void CAVGSession::RoomLogic_OnServerRefused(ICoreRoomLogic*, std::uint16_t code,
                                            std::int32_t refused) {
  // The signed value reaches the sink with its bits unchanged: -1 arrives as 4294967295.
  const auto value = static_cast<std::uint32_t>(refused);
  OnMain("RoomLogic_OnServerRefused_SafeNotify",
         [this, code, value] { session_sink::ServerRefused(m_sink, code, value); });
}

void CAVGSession::RoomLogic_OnConnectBreakup(ICoreRoomLogic*) {
  AVLOG(1, session_detail::kSessionModule, "Connect Breakup.");
  OnMain("RoomLogic_OnConnectBreakup_SafeNotify", [this] { session_sink::ConnectBreakup(m_sink); });
}

void CAVGSession::RoomLogic_OnServerKickOut(ICoreRoomLogic*, std::uint8_t clientType) {
  OnMain("RoomLogic_OnServerKickOut_SafeNotify",
         [this, clientType] { session_sink::ServerKickOut(m_sink, clientType); });
}

void CAVGSession::RoomLogic_OnRecvCodecHwFlag(ICoreRoomLogic*, std::uint32_t flag) {
  if (auto video = VideoLogic()) video->SetHwCodecFlag(flag);
}

void CAVGSession::RoomLogic_OnGroupVideoSecuritySet(ICoreRoomLogic*, std::uint8_t value) {
  OnMain("RoomLogic_OnGroupVideoSecuritySet_SafeNotify",
         [this, value] { session_sink::GroupVideoSecuritySet(m_sink, value); });
}

void CAVGSession::RoomLogic_OnRecvIpRedirectScPush(ICoreRoomLogic*, std::uint64_t,
                                                   const std::u16string& text, std::uint32_t a,
                                                   std::uint32_t b) {
  // The text is copied into the closure, since the caller's string is only a reference. The
  // unnamed 64-bit argument does not reach the sink.
  OnMain("RoomLogic_OnRecvIpRedirectScPush_SafeNotify",
         [this, text, a, b] { session_sink::IpRedirectPush(m_sink, text, a, b); });
}

void CAVGSession::RoomLogic_OnIpRedirectStatus(ICoreRoomLogic*, std::uint32_t error,
                                               std::uint32_t status) {
  OnMain("RoomLogic_OnIpRedirectStatus_SafeNotify",
         [this, error, status] { session_sink::IpRedirectStatus(m_sink, error, status); });
}

std::int32_t CAVGSession::RoomLogic_OnRoomEvent(ICoreRoomLogic* l, std::uint32_t event,
                                                std::uint32_t value, const void*) {
  // Only event 1 is handled. The result is 0 for a handled and an ignored event alike, so the
  // raiser cannot tell them apart.
  if (event != 1 || l == nullptr) return 0;
  // The raiser's data record is gone by the time a posted call runs: the posted call asks the
  // room logic to fill a record of its own.
  AVObjectPtr<ICoreRoomLogic> logic(l);
  // The closure's counted pointer keeps the room logic alive until it has been asked for the data.
  OnMain("RoomLogic_OnRoomEvent_SafeNotify", [this, logic, event, value] {
    if (m_sink == nullptr) return;
    RoomEventNetworkRecord info;
    // 0 means the record was filled; any other result drops the event without a notice.
    if (logic->GetRoomEventData(event, value, &info) != 0) return;
    session_sink::RoomEventNetworkInfo(m_sink, value, info.ip, info.port);
  });
  return 0;
}

void CAVGSession::RoomLogic_OnStreamTimeout(ICoreRoomLogic*, std::uint64_t tinyId,
                                            std::uint8_t kind) {
  auto video = VideoLogic();
  // Kinds 2, 3 and 4 share one stop call for the member's video; kind 7 stops the sub video by
  // itself. The rest leave without a stop or a report.
  if (kind == 2 || kind == 3 || kind == 4) {
    if (video) video->AsynStopRemoteVideo(tinyId);
  } else if (kind == 7) {
    if (video) video->AsynStopSubDecodeUin(tinyId);
  } else {
    return;
  }
  // Kind 4 has had its video stopped above but has no video kind of its own in the report, so
  // nothing is recorded for it.
  if (kind == 4) return;
  // The member's video event 4 (stream timed out) by video kind: 0 main, 1 small, 2 sub video.
  const std::int32_t videoKind = kind == 2 ? 0 : kind == 3 ? 1 : 2;
  // Recorded even when there was no video logic to stop anything. For example kind 3 arrives as
  // video kind 1, and kind 7 as 2.
  if (auto report = GetAVQualityReport()) report->SetDecodeReportValue(tinyId, videoKind, 4, 0);
}

// ---- received media ----

void CAVGSession::RoomLogic_OnRecvStreamArrival(ICoreRoomLogic*, std::uint64_t sender,
                                                std::uint32_t seq, const std::uint8_t* media,
                                                std::uint32_t length) {
  // The same 7-byte minimum as in `RoomLogic_OnRecvStream`, so both agree on which packets are too
  // short to look at.
  if (media == nullptr || length < 7) return;
  if (AVObjectPtr<IMultiMediaEngine> engine = Engine()) {
    engine->UpdateRecvStatistics(sender, seq, media);
  }
}

void CAVGSession::RoomLogic_OnRecvStream(ICoreRoomLogic*, tagStreamPacket* packet, void* context) {
  // The context, when given, points at one 32-bit time adjustment.
  const auto* adjust = static_cast<const std::uint32_t*>(context);
  if (packet == nullptr) return;
  const std::uint8_t* body = packet->bufPayload.m_pData;
  const std::uint32_t length = packet->bufPayload.m_uLength;
  // Ensures that the reads below stay inside the body: the time stamp in bytes 0 to 3 and the kind
  // in byte 4.
  if (body == nullptr || length < 7) return;
  const std::uint8_t kind = body[4];
  const std::uint64_t sender = packet->ddwUin;
  const std::uint32_t seq = packet->dwSeq;
  // The engine gets a pointer to this copy, so it cannot change the raiser's value, and the audio
  // stamp below still uses the original. A missing adjustment stays a null pointer, distinct from
  // an adjustment of 0.
  std::int32_t adjustValue = adjust != nullptr ? static_cast<std::int32_t>(*adjust) : 0;
  std::int32_t* adjustPtr = adjust != nullptr ? &adjustValue : nullptr;
  switch (kind) {
    case 1: {
      AVObjectPtr<CAVGAudioLogic> audio = AudioLogic();
      // With the whitelist on, the sender is checked first and then tested. One outside it is
      // dropped before the engine, the quality flag and the stamp.
      if (audio && audio->IsWhitelistEnabled()) {
        audio->CheckUserAudio(sender);
        if (audio->IsOutsideWhitelist(sender)) return;
      }
      const auto begin = platform::Clock::process().now();
      if (AVObjectPtr<IMultiMediaEngine> engine = Engine()) {
        if (auto report = GetAVRoomQualityReport()) report->SetAudioRecvFlag(1);
        // Audio goes in under index 0, which is why 0 can stand for "no index" among the video
        // senders below.
        engine->ReceiveNetData(0, sender, seq, body, length, adjustPtr);
        std::uint32_t first = 0, second = 0;
        // Both figures must be nonzero; a single one is not passed on to the room.
        if (engine->GetUserFigures(sender, &first, &second) && first != 0 && second != 0) {
          if (auto proxy = RoomProxy()) proxy->SetUserQuality(sender, first, second);
        }
      }
      const auto costMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                              platform::Clock::process().now() - begin)
                              .count();
      // The measured time covers the whole engine block, including the quality figures, and only a
      // cost above 500 ms is logged.
      if (costMs > 500) {
        AVLOG(1, session_detail::kSessionModule,
              "CAVGSession::RoomLogic_OnRecvStream ,ReceiveNetData cost Long time: %llu",
              static_cast<unsigned long long>(costMs));
      }
      if (audio) {
        // Unsigned subtraction, so it wraps instead of going negative: stamp 1000 with adjustment
        // 40 gives 960, stamp 10 with 40 gives 4294967266. It is set even when there is no engine.
        const std::uint32_t stamp = ReadU32(body) - (adjust != nullptr ? *adjust : 0);
        audio->SetUserAudioStamp(sender, stamp);
      }
      return;
    }
    case 2:
    case 3:
    case 4: {
      AVObjectPtr<CAVGVideoLogic> video = VideoLogic();
      if (!video) return;
      std::uint32_t index = video->GetMgrIndex(sender);
      // A sender's first packet registers it. The index is read again because the add can fail to
      // give one, and then the packet is dropped.
      if (index == 0) {
        video->AddMgrIndex(sender);
        index = video->GetMgrIndex(sender);
      }
      // With delivery off, the sender keeps its index but the packet ends here, so its receive
      // time is not renewed either.
      if (index == 0 || !m_videoDeliver.load()) return;
      if (AVObjectPtr<IMultiMediaEngine> engine = Engine()) {
        // Data arrived: camera channel 0 (main) or 1 (small); kind 4 has no channel.
        auto report = kind != 4 ? GetAVRoomQualityReport() : nullptr;
        // Status 2 stands for data that came in; `OnMERecvVideoFrame` sets 3 on these same
        // channels once a picture is decoded.
        if (report) report->SetRecvPkgStatus(kind == 3 ? 1 : 0, 2);
        engine->ReceiveNetData(index, sender, seq, body, length, nullptr);
      }
      // The stamp is stored as it came, without the adjustment, and also when the engine is
      // missing.
      video->SetRecvTime(sender, ReadU32(body));
      return;
    }
    case 6:
      if (m_sink != nullptr) {
        if (auto report = GetAVRoomQualityReport()) report->SetRecvPkgStatus(2, 2);
      }
      // Called directly, as the body belongs to the packet. The sink tells this kind from kind 9
      // by the codes 13 and 14.
      session_sink::StreamData(m_sink, 13, sender, seq, body, length);
      return;
    case 7: {
      // The video logic and the engine are served independently; if one is missing, the other
      // still gets the packet.
      if (AVObjectPtr<CAVGVideoLogic> video = VideoLogic()) {
        if (auto report = GetAVRoomQualityReport()) report->SetRecvPkgStatus(2, 2);
        video->RecvSubVideoData(sender, seq, body, length);
        video->SetRecvTime(sender, ReadU32(body));
      }
      if (AVObjectPtr<IMultiMediaEngine> engine = Engine()) {
        engine->ReceiveSubVideoData(sender, seq, body, length, adjustPtr);
      }
      return;
    }
    case 9:
      session_sink::StreamData(m_sink, 14, sender, seq, body, length);
      return;
    default:  // 5, 8 and unknown kinds are dropped
      return;
  }
}

}  // namespace morvane::av
