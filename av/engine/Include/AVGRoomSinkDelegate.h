/*
 * Relays room-logic notifications to a host through one macro, expanded once for each forwarded
 * handler. An expansion locks the weak pointer, calls the host on the notifying thread and hands
 * the result back, so nothing is queued and the caller waits for the handler. Arguments pass
 * through as they came, raw pointers included.
 */
#pragma once
// `AVGRoomSinkDelegate<Host>`: the room sink an owner hands to the objects below it (the session
// to its room proxy, the proxy to its room logics). It holds the host weakly: each notification
// takes a counted reference while the host lives and calls the host's same-named handler; once
// the host is gone (or dying) the notification is dropped.
//
// Thread safety: any thread; the weak pointer is set once, before the delegate is handed out.

#include "av/engine/RoomLogic/IAVGRoomSink.h"
#include "avbase/common/AVObjectPtr.h"

namespace morvane::av {

// `Host` need not derive from `IAVGRoomSink`: the calls are resolved by name at compile time. It
// needs an accessible method for each forwarded name that takes the listed arguments. A handler
// forwarded as void must itself return void, because the macro returns the call's expression.
template <typename Host>
class AVGRoomSinkDelegate final : public IAVGRoomSink {
 public:
  // Takes no counted reference, so a host may own its delegate without the two keeping each other
  // alive.
  explicit AVGRoomSinkDelegate(Host* host) : m_host(host) {}

// The counted reference lives as long as the `if`, so the host cannot go away while its handler
// runs. If it turns out to be the last one, the host's teardown runs on the notifying thread
// before the notification returns. `ret()` is nothing for void and 0 for `RoomLogic_OnRoomEvent`,
// the one handler with a result, so its caller cannot tell a gone host from one that answered 0.
// `params` and `args` bring their own parentheses, which keep their commas from splitting the
// macro's arguments.
#define AVG_ROOM_SINK_FORWARD(ret, name, params, args)                  \
  ret name params override {                                            \
    if (AVObjectPtr<Host> host = m_host.Lock()) return host->name args; \
    return ret();                                                       \
  }
  // `override` makes the compiler check `params` against the interface, but nothing checks the
  // order in `args`: (l, n, o) here would still compile, both being std::uint32_t, and give the
  // host swapped values.
  AVG_ROOM_SINK_FORWARD(void, RoomLogic_OnStateChanged,
                        (ICoreRoomLogic * l, std::uint32_t o, std::uint32_t n), (l, o, n))
  AVG_ROOM_SINK_FORWARD(void, RoomLogic_OnConnectBreakup, (ICoreRoomLogic * l), (l))
  AVG_ROOM_SINK_FORWARD(void, RoomLogic_OnRecvStream,
                        (ICoreRoomLogic * l, tagStreamPacket* p, void* c), (l, p, c))
  AVG_ROOM_SINK_FORWARD(void, RoomLogic_OnRecvStreamArrival,
                        (ICoreRoomLogic * l, std::uint64_t u, std::uint32_t s,
                         const std::uint8_t* m, std::uint32_t n),
                        (l, u, s, m, n))
  AVG_ROOM_SINK_FORWARD(void, RoomLogic_OnRecvCustomData,
                        (ICoreRoomLogic * l, const std::uint64_t* d), (l, d))
  AVG_ROOM_SINK_FORWARD(std::int32_t, RoomLogic_OnRoomEvent,
                        (ICoreRoomLogic * l, std::uint32_t e, std::uint32_t v, const void* d),
                        (l, e, v, d))
  AVG_ROOM_SINK_FORWARD(void, RoomLogic_OnStreamTimeout,
                        (ICoreRoomLogic * l, std::uint64_t u, std::uint8_t k), (l, u, k))
  AVG_ROOM_SINK_FORWARD(void, RoomLogic_OnFillRequestInfo,
                        (ICoreRoomLogic * l, tagAVGAbilityOption* o), (l, o))
  AVG_ROOM_SINK_FORWARD(void, RoomLogic_OnHelloBegin, (ICoreRoomLogic * l, tagHelloSend* h), (l, h))
  AVG_ROOM_SINK_FORWARD(void, RoomLogic_OnHelloEnd,
                        (ICoreRoomLogic * l, std::uint32_t r, std::uint16_t u), (l, r, u))
  AVG_ROOM_SINK_FORWARD(void, RoomLogic_OnServerRefused,
                        (ICoreRoomLogic * l, std::uint16_t c, std::int32_t v), (l, c, v))
  AVG_ROOM_SINK_FORWARD(void, RoomLogic_OnSelfAudioBeSelected, (ICoreRoomLogic * l, std::uint8_t s),
                        (l, s))
  AVG_ROOM_SINK_FORWARD(void, RoomLogic_OnRecvCodecHwFlag, (ICoreRoomLogic * l, std::uint32_t f),
                        (l, f))
  AVG_ROOM_SINK_FORWARD(void, RoomLogic_OnUserJoin, (ICoreRoomLogic * l, bi_array* u), (l, u))
  AVG_ROOM_SINK_FORWARD(void, RoomLogic_OnUserDelete, (ICoreRoomLogic * l, bi_array* u), (l, u))
  AVG_ROOM_SINK_FORWARD(void, RoomLogic_OnUserInfoUpdate, (ICoreRoomLogic * l, bi_array* u), (l, u))
  AVG_ROOM_SINK_FORWARD(void, RoomLogic_OnUserPosChanged, (ICoreRoomLogic * l, bi_array* u), (l, u))
  AVG_ROOM_SINK_FORWARD(void, RoomLogic_OnUserNetStateNotify, (ICoreRoomLogic * l, bi_array* u),
                        (l, u))
  AVG_ROOM_SINK_FORWARD(void, RoomLogic_OnUserVideoStateChanged, (ICoreRoomLogic * l, bi_array* u),
                        (l, u))
  AVG_ROOM_SINK_FORWARD(void, RoomLogic_OnGroupVideoSecuritySet,
                        (ICoreRoomLogic * l, std::uint8_t v), (l, v))
  AVG_ROOM_SINK_FORWARD(void, RoomLogic_OnServerKickOut, (ICoreRoomLogic * l, std::uint8_t t),
                        (l, t))
  AVG_ROOM_SINK_FORWARD(void, RoomLogic_OnRecvOtherScPush,
                        (ICoreRoomLogic * l, tagScPushPacketRecv* p), (l, p))
  AVG_ROOM_SINK_FORWARD(void, RoomLogic_OnRecv0x1BScPush,
                        (ICoreRoomLogic * l, tagAVGAbilityOption* p), (l, p))
  AVG_ROOM_SINK_FORWARD(void, RoomLogic_OnRecvQosPush,
                        (ICoreRoomLogic * l, tagAVGAbilityOption* p, tagQosAudioParam* a,
                         tagVideoQosPush* v),
                        (l, p, a, v))
  AVG_ROOM_SINK_FORWARD(void, RoomLogic_OnRecvVideoFastCtrl,
                        (ICoreRoomLogic * l, const tagVideoFastCtrl& r), (l, r))
  AVG_ROOM_SINK_FORWARD(void, RoomLogic_OnRecvIpRedirectScPush,
                        (ICoreRoomLogic * l, std::uint64_t v, const std::u16string& t,
                         std::uint32_t a, std::uint32_t b),
                        (l, v, t, a, b))
  AVG_ROOM_SINK_FORWARD(void, RoomLogic_OnIpRedirectStatus,
                        (ICoreRoomLogic * l, std::uint32_t e, std::uint32_t s), (l, e, s))
  AVG_ROOM_SINK_FORWARD(void, RoomLogic_OnBanNotify,
                        (ICoreRoomLogic * l, const tagBanNotifyInfo& i), (l, i))
#undef AVG_ROOM_SINK_FORWARD

 private:
  // Lets the delegate outlive its host for as long as a lower object still holds it as a sink.
  AVWeakPtr<Host> m_host;
};

}  // namespace morvane::av
