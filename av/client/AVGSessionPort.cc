// The room engine as the AV SDK's object API sees it (`av/client/Proxy/AVRoomPorts.h`): the
// session maker registered at start-up, and thin ports that turn the SDK's records into the
// engine's and forward to the session, its room logic and its logics.
//
// Built outside the unity batches: the SDK's room port class `AVGRoomLogic` and the room logic's
// ability codec namespace share a name, so this file reaches the session through `ICoreSession`,
// `ICoreRoomLogic` and the plain bridge. The answer interfaces are the engine's own
// (`Include/IAVGRoomCallbacks.h`): the SDK's callbacks pass through unchanged.
//
// Threads: as the session (any thread); the ports keep counted references only.

#include "av/client/AVGSessionPort.h"

#include <memory>
#include <string>
#include <vector>

#include "MediaEngine/include/LogWriter.h"
#include "av/client/AVDeviceMgrImpl.h"
#include "av/client/AVGSessionSink.h"
#include "av/client/Proxy/AVAudioDataBinding.h"
#include "av/client/Proxy/AVRoomPorts.h"
#include "av/client/Proxy/AVRoomProxy.h"
#include "av/engine/AudioLogic/AVGAudioLogic.h"
#include "av/engine/Include/AVGSessionBridge.h"
#include "av/engine/Include/IAVVideoRender.h"
#include "av/engine/Include/ICoreRoomLogic.h"
#include "av/engine/Include/ICoreSession.h"
#include "av/engine/Session/AVGTeardown.h"
#include "av/engine/VideoLogic/AVGVideoLogic.h"
#include "platform/ComponentRegistry.h"

namespace morvane::av {

namespace {

// The server's part of an answer for the SDK, kept in `storage`; null when none decoded.
const AVGReplyRecord* PortReply(bool hasReply, std::int32_t retCode, const std::string& message,
                                AVGReplyRecord* storage) {
  // Null tells the SDK's callback that no server answer came, and `storage` is left as it was.
  // Otherwise the result points into `storage`, so the caller must keep that record alive for as
  // long as the pointer is in use.
  if (!hasReply) return nullptr;
  storage->retCode = retCode;
  storage->msg = message;
  return storage;
}

// Copies field by field with no scaling, so rates, loss values and the round trip time keep the
// engine's units. A field added to either record reaches the SDK only when a line is added here.
AVGNetStat PortNetStat(const tagAVGNetStat& in) {
  AVGNetStat out;
  out.serverIp = in.dwServerIP;
  out.serverPort = in.wServerPort;
  out.tcp = in.cTCP;
  out.sendKbps = in.dwSendRate;
  out.sendPktps = in.dwSendPacketRate;
  out.sendLossRate = in.wSendLossRate;
  out.sendLossModel = in.wSendLossModel;
  out.recvKbps = in.dwRecvRate;
  out.recvLossRate = in.wRecvLossRate;
  out.recvLossModel = in.wRecvLossModel;
  out.rtt = in.dwRTT;
  return out;
}

// The room side of a session. Each call goes to `session_bridge` with the kept session, so a port
// holds no room state of its own and several ports over one session answer alike. Work is done
// here only where the SDK's records differ from the engine's, or where a callback has to outlive
// the call.
class RoomLogicPort final : public AVGRoomLogic {
 public:
  // The pointer constructor takes a reference of its own, unlike Adopt; SessionPort keeps the one
  // it already has.
  explicit RoomLogicPort(ICoreSession* session) : m_session(session) {}
  std::uint32_t GetRoomState() override {
    // The bridge's result is not looked at, so 0 is the answer whenever it writes no state.
    std::uint32_t state = 0;
    session_bridge::RoomState(m_session.Get(), &state);
    return state;
  }
  void SetUDTV3Disabled(std::uint32_t value) override {
    session_bridge::SetUDTV3Disabled(m_session.Get(), value);
  }
  // The channel stays valid while this port lives: the port keeps its room logic.
  IEmbedSubCmdSender* GetEmbedCmdSender() override {
    // The owner comes back in `keep` with a reference, which Adopt takes over without adding
    // another. The sender itself is a bare pointer and carries no reference, so it must not be
    // used after the port is gone.
    AVObject* keep = nullptr;
    IEmbedSubCmdSender* sender = session_bridge::EmbedCmdSender(m_session.Get(), &keep);
    m_embedKeep.Adopt(keep);
    return sender;
  }
  void SendEmbedCmd(std::uint16_t type, const std::uint8_t* data, std::uint32_t length,
                    IAVEmbedCmdCallback* callback) override {
    session_bridge::SendEmbedCmd(m_session.Get(), type, data, length, callback);
  }
  bool RequestViewList(const std::vector<AVGRequestViewItem>& entries, std::uint32_t flags,
                       IAVGRequestViewCallback* callback) override {
    std::vector<session_bridge::ViewItem> items;
    items.reserve(entries.size());
    for (const AVGRequestViewItem& e : entries) {
      // Filled by position: the order here has to follow the member order of `ViewItem`, and
      // swapping two members of the same type there would still compile.
      items.push_back({e.tinyId, e.size1, e.size2, e.value8, e.value32});
    }
    return session_bridge::RequestView(m_session.Get(), items, flags, callback);
  }
  bool ChangeAVState(std::int32_t state, IAVGChangeAVStateCallback* callback) override {
    // The cast keeps the bit pattern, so a negative state such as -1 reaches the engine as
    // 4294967295.
    return session_bridge::ChangeAVState(m_session.Get(), static_cast<std::uint32_t>(state),
                                         callback);
  }
  bool ConnRoom(std::uint32_t relationId, std::uint64_t tinyId, const std::string& auth,
                IAVGCsCmdCallback* callback) override {
    return session_bridge::ConnRoom(m_session.Get(), relationId, tinyId, auth, callback);
  }
  bool CancelConnRoom(IAVGCsCmdCallback* callback) override {
    return session_bridge::CancelConnRoom(m_session.Get(), callback);
  }
  void GetLocalAddress(std::uint32_t* ip, std::uint16_t* port) override {
    session_bridge::GetLocalAddress(m_session.Get(), ip, port);
  }
  // The array parameter is really a pointer, so the compiler does not check its length; the caller
  // has to provide four bytes.
  void GetConnectionFlags(std::uint8_t flags[4]) override {
    session_bridge::GetConnectionFlags(m_session.Get(), flags);
  }
  bool GetNetQualityParam(AVRoomQualityParam* out) override {
    // The engine fills a local record first, so `*out` is untouched when the call returns false.
    // The audio and video ports fill the same SDK record type through GetAudioQuality and
    // GetVideoQuality; this method writes just the network fields, the CPU rates and the three
    // per-view lists.
    tagAVGNetQualityParam net;
    if (out == nullptr || !session_bridge::NetQualityParam(m_session.Get(), &net)) return false;
    out->cpu_rate_app = net.wCpuRateApp;
    out->cpu_rate_sys = net.wCpuRateSys;
    out->kbps_send = net.dwKbpsSend;
    out->loss_rate_send = net.wLossRateSend;
    out->loss_rate_send_udt = net.wLossRateSendUDT;
    out->packet_send = net.dwPacketSend;
    out->kbps_recv = net.dwKbpsRecv;
    out->loss_rate_recv_udt = net.wLossRateRecvUDT;
    out->loss_rate_recv = net.wLossRateRecv;
    out->udt_unsend = net.dwUDTUnsend;
    out->interface_ip = net.dwInterfaceIP;
    out->interface_port = net.wInterfacePort;
    out->client_ip = net.dwClientIP;
    out->is_tcp = net.cTCP;
    out->rtt = net.dwRTT;
    out->udt_enable = net.cUDTEnable;
    out->tick_count_begin = net.ddwTickBegin;
    out->tick_count_end = net.ddwTickEnd;
    out->send_mode = net.wSendMode;
    out->recv_mode = net.wRecvMode;
    out->send_queue = net.wSendQueue;
    out->recv_queue = net.wRecvQueue;
    out->video_send_loss_rate = net.dwVideoSendLossRate;
    // Cleared first because a caller may pass the same record again; without this the views of the
    // previous call would stay in front of the new ones.
    out->video_encode.clear();
    for (const tagAVGNetEncodeView& v : net.encodeViews) {
      AVVideoEncodeEntry e;
      e.view_type = v.dwViewType;
      e.width = v.dwWidth;
      e.height = v.dwHeight;
      e.fps = v.dwFps;
      e.bitrate = v.dwBitrate;
      e.hw = v.dwHw;
      out->video_encode.push_back(e);
    }
    out->video_decode.clear();
    out->video_recv.clear();
    // One engine view feeds two lists in step: entry i of `video_decode` and entry i of
    // `video_recv` describe the same stream. The receive entry carries no member id, so a reader
    // has to pair the two by index. With two views, the loss rate of `video_decode[1]` is found in
    // `video_recv[1]`. Any filter added here must skip both pushes together.
    for (const tagAVGNetDecodeView& v : net.decodeViews) {
      AVVideoDecodeEntry d;
      d.tiny_id = v.ddwUin;
      d.view_type = v.dwViewType;
      d.width = v.dwWidth;
      d.height = v.dwHeight;
      d.fps = v.dwFps;
      d.bitrate = v.dwBitrate;
      out->video_decode.push_back(d);
      // Loss rate, jitter and bitrate by position; the bitrate is the same value the decode entry
      // got.
      out->video_recv.push_back({v.fLossRate, v.dwJitter, v.dwBitrate});
    }
    return true;
  }
  std::uint32_t GetAccessType() override { return session_bridge::AccessType(m_session.Get()); }
  bool GetNetStat(AVGNetStat* out) override {
    // Read into a local for the same reason as above: a failed call leaves the caller's record
    // alone.
    tagAVGNetStat stat;
    if (out == nullptr || !session_bridge::NetStat(m_session.Get(), &stat)) return false;
    *out = PortNetStat(stat);
    return true;
  }
  // Asking for the right and giving it back share one path; the first argument of ShareRight is
  // true for a release.
  bool RequestShareRight(std::uint32_t type, IAVGShareRightCallback* callback) override {
    return ShareRight(false, type, callback);
  }
  bool ReleaseShareRight(std::uint32_t type, IAVGShareRightCallback* callback) override {
    return ShareRight(true, type, callback);
  }
  bool ChangeAVAbility(const AVGAbilityOption& ability, IAVGCsCmdCallback* callback) override {
    // The bridge does not take the SDK's option record, so its three fields are passed singly, as
    // Enter and RoomRedirect do too.
    return session_bridge::ChangeAVAbility(m_session.Get(), ability.flags, ability.cPeer,
                                           ability.strClientVersion, callback);
  }
  void ClearRecvChn(std::uint64_t tinyId, std::uint32_t value) override {
    session_bridge::ClearRecvChn(m_session.Get(), tinyId, value);
  }
  void SetCustomData(std::uint64_t value) override {
    session_bridge::SetCustomData(m_session.Get(), value);
  }
  void SetNetType(std::uint32_t type) override {
    session_bridge::SetNetType(m_session.Get(), type);
  }

 private:
  // Turns the engine's function-style completion into the SDK's callback object for both
  // share-right calls.
  bool ShareRight(bool release, std::uint32_t type, IAVGShareRightCallback* callback) {
    // Holds a counted reference that the lambda copies. The answer may come after this method has
    // returned and the caller has dropped its own reference, and a bare pointer could dangle by
    // then.
    AVObjectPtr<IAVGShareRightCallback> client(callback);
    auto done = [client](std::int32_t result, bool hasReply, std::int32_t retCode,
                         const std::string& message, std::uint32_t asked) {
      // A null callback is allowed: the request is still sent and its answer is simply dropped.
      if (!client) return;
      // Lives on this stack frame, so the client has to copy whatever it wants from the reply
      // before OnShareRight returns.
      AVGReplyRecord reply;
      client->OnShareRight(result, PortReply(hasReply, retCode, message, &reply), asked);
    };
    return session_bridge::ShareRight(m_session.Get(), release, type, std::move(done));
  }

  AVObjectPtr<ICoreSession> m_session;
  AVObjectPtr<AVObject> m_embedKeep;  // the room logic owning the channel handed out
};

// The SDK's enumeration answer as the audio logic's completion. The logic notifies it exactly
// once on the main thread, also when it goes before the enumeration ran.
class EnumDoneRelay final : public IAudioDeviceCompletion {
 public:
  // A null `done` is accepted; the enumeration then ends without telling anyone.
  explicit EnumDoneRelay(IAVGEnumDeviceCallback* done) : m_done(done) {}
  void OnEnumDeviceComplete() override {
    // Moved to a local so that the client's callback is let go when this method returns, not when
    // the relay itself is freed. The local also keeps the callback alive while it runs, even if
    // the relay is released from inside it.
    AVObjectPtr<IAVGEnumDeviceCallback> done = std::move(m_done);
    if (done) done->OnEnumDeviceDone();
  }

 private:
  AVObjectPtr<IAVGEnumDeviceCallback> m_done;
};

// The audio side of a session, over one counted audio logic. Most methods forward as they are. The
// exceptions are the data functions, which go through a binding from the SDK's function to an
// engine function, and the calls whose result codes or argument types are converted.
class AudioLogicPort final : public AVGAudioLogic {
 public:
  // `logic` must not be null, since the methods use it without a test; MakeAudioLogicPort checks
  // this before it builds a port.
  explicit AudioLogicPort(CAVGAudioLogic* logic) : m_logic(logic) {}
  void EnableAEC(bool on) override { m_logic->EnableAEC(on); }
  void EnableNS(bool on) override { m_logic->EnableNS(on); }
  void EnableMicAGC(bool on) override { m_logic->EnableMicAGC(on); }
  bool IsAECEnabled() override { return m_logic->IsAECEnabled(); }
  bool IsNSEnabled() override { return m_logic->IsNSEnabled(); }
  bool IsMicAGCEnabled() override { return m_logic->IsMicAGCEnabled(); }
  void SetCustomAudioParam(const tagAudParam* param) override {
    // Null is ignored here and does not reset earlier parameters.
    if (param != nullptr) m_logic->SetSpeciAudParam(param);
  }
  // The device layer's capture and playout.
  void StartRecord() override { m_logic->StartRecord(); }
  void StopRecord() override { m_logic->StopRecord(); }
  void StartPlay() override { m_logic->StartPlay(); }
  void StopPlay() override { m_logic->StopPlay(); }
  bool IsRecording() override { return m_logic->IsRecording(); }
  bool IsPlaying() override { return m_logic->IsPlaying(); }
  bool GetMicVolume(std::uint32_t* out) override { return m_logic->GetMicVolume(out); }
  bool SetMicVolume(std::uint32_t volume) override { return m_logic->SetMicVolume(volume); }
  bool GetMicDynamicVolume(std::uint32_t* out) override {
    return m_logic->GetMicDynamicVolume(out);
  }
  bool GetSpeakerVolume(std::uint32_t* out) override { return m_logic->GetSpeakerVolume(out); }
  bool SetSpeakerVolume(std::uint32_t volume) override { return m_logic->SetSpeakerVolume(volume); }
  bool GetSpeakerDynamicVolume(std::uint32_t* out) override {
    return m_logic->GetSpeakerDynamicVolume(out);
  }
  void SetAudioOutputMode(std::uint32_t mode) override { m_logic->SetAudioOutputMode(mode); }
  std::uint32_t GetDynamicVolume(std::uint64_t tinyId) override {
    return m_logic->GetDynamicVolume(tinyId);
  }
  void PauseAudio() override { m_logic->PauseAudio(); }
  void ResumeAudio() override { m_logic->ResumeAudio(); }
  bool GetAudioStat(::AudioStat* out, std::int32_t mode) override {
    // Any non-zero mode becomes true, so modes 1 and 2 ask for the same statistics.
    return session_bridge::AudioStatOf(m_logic.Get(), out, mode != 0);
  }
  bool GetAudioQosParam(::AudioQosParam* out) override {
    return session_bridge::AudioQosParamOf(m_logic.Get(), out);
  }
  bool GetAudioQuality(AVRoomQualityParam* out) override {
    return session_bridge::AudioQualityOf(m_logic.Get(), out);
  }
  bool GetMemberTimeStamp(std::uint64_t tinyId, std::uint64_t* out, bool byMember) override {
    return m_logic->GetUserAudioStamp(tinyId, out, byMember);
  }
  // The SDK's data functions reach the audio engine as the engine functions bound to them
  // (AVAudioDataBinding.h); the SDK's user data rides in the binding.
  std::int32_t RegistAudioDataCallback(std::uint32_t source, AVGAudioDataFunction fn,
                                       void* user) override {
    // The pair of source and SDK function is what later calls look up, so unregistering and the
    // gain calls must name the same source and the same function as this one. A null result means
    // no engine function could be bound, and the engine is then not called.
    AVGEngineDataFunction bound = BindAudioDataFunction(source, fn, user);
    if (bound == nullptr) return -1;
    // Engine codes are folded to two values: 0 stays 0 and anything else becomes -1, so an engine
    // result of 5 reads as -1. The other data calls below do the same.
    return m_logic->RegistAudioDataCallback(source, bound, nullptr) == 0 ? 0 : -1;
  }
  std::int32_t UnregistAudioDataCallback(std::uint32_t source, AVGAudioDataFunction fn) override {
    // Looks up without binding, so a function unknown for this source gives -1 and the engine is
    // not asked.
    AVGEngineDataFunction bound = FindAudioDataFunction(source, fn);
    if (bound == nullptr) return -1;
    return m_logic->UnregistAudioDataCallback(source, bound) == 0 ? 0 : -1;
  }
  std::int32_t SetAudioDataFormat(std::uint32_t source, const AVGAudioDataFormat& f) override {
    MEAudioFormat format;
    format.sampleRate = f.sampleRate;
    format.channels = f.channels;
    format.bits = f.bits;
    return m_logic->SetAudioDataFormat(source, format) == 0 ? 0 : -1;
  }
  std::int32_t GetAudioDataFormat(std::uint32_t source, AVGAudioDataFormat* f) override {
    MEAudioFormat format;
    // The null test stands first and the engine writes to a local, so `*f` changes only on
    // success.
    if (f == nullptr || m_logic->GetAudioDataFormat(source, &format) != 0) return -1;
    f->sampleRate = format.sampleRate;
    f->channels = format.channels;
    f->bits = format.bits;
    return 0;
  }

  // A gain names the SDK's function of the source; the engine knows it by the bound function.
  // A function that was never registered is refused as the engine refuses an unknown one.
  std::int32_t SetAudioDataVolume(std::uint32_t source, AVGAudioDataFunction fn,
                                  float volume) override {
    AVGEngineDataFunction bound = FindAudioDataFunction(source, fn);
    if (bound == nullptr) return -1;
    return m_logic->SetAudioDataVolume(source, bound, volume) == 0 ? 0 : -1;
  }
  std::int32_t GetAudioDataVolume(std::uint32_t source, AVGAudioDataFunction fn,
                                  float* volume) override {
    AVGEngineDataFunction bound = FindAudioDataFunction(source, fn);
    // Both tests come before the engine call; a null `volume` is refused with the same -1 as an
    // unregistered function.
    if (bound == nullptr || volume == nullptr) return -1;
    return m_logic->GetAudioDataVolume(source, bound, volume) == 0 ? 0 : -1;
  }
  std::int32_t SetAudioDataDBVolume(std::uint32_t source, AVGAudioDataFunction fn,
                                    std::int32_t step) override {
    AVGEngineDataFunction bound = FindAudioDataFunction(source, fn);
    if (bound == nullptr) return -1;
    return m_logic->SetAudioDataDBVolume(source, bound, step) == 0 ? 0 : -1;
  }
  std::int32_t GetAudioDataDBVolume(std::uint32_t source, AVGAudioDataFunction fn,
                                    std::int32_t* step) override {
    AVGEngineDataFunction bound = FindAudioDataFunction(source, fn);
    if (bound == nullptr || step == nullptr) return -1;
    return m_logic->GetAudioDataDBVolume(source, bound, step) == 0 ? 0 : -1;
  }
  bool GetPlayVolume(std::uint32_t* out) override {
    return out != nullptr && m_logic->GetPlayVolume(out);
  }
  void SetPlayVolume(std::uint32_t volume) override { m_logic->SetPlayVolume(volume); }
  void GetEngineStat(char* buffer, std::uint32_t size) override {
    // A buffer of size zero has no room even for a terminator, so such a call does nothing and
    // leaves the buffer unwritten.
    if (buffer == nullptr || size == 0) return;
    m_logic->GetEngineStat(buffer, size);
  }

  // Works on the same whitelist that EnableRequestList switches: this call passes ids, the other
  // passes the on/off state.
  void SetRequestList(const std::vector<std::uint64_t>& tinyIds) override {
    m_logic->Whitelist_Add(tinyIds);
  }
  void EnableRequestList(bool on) override { m_logic->EnableWhitelist(on); }
  void EnumDevice(IAVGEnumDeviceCallback* done) override {
    AVObjectPtr<IAudioDeviceCompletion> relay;
    // A new object starts with one reference, which Adopt takes over; the local pointer drops it
    // when this method returns. The relay lives on until the completion through the reference the
    // logic holds, so the logic must keep a counted one and not the bare pointer.
    relay.Adopt(new EnumDoneRelay(done));
    m_logic->EnumDevice(relay.Get());
  }
  bool EnableLoopback(bool enable) override { return m_logic->EnableLoopback(enable); }
  std::string GetLoopbackBufferText() override { return m_logic->GetAudioEngineParam(); }
  // The engine's unsigned codes: 0xFFFFFFFF (no engine) reads as -1.
  std::int32_t SetAudioCategory(std::uint32_t category) override {
    return static_cast<std::int32_t>(m_logic->ChangeAudioCategory(category));
  }
  std::int32_t GetCurrentAudioCategory() override {
    return static_cast<std::int32_t>(m_logic->QueryAudioCategory());
  }
  std::int32_t GetAudioCategory(std::int32_t* out) override {
    std::uint32_t category = 0;
    // Failure is 1 here, while the data functions above use -1, so callers should compare with 0
    // and not test for a negative value. `*out` is written only on success.
    if (out == nullptr || m_logic->GetAudioCategory(&category) != 0) return 1;
    *out = static_cast<std::int32_t>(category);
    return 0;
  }
  std::int32_t FillExternalAudioFrame(const std::uint8_t* data, std::uint32_t length,
                                      std::uint32_t rate, std::uint32_t channels,
                                      std::uint32_t bits) override {
    return static_cast<std::int32_t>(
        m_logic->FillExternalAudioFrame(data, length, rate, channels, bits));
  }
  std::int32_t EnableExternalCap(bool enable) override {
    return static_cast<std::int32_t>(m_logic->EnableExternalCap(enable));
  }
  bool IsEnableExternalCap() override { return m_logic->IsEnableExternalCap(); }
  std::int32_t EnableExternalRnd(bool enable) override {
    return static_cast<std::int32_t>(m_logic->EnableExternalRnd(enable));
  }
  bool IsEnableExternalRnd() override { return m_logic->IsEnableExternalRnd(); }
  std::int32_t ExternalPullRndBuffer(std::uint8_t* data, std::uint32_t length, std::uint32_t rate,
                                     std::uint32_t channels, std::uint32_t bits) override {
    return static_cast<std::int32_t>(
        m_logic->ExternalPullRndBuffer(data, length, rate, channels, bits));
  }
  std::int32_t SetSpeakerAudioVolume(const std::vector<std::uint64_t>& tinyIds,
                                     const std::vector<float>& volumes,
                                     const std::vector<float>& timeIns,
                                     const std::vector<float>& timeOuts) override {
    return static_cast<std::int32_t>(
        m_logic->SetSpeakerAudioVolume(tinyIds, volumes, timeIns, timeOuts));
  }
  std::int32_t SetVoiceChangeType(std::uint32_t type) override {
    return static_cast<std::int32_t>(m_logic->SetVoiceChangeType(type));
  }
  bool EnableVAD(bool enable) override { return m_logic->EnableVAD(enable); }
  bool IsVADEnable() override { return m_logic->IsVADEnable(); }
  std::int32_t GetAudioScheme() override {
    return static_cast<std::int32_t>(m_logic->GetAudioScheme());
  }
  void SetAudioScheme(std::int32_t scheme) override {
    m_logic->SetAudioScheme(static_cast<std::uint32_t>(scheme));
  }

 private:
  AVObjectPtr<CAVGAudioLogic> m_logic;
};

}  // namespace

// Defined outside the unnamed namespace, which is closed before it and opened again after it, so
// that other files can link to it while the port class stays private. A null logic gives a null
// port. A new port carries one reference, which belongs to the caller; the port takes its own
// reference on `logic`.
AVGAudioLogic* MakeAudioLogicPort(CAVGAudioLogic* logic) {
  return logic != nullptr ? new AudioLogicPort(logic) : nullptr;
}

namespace {

// The video side of a session, over one counted video logic. It turns stream numbers into separate
// engine calls, generic objects into render targets, and the SDK's frames and codec parameters
// into the engine's forms; the statistics go through the bridge.
class VideoLogicPort final : public AVGVideoLogic {
 public:
  explicit VideoLogicPort(CAVGVideoLogic* logic) : m_logic(logic) {}
  // Streams 1 main encode, 2 main decode.
  void AsynStartStream(std::int32_t stream) override {
    // A number other than 1 or 2 matches neither test and is silently ignored, here and in
    // AsynStopStream.
    if (stream == 1) m_logic->StartVideoEnc();
    if (stream == 2) m_logic->StartVideoDec();
  }
  void AsynStopStream(std::int32_t stream) override {
    if (stream == 1) m_logic->StopVideoEnc();
    if (stream == 2) m_logic->StopVideoDec();
  }
  void EnableSubHDMode(bool on) override { m_logic->EnableSubHDMode(on); }
  void StartSubEncode() override { m_logic->StartSubEncode(); }
  void StopSubEncode() override { m_logic->StopSubEncode(); }
  void AsynStartSubDecode() override { m_logic->AsynStartSubDecode(); }
  void AsynStopSubDecode() override { m_logic->AsynStopSubDecode(); }
  // The remote render devices implement the engine's render entry; the client clears the
  // target (null) before the device goes.
  void SetVideoRender(AVObject* device) override {
    // The cast yields null both for a null device and for an object that does not implement
    // IAVVideoRender. A device of the wrong kind therefore clears the current target, just as null
    // does, and no error is reported.
    m_logic->SetVideoRender(dynamic_cast<IAVVideoRender*>(device));
  }
  void AsynStartRemoteVideo(std::uint64_t tinyId) override {
    m_logic->AsynStartRemoteVideo(tinyId);
  }
  void SetCameraState(std::int32_t state) override {
    m_logic->SetCameraState(static_cast<std::uint32_t>(state));
  }
  void EnableAVState(bool on) override { m_logic->EnableAVState(on); }
  void EnableShare(bool on) override { m_logic->EnableShare(on); }
  // The room's checked camera frame (capture thread). Watermarks are not carried: the encoder's
  // entries table has no form for the client's images yet.
  bool SendEncodeFrame(const AVGEncodeFrame& frame) override {
    // `formatCode` is already the engine's code and goes through untranslated, unlike the format
    // in SendFrameToEnc below. Sizes are not tested here either, so the caller must have matched
    // the data to width and height. The null argument is the place of the watermarks.
    return m_logic->SendFrameToEnc(frame.formatCode, frame.data, frame.width, frame.height,
                                   frame.srcType, nullptr, static_cast<std::uint32_t>(frame.rotate),
                                   frame.timeStamp);
  }
  // A local source's frame: I420 (0) or NV12 (3), a whole picture, camera or sub stream by its
  // source type; the encoder copies what it keeps.
  bool SendFrameToEnc(const VideoFrame& frame) override {
    const VideoFrameDesc& d = frame.desc;
    // Checked first because the size formula below holds for 4:2:0 pictures, which both accepted
    // formats are.
    if (d.color_format != 0 && d.color_format != 3) return false;
    // Widened to 64 bits before multiplying: in 32 bits, 65536 x 65536 would wrap to 0 and a tiny
    // buffer would pass the size test.
    const std::uint64_t w = d.width;
    const std::uint64_t h = d.height;
    // One byte of luma per pixel plus two chroma samples for every 2x2 block, with odd sizes
    // rounded up. 640x480 needs 307200 + 2 * 320 * 240 = 460800 bytes; 5x3 needs 15 + 2 * 3 * 2 =
    // 27. NV12 interleaves its chroma but needs the same total.
    const std::uint64_t need = w * h + 2 * ((w + 1) / 2) * ((h + 1) / 2);
    // A larger buffer is accepted and its surplus ignored; a shorter one is refused, since the
    // encoder would read past its end.
    if (frame.data == nullptr || frame.data_size < need) return false;
    // The SDK's format 3 becomes the engine's 9 and format 0 becomes 2. The timestamp is cut to 32
    // bits, so a value of 4294967301 arrives as 5 and consumers have to expect it to wrap.
    return m_logic->SendFrameToEnc(d.color_format == 3 ? 9 : 2, frame.data, d.width, d.height,
                                   d.src_type, nullptr, static_cast<std::uint32_t>(d.rotate),
                                   static_cast<std::uint32_t>(frame.timestamp));
  }

  bool GetEncodeStat(::VideoEncStat* out, std::uint32_t* capWidth,
                     std::uint32_t* capHeight) override {
    return session_bridge::EncodeStatOf(m_logic.Get(), out, capWidth, capHeight);
  }
  // The member id is ignored because the bridge call takes none: the answer is the same whichever
  // id is passed. GetSubDecodeStat works the same way.
  bool GetSubEncodeStat(std::uint64_t, ::VideoEncStat* out, std::uint32_t* width,
                        std::uint32_t* height) override {
    return session_bridge::SubEncodeStatOf(m_logic.Get(), out, width, height);
  }
  bool GetQosParam(bool sub, ::VideoQosParam* out) override {
    return session_bridge::VideoQosParamOf(m_logic.Get(), sub, out);
  }
  bool GetDecodeStat(std::uint64_t tinyId, ::VideoDecStat* out) override {
    return session_bridge::DecodeStatOf(m_logic.Get(), tinyId, out);
  }
  bool GetSubDecodeStat(std::uint64_t, ::VideoDecStat* out) override {
    return session_bridge::SubDecodeStatOf(m_logic.Get(), out);
  }
  bool GetVideoQuality(AVRoomQualityParam* out) override {
    return session_bridge::VideoQualityOf(m_logic.Get(), out);
  }
  std::uint64_t GetVideoIntervalInfo() override { return m_logic->GetVideoIntervalInfo(); }
  void SetSubVideoRender(std::uint64_t tinyId, std::int32_t kind, AVObject* device) override {
    // As in SetVideoRender, an object without the render interface arrives as null.
    m_logic->SetSubVideoRender(tinyId, kind, dynamic_cast<IAVVideoRender*>(device));
  }
  bool GetMemberTimeStamp(std::uint64_t tinyId, std::uint64_t* out, bool byMember) override {
    return m_logic->GetRecvTime(tinyId, out, byMember);
  }
  void SetSubVideoSource(std::int32_t source) override { m_logic->SetSubVideoSrcType(source); }
  void SetCaptureSourceKind(std::int32_t kind) override { m_logic->SetVideoSrcType(kind); }
  // The engine's record has no role field.
  void SetCustomVideoCodecParam(const tagVideoParam* p) override {
    // Null leaves the current parameters in place.
    if (p == nullptr) return;
    // A local copy, passed by address below, so the logic has to take what it needs before the
    // call returns. The copy is by field name; a parameter added to the SDK's record has no effect
    // until it is copied here.
    tagCustomVidParam c;
    c.dwProto = p->dwProto;
    c.dwWidth = p->dwWidth;
    c.dwHeight = p->dwHeight;
    c.dwFps = p->dwFps;
    c.dwBitrate = p->dwBitrate;
    c.dwMaxqp = p->dwMaxqp;
    c.dwMinqp = p->dwMinqp;
    c.dwGop = p->dwGop;
    c.dwQClearswh = p->dwQClearswh;
    c.dwQCleargrade = p->dwQCleargrade;
    c.dwFecswh = p->dwFecswh;
    c.dwMaxwidth = p->dwMaxwidth;
    c.dwMaxheight = p->dwMaxheight;
    c.dwMaxbitrate = p->dwMaxbitrate;
    c.dwMinbitrate = p->dwMinbitrate;
    c.dwSmallVideSwh = p->dwSmallVideSwh;
    c.dwAnchorType = p->dwAnchorType;
    m_logic->SetCustomVideoCodecParam(&c);
  }
  // Repacks the logic's pairs with an unsigned kind, in the order the logic gives them; no entries
  // are merged or dropped.
  std::vector<std::pair<std::uint32_t, std::uint64_t>> GetVideoIntervalStats() override {
    std::vector<std::pair<std::uint32_t, std::uint64_t>> out;
    for (const auto& [kind, ms] : m_logic->GetVideoIntervalStats()) {
      out.emplace_back(static_cast<std::uint32_t>(kind), ms);
    }
    return out;
  }

 private:
  AVObjectPtr<CAVGVideoLogic> m_logic;
};

// Used for entering, switching and redirecting. RoomRedirect passes its AVGRedirectServer list
// here, which compiles only while that name means the same type as AVGServerAddr. An empty list
// gives an empty result; refusing it is left to the engine.
std::vector<session_bridge::Server> ServersOf(const std::vector<AVGServerAddr>& servers) {
  std::vector<session_bridge::Server> entries;
  entries.reserve(servers.size());
  for (const AVGServerAddr& s : servers) entries.push_back({s.ip, s.port, s.isTcp});
  return entries;
}

// The SDK's handle on one engine session, built by SessionFactory. It enters a room through
// Request or SwitchRoom, and hands out room, audio and video ports. Those hold their own counted
// references, so they can outlive this object.
class SessionPort final : public AVGSession {
 public:
  // Takes over the caller's reference.
  explicit SessionPort(ICoreSession* session) { m_session.Adopt(session); }
  // Only the reference is dropped here. Leaving the room takes an explicit Close, which the
  // destructor does not call.
  ~SessionPort() override = default;

  bool GetRoomLogic(AVGRoomLogic** out) override {
    if (out == nullptr) return false;
    *out = nullptr;
    // Called for its result alone, with no place to store a state: false means there is no room
    // logic to talk to, and `*out` stays null. On success each call makes a new port, so two calls
    // give two objects over the same session.
    if (!session_bridge::RoomState(m_session.Get(), nullptr)) return false;
    *out = new RoomLogicPort(m_session.Get());
    return true;
  }
  bool GetAudioLogic(AVGAudioLogic** out) override {
    if (out == nullptr) return false;
    *out = nullptr;
    // The getter returns a counted reference and the port takes another, so the local one has to
    // be released. That must come after the port is built, or the logic could be freed in between.
    // GetVideoLogic follows the same order.
    CAVGAudioLogic* logic = nullptr;
    if (!m_session->GetCoreAudioLogic(&logic)) return false;
    *out = MakeAudioLogicPort(logic);
    logic->Release();
    return true;
  }
  bool GetVideoLogic(AVGVideoLogic** out) override {
    if (out == nullptr) return false;
    *out = nullptr;
    CAVGVideoLogic* logic = nullptr;
    if (!m_session->GetCoreVideoLogic(&logic)) return false;
    *out = new VideoLogicPort(logic);
    logic->Release();
    return true;
  }

  void SetAudioCategory(std::int32_t category, std::uint8_t flag) override {
    m_session->SetAudioCategory(category, flag);
  }
  void SetIsDegreeFixed(bool fixed) override { m_session->SetIsDegreeFixed(fixed); }
  void SetTorvelScene(std::int32_t scene) override { m_session->SetTorvelScene(scene); }
  void SetTorvelRoleType(std::int32_t role) override { m_session->SetTorvelRoleType(role); }
  void SetBackGroundMusicMode(std::int32_t mode) override {
    m_session->SetBackGroundMusicMode(mode);
  }
  void InitAV() override { m_session->InitAV(); }

  bool Request(std::uint32_t roomId, const std::vector<AVGServerAddr>& servers,
               const AVGAbilityOption& ability, const std::string& auth,
               IAVGRoomRequestCallback* callback, std::int32_t videoRecvMode,
               std::int32_t screenRecvMode, std::uint32_t groupId) override {
    return Enter(false, roomId, servers, ability, auth, callback, videoRecvMode, screenRecvMode,
                 groupId);
  }
  bool SwitchRoom(std::uint32_t roomId, const std::vector<AVGServerAddr>& servers,
                  const AVGAbilityOption& ability, const std::string& auth,
                  IAVGRoomRequestCallback* callback, std::int32_t videoRecvMode,
                  std::int32_t screenRecvMode, std::uint32_t groupId) override {
    return Enter(true, roomId, servers, ability, auth, callback, videoRecvMode, screenRecvMode,
                 groupId);
  }
  void SetCheckParam(std::uint32_t intervalMs, std::uint32_t value) override {
    CAVGAudioLogic* audio = nullptr;
    // Without an audio logic the values are dropped; nothing is stored for one that is made later,
    // so the call has to be repeated then.
    if (!m_session->QueryCoreAudioLogic(&audio)) return;
    audio->SetCheckParam(intervalMs, value);
    audio->Release();
  }
  void SetUserListParam(std::uint32_t intervalMs, std::uint32_t value) override {
    session_bridge::SetUserListParam(m_session.Get(), intervalMs, value);
  }
  // The second argument is ignored, and the session receives null in its own second place.
  void Close(std::int32_t reason, std::uint32_t) override {
    m_session->Close(static_cast<std::uint32_t>(reason), nullptr);
  }
  bool SetSpeciUDTParam(const tagSpeciUDTParam* param) override {
    return m_session->SetUDTParam(param);
  }
  void AVGQuality_SetAudioStat() override { session_bridge::SetQualityAudioStat(m_session.Get()); }
  void AVGQuality_SetVideoStat() override { session_bridge::SetQualityVideoStat(m_session.Get()); }
  void AVGQuality_UpdateVideoStat() override {
    session_bridge::UpdateQualityVideoStat(m_session.Get());
  }
  bool RoomRedirect(std::uint32_t roomId, const std::vector<AVGRedirectServer>& servers,
                    const AVGAbilityOption& ability, const std::string& auth) override {
    // Unlike Enter, this sets no receive mode and takes no callback; the returned flag is all the
    // caller gets from this call.
    return session_bridge::RoomRedirect(m_session.Get(), roomId, ServersOf(servers), ability.flags,
                                        ability.cPeer, ability.strClientVersion, auth);
  }

 private:
  // The common path of Request and SwitchRoom, which differ only in `isSwitch`.
  bool Enter(bool isSwitch, std::uint32_t roomId, const std::vector<AVGServerAddr>& servers,
             const AVGAbilityOption& ability, const std::string& auth,
             IAVGRoomRequestCallback* callback, std::int32_t videoRecvMode,
             std::int32_t screenRecvMode, std::uint32_t groupId) {
    // Set before the request so that the session already has the mode when entering starts; it
    // stays set even if the request is then refused. It is narrowed to 8 bits here while the
    // request carries 32, so the mode must lie within 0 to 255 for both to agree: 257 would be 1
    // here and 257 below.
    m_session->SetVideoRecvMode(static_cast<std::uint8_t>(videoRecvMode));
    return session_bridge::Enter(m_session.Get(), isSwitch, roomId, ServersOf(servers),
                                 ability.flags, ability.cPeer, ability.strClientVersion, auth,
                                 callback, static_cast<std::uint32_t>(videoRecvMode),
                                 static_cast<std::uint32_t>(screenRecvMode), groupId);
  }

  AVObjectPtr<ICoreSession> m_session;
};

// The maker that the rest of the SDK finds in the component registry. It has no state of its own,
// so one shared instance serves every caller.
class SessionFactory final : public AVGSessionFactory {
 public:
  bool CreateSession(IAVGSessionSink* sink, AVGSession** out) override {
    if (out == nullptr) return false;
    *out = nullptr;
    // The new session arrives with one reference, which SessionPort adopts; releasing it here as
    // well would be one release too many.
    ICoreSession* session = session_bridge::CreateSession(sink);
    if (session == nullptr) return false;
    *out = new SessionPort(session);
    return true;
  }
  bool WhenClosedSessionsGone(std::function<void()> ready) override {
    // Waiting is left to the one process-wide teardown object, so this covers the closed sessions
    // of every port and not those of a single one. The returned flag is the teardown's own.
    return CAVGTeardown::Instance().WhenIdle(std::move(ready));
  }
};

}  // namespace

void RegisterAVGSessionFactory() {
  auto& registry = platform::ComponentRegistry::instance();
  // A factory already registered under this name is kept, which makes a repeated call harmless and
  // lets an earlier registration take precedence over this one.
  if (!registry.get<AVGSessionFactory>(kAVGSessionFactoryName)) {
    registry.put<AVGSessionFactory>(kAVGSessionFactoryName, std::make_shared<SessionFactory>());
  }
  // Outside the test above, so it runs on each call, also when the session factory was already
  // there.
  RegisterAVGRoomLogicFactory();
}

}  // namespace morvane::av
