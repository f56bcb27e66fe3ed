/*
 * Translates between the engine's session objects and the plain arguments and SDK records used by
 * its callers. Statistics and settings are pulled from a video or audio logic into an engine
 * record, then copied field by field into the SDK's record. Commands take a reference to the
 * session's current room logic, build the option, entry or view structures it expects, and return
 * false or do nothing when no room is there; entering, switching and redirecting go to the session
 * itself instead. Answers come back later through small callback objects that wrap the caller's
 * completion. Nothing is stored here between calls.
 */
#include "av/engine/Include/AVGSessionBridge.h"

#include <utility>

#include "MediaEngine/include/LogWriter.h"
#include "MediaEngine/include/StatRecords.h"
#include "av/engine/AudioLogic/AVGAudioLogic.h"
#include "av/engine/Include/AVRoomQualityParam.h"
#include "av/engine/Include/ICoreCsProcessor.h"
#include "av/engine/Include/ICoreRoomLogic.h"
#include "av/engine/RoomLogic/AVGAbilityOption.h"
#include "av/engine/RoomLogic/AVGRoomLogic.h"
#include "av/engine/RoomLogic/ChangeAVAbility.h"
#include "av/engine/RoomLogic/Cs0x25_0x26.h"
#include "av/engine/RoomLogic/MembersAndViews.h"
#include "av/engine/RoomLogic/ShareRightAndWorkMode.h"
#include "av/engine/Session/AVGSession.h"
#include "av/engine/VideoLogic/AVGVideoLogic.h"

namespace morvane::av::session_bridge {

namespace {

// The server's part of a reply, when one decoded.
void BridgeReplyOf(std::int32_t result, tagCsCmdDataReply* reply, bool* hasReply,
                   std::int32_t* retCode, std::string* message) {
  *hasReply = reply != nullptr && result != EAVGCALLBACK_TIMEOUT;
  *retCode = reply != nullptr ? reply->nRetCode : 1;
  *message = reply != nullptr ? std::string(reply->strRetMsg.GetData()) : std::string();
}

// The answer of one share-right command (`ICallback` is the request's or the release's).
template <typename ICallback>
class ShareDoneCallback final : public ICallback {
 public:
  explicit ShareDoneCallback(ShareDone done) : m_done(std::move(done)) {}
  // Both entry points exist in both instantiations and lead to Answer. They carry no `override`
  // because it would not compile in an instantiation whose base lacks that method.
  void OnRequestShareRight(std::int32_t eResult, tagCsCmdDataReply* reply, std::uint32_t eType) {
    Answer(eResult, reply, eType);
  }
  void OnReleaseShareRight(std::int32_t eResult, tagCsCmdDataReply* reply, std::uint32_t eType) {
    Answer(eResult, reply, eType);
  }

 private:
  // Turns the engine's answer into plain values for the caller's completion. An empty completion
  // is accepted, and the answer is then dropped.
  void Answer(std::int32_t eResult, tagCsCmdDataReply* reply, std::uint32_t eType) {
    if (!m_done) return;
    bool hasReply = false;
    std::int32_t retCode = 0;
    std::string message;
    // With no reply, hasReply is false, retCode is 1 and the message is empty. A timeout that
    // still carries a reply also reports hasReply as false, yet its code and text are passed on,
    // so hasReply must be checked before retCode is read as the server's.
    BridgeReplyOf(eResult, reply, &hasReply, &retCode, &message);
    // Moving the completion into a local before the call also keeps it alive if the call leads to
    // the release of this callback object.
    ShareDone done = std::move(m_done);  // once
    done(eResult, hasReply, retCode, message, eType);
  }
  ShareDone m_done;
};

// The ability change's answer for a generic completion (no request record).
class AbilityDoneCallback final : public IAVGChangeAVAbilityCallback {
 public:
  explicit AbilityDoneCallback(IAVGCsCmdCallback* client) : m_client(client) {}
  // Forwards the ability answer in the shape of a generic command completion, with null where the
  // request record would go. A null client is tolerated and gets nothing.
  void OnChangeAVAbility(std::int32_t eResult, tagCsCmdDataReply* reply) override {
    AVObjectPtr<IAVGCsCmdCallback> client = std::move(m_client);  // once
    if (client) client->OnCallback(eResult, nullptr, reply);
  }

 private:
  AVObjectPtr<IAVGCsCmdCallback> m_client;
};

// The current room logic with its reference, or empty.
AVObjectPtr<ICoreRoomLogic> BridgeRoomLogic(ICoreSession* session) {
  AVObjectPtr<ICoreRoomLogic> logic;
  ICoreRoomLogic* raw = nullptr;
  // The query hands out a reference that the receiver owes back, so it is adopted rather than
  // counted again. The returned holder releases it at the end of the caller's scope, which keeps
  // the room logic alive for the length of the call made on it.
  if (session != nullptr && session->QueryCoreRoomLogic(&raw)) logic.Adopt(raw);
  return logic;
}

// The engine's records as the SDK's statistics records carry them: the media engine folds its
// own records into the engine's in field order, these unfold them the same way.
void BridgeDecodeStat(const MEVideoRecvStat& in, ::VideoDecStat* out) {
  // The pairing goes by position and not by name: lossRate lands in jitter_r, counterA in dec_t
  // and counterB in pkt_r. Matching fields by similar names would put values in the wrong place.
  // VideoQualityOf reads lossRate and counterA in the same sense.
  out->loss_r = in.loss;
  out->jitter_r = in.lossRate;
  out->br_r = in.bitrate;
  out->br_dec = in.counter4;
  out->dec_fps = in.fps;
  out->dec_width = in.size1;
  out->dec_height = in.size2;
  out->dec_t = in.counterA;
  out->pkt_r = in.counterB;
  out->delay = in.delay;
  out->avg_quality0 = in.level1;
  out->avg_quality1 = in.level2;
  out->further1 = in.flags;
  out->free_count = in.counter;
  out->hwDecoding = in.trailing1;
  out->decoderValue = in.trailing2;
}

void BridgeEncodeStream(const MEEncStat& in, VideoEncStreamStat* out) {
  out->width = in.width;
  out->height = in.height;
  out->frameRate = in.fps;
  out->bitRate = in.bitrate;
}

void BridgeQosStream(const MEVideoBlock& in, VideoStreamQosParam* out) {
  out->codecType = in.codec;
  out->width = in.width;
  out->height = in.height;
  out->frameRate = in.fps;
  out->bitRate = in.bitrate;
  out->gopType = in.gop;
  out->minQP = in.minQP;
  out->maxQP = in.maxQP;
}

// Codec, size, rate and QP limits exist once per stream and are copied by BridgeQosStream. The
// FEC, MTU and package values exist once for the whole record, next to a further QP pair of its
// own, so uiMinQP is not the same value as a stream's minQP.
void BridgeQosParam(const MEVideoParam& in, ::VideoQosParam* out) {
  BridgeQosStream(in.big, &out->bigStream);
  BridgeQosStream(in.small, &out->smallStream);
  out->uiFecType = in.uiFecType;
  out->uiIMtu = in.uiIMtu;
  out->uiSPMtu = in.uiSPMtu;
  out->uiPMtu = in.uiPMtu;
  out->uiIFecPrecent = in.uiIFecPrecent;
  out->uiSPFecPercent = in.uiSPFecPercent;
  out->uiPFecPercent = in.uiPFecPercent;
  out->uiIFecMinPkg = in.uiIFecMinPkg;
  out->uiSPFecMinPkg = in.uiSPFecMinPkg;
  out->uiPFecMinPkg = in.uiPFecMinPkg;
  out->uiIMinPkgSize = in.uiIMinPkgSize;
  out->uiSPMinPkgSize = in.uiSPMinPkgSize;
  out->uiPMinPkgSize = in.uiPMinPkgSize;
  out->uiGop = in.uiGop;
  out->uiMinQP = in.uiMinQP;
  out->uiMaxQP = in.uiMaxQP;
  out->uiEncMode = in.uiEncMode;
  out->uiUseHWAccelerate = in.uiUseHWAccelerate;
  out->uiUseQstar = in.uiUseQstar;
  out->nQclearSwitch = in.nQclearSwitch;
  out->nQclearGrade = in.nQclearGrade;
  out->uiFms = in.uiFms;
  out->uiRcVbvRate = in.uiRcVbvRate;
  out->uiFecOutBand = in.uiFecOutBand;
}

}  // namespace

// GetVideoStat decides the result: when it fails, neither the record nor the capture size is
// touched. The capture pointers are optional and may be null.
bool EncodeStatOf(CAVGVideoLogic* logic, ::VideoEncStat* out, std::uint32_t* capWidth,
                  std::uint32_t* capHeight) {
  MEVideoSendStat send;
  std::uint32_t width = 0, height = 0;
  if (logic == nullptr || out == nullptr || !logic->GetVideoStat(&send, &width, &height)) {
    return false;
  }
  tagVideoStatEx ex;
  logic->GetStatEx(&ex);
  // The per-stream figures come from the extended record, where index 0 is the big stream and
  // index 1 the small one. Only the loss comes from the first query.
  BridgeEncodeStream(ex.send[0].stat, &out->big);
  BridgeEncodeStream(ex.send[1].stat, &out->small);
  // The capture rate is filled from the big stream's frame rate, so cap_fps and big.frameRate are
  // equal here.
  out->cap_fps = ex.send[0].stat.fps;
  out->enc_loss = send.upLoss;
  if (capWidth != nullptr) *capWidth = width;
  if (capHeight != nullptr) *capHeight = height;
  return true;
}

// The sub stream has a single size, so only `big` is written and `small` keeps what the caller had
// in it. The query's outcome is not examined: true means that the pointers were valid, not that a
// sub stream is running.
bool SubEncodeStatOf(CAVGVideoLogic* logic, ::VideoEncStat* out, std::uint32_t* width,
                     std::uint32_t* height) {
  if (logic == nullptr || out == nullptr) return false;
  MEVideoSendStat send;
  // The query takes a send record and a receive record, and null marks the side that is not
  // wanted. SubDecodeStatOf passes the opposite pair.
  logic->GetSubVideoStat(&send, nullptr);
  out->big.width = send.width;
  out->big.height = send.height;
  out->big.frameRate = send.fps;
  out->big.bitRate = send.bitrate;
  out->cap_fps = send.fps;
  out->enc_loss = send.upLoss;
  if (width != nullptr) *width = send.width;
  if (height != nullptr) *height = send.height;
  return true;
}

// Both the main and the sub stream use the same engine record, so one conversion serves them;
// `sub` only selects which query fills it.
bool VideoQosParamOf(CAVGVideoLogic* logic, bool sub, ::VideoQosParam* out) {
  if (logic == nullptr || out == nullptr) return false;
  MEVideoParam param;
  if (sub) {
    logic->GetCurSubVideoParam(&param);
  } else {
    logic->GetCurVideoParam(&param);
  }
  BridgeQosParam(param, out);
  return true;
}

// Unlike SubDecodeStatOf, this can fail for a given member: when the engine has no figures for
// tinyId, the result is false and `out` stays as it was.
bool DecodeStatOf(CAVGVideoLogic* logic, std::uint64_t tinyId, ::VideoDecStat* out) {
  MEVideoRecvStat recv;
  if (logic == nullptr || out == nullptr || !logic->GetRecvVideoStat(tinyId, &recv)) return false;
  BridgeDecodeStat(recv, out);
  return true;
}

bool SubDecodeStatOf(CAVGVideoLogic* logic, ::VideoDecStat* out) {
  if (logic == nullptr || out == nullptr) return false;
  MEVideoRecvStat recv;
  logic->GetSubVideoStat(nullptr, &recv);
  BridgeDecodeStat(recv, out);
  return true;
}

bool AudioStatOf(CAVGAudioLogic* logic, ::AudioStat* out, bool full) {
  // The engine's eight words, in its order.
  MEAudioStat stat;
  if (logic == nullptr || out == nullptr || !logic->GetAudioStat(&stat, full)) return false;
  out->total_package = stat.values[0];
  out->real_recv_pkg = stat.values[1];
  out->lossCount = stat.values[2];
  out->recvKbps = stat.values[3];
  out->flow = stat.values[4];
  out->jitter = stat.values[5];
  out->sendCodecKbps = stat.values[6];
  out->audio_quality = stat.values[7];
  return true;
}

bool AudioQosParamOf(CAVGAudioLogic* logic, ::AudioQosParam* out) {
  // The record keeps the engine record's order: the channels, the codec's third value and the
  // switches go in its unnamed fields.
  MEAudioParam p;
  if (logic == nullptr || out == nullptr || !logic->GetAudioParam(&p)) return false;
  out->sample_rate = p.dwSampleRate;
  out->codec_type = p.dwCodecType;
  out->further1 = p.dwChannels;
  out->bitrate = p.dwBitrate;
  out->pack_duration = p.dwDuration;
  out->lost = p.dwFecArg1;
  out->recn = p.dwFecArg2;
  out->recm = p.dwFecArg3;
  out->further2 = p.dwCodecArg3;
  out->audio_mtu = p.dwCodecArg1;
  // The order of this array fixes the meaning of further3: index 0 is cAEC, 3 is cDTX, 4 is cVAD
  // and 5 is cFB. cRS is not part of it and goes to further4[0] below. Reordering the list would
  // silently change what readers of the record see.
  const std::uint8_t switches[6] = {p.cAEC, p.cAGC, p.cNS, p.cDTX, p.cVAD, p.cFB};
  for (int i = 0; i < 6; ++i) out->further3[i] = switches[i];
  out->jitter_min_max_delay_ms = p.dwJitterMinMaxDelay;
  out->jitter_max_max_delay_ms = p.dwJitterMaxMaxDelay;
  out->jitter_drop_scale_factor = p.dwJitterDropScale;
  out->jitter_min_delay_ms = p.dwJitterMinDelay;
  out->further4[0] = p.cRS;
  return true;
}

bool AudioQualityOf(CAVGAudioLogic* logic, AVRoomQualityParam* out) {
  ::AudioStat stat;
  // The statistics are required and the settings optional. If only the later GetAudioParam call
  // fails, the result is still true and the encode and audio_qos fields keep their earlier
  // contents, so a caller should pass in a freshly initialised record.
  if (logic == nullptr || out == nullptr || !AudioStatOf(logic, &stat, false)) return false;
  out->audio_recv_expected = stat.total_package;
  out->audio_recv_packets = stat.real_recv_pkg;
  out->audio_send_bitrate = stat.sendCodecKbps;
  MEAudioParam p;
  if (logic->GetAudioParam(&p)) {
    out->audio_capture_sample_rate = p.dwSampleRate;
    out->audio_capture_channel_count = p.dwChannels;
    out->audio_encode_type = p.dwCodecType;
    out->audio_encode_bitrate = p.dwBitrate;
    out->audio_encode_vad = p.cVAD;
    auto& q = out->audio_qos;
    q.sample_rate = p.dwSampleRate;
    q.channel_count = p.dwChannels;
    q.codec_type = p.dwCodecType;
    q.bitrate = p.dwBitrate;
    q.aec = p.cAEC;
    q.agc = p.cAGC;
    q.vad = p.cVAD;
    q.pack_duration = p.dwDuration;
    q.rec_n = p.dwFecArg2;
    q.rec_m = p.dwFecArg3;
    q.mtu = p.dwCodecArg1;
    q.jitter_min_delay = p.dwJitterMinDelay;
    q.jitter_min_max_delay = p.dwJitterMinMaxDelay;
    q.jitter_max_max_delay = p.dwJitterMaxMaxDelay;
    q.jitter_drop_scale = p.dwJitterDropScale;
  }
  const std::uint32_t category = logic->QueryAudioCategory();  // all ones without an engine
  // 0xFFFFFFFF becomes 0, so in the result a missing engine cannot be told from a real category 0.
  out->audio_category = category == 0xFFFFFFFFu ? 0 : category;
  return true;
}

namespace {

// The codec is a separate argument because callers take it from the current parameters, while
// size, rate and bitrate come from the measured statistics.
AVVideoEncodeEntry BridgeEncodeEntry(std::uint32_t viewType, const MEEncStat& s,
                                     std::int32_t codec) {
  AVVideoEncodeEntry e;
  e.view_type = viewType;
  e.width = s.width;
  e.height = s.height;
  e.fps = s.fps;
  e.bitrate = s.bitrate;
  e.type = static_cast<std::uint32_t>(codec);
  return e;
}

// Flattens one stream's block `b` and the record-wide values of `p` into a single entry. Two
// entries built from the same `p` therefore repeat its FEC, MTU and package values and differ only
// in size, rate, codec, QP and GOP type.
void BridgeQosBlock(const MEVideoParam& p, const MEVideoBlock& b, AVVideoQosBlock* q) {
  q->width = b.width;
  q->height = b.height;
  q->fps = b.fps;
  q->bitrate = b.bitrate;
  q->encode_type = static_cast<std::uint32_t>(b.codec);
  q->min_qp = b.minQP;
  q->max_qp = b.maxQP;
  q->gop_type = b.gop;
  q->fec_type = p.uiFecType;
  q->i_fec_percent = p.uiIFecPrecent;
  q->sp_fec_percent = p.uiSPFecPercent;
  q->p_fec_percent = p.uiPFecPercent;
  q->i_mtu = p.uiIMtu;
  q->sp_mtu = p.uiSPMtu;
  q->p_mtu = p.uiPMtu;
  q->i_fec_min_pkg = p.uiIFecMinPkg;
  q->i_sp_fec_min_pkg = p.uiSPFecMinPkg;
  q->p_fec_min_pkg = p.uiPFecMinPkg;
  q->i_fec_min_size = p.uiIMinPkgSize;
  q->sp_fec_min_size = p.uiSPMinPkgSize;
  q->p_fec_min_size = p.uiPMinPkgSize;
  q->gop = p.uiGop;
  q->hw = p.uiUseHWAccelerate;
  q->encode_mode = p.uiEncMode;
}

}  // namespace

// Fills the video half of the quality record. As in EncodeStatOf, a failing GetVideoStat leaves
// `out` untouched; the later queries do not affect the result.
bool VideoQualityOf(CAVGVideoLogic* logic, AVRoomQualityParam* out) {
  MEVideoSendStat send;
  std::uint32_t width = 0, height = 0;
  if (logic == nullptr || out == nullptr || !logic->GetVideoStat(&send, &width, &height)) {
    return false;
  }
  out->video_capture_width = width;
  out->video_capture_height = height;
  out->video_send_loss_rate = send.upLoss;
  MEVideoParam main, sub;
  logic->GetCurVideoParam(&main);
  logic->GetCurSubVideoParam(&sub);
  tagVideoStatEx ex;
  logic->GetStatEx(&ex);
  // The view types are 0 for big, 1 for small and 2 for the sub stream. Three entries are written
  // even when a stream is idle, and video_qos below uses the same numbers as indexes.
  out->video_encode = {BridgeEncodeEntry(0, ex.send[0].stat, main.big.codec),
                       BridgeEncodeEntry(1, ex.send[1].stat, main.small.codec),
                       BridgeEncodeEntry(2, ex.send[2].stat, sub.big.codec)};
  // Both lists are appended to in the loop, so they are emptied first; otherwise a record used for
  // a second call would keep the previous members.
  out->video_decode.clear();
  out->video_recv.clear();
  // Joins two sources for each camera stream: the decoder's own figures from `r`, and the receive
  // figures looked up by member. Adding 5 before the division rounds the frame rate to the nearest
  // whole number: 154 tenths give 15 and 155 give 16.
  for (const tagVideoStatEx::Recv& r : ex.recv) {
    if (r.streamType != 1) continue;  // the sub stream's decoder is not a member's camera
    AVVideoDecodeEntry d;
    d.tiny_id = r.tinyId;
    d.view_type = r.small ? 1 : 0;
    d.width = r.stat.width;
    d.height = r.stat.height;
    // The decode session counts decoded frames in tenths a second; the entry says frames.
    d.fps = (r.stat.fps + 5) / 10;
    d.bitrate = r.stat.bitrate;
    AVVideoRecvEntry v;
    MEVideoRecvStat recv;
    // The lookup takes only the member's id, not the view, so a member's big and small entries
    // would both draw on this same query.
    if (logic->GetRecvVideoStat(r.tinyId, &recv)) {
      d.delay = recv.delay;
      d.hw = recv.trailing1;
      d.type = recv.counterA;
      v.loss_rate = recv.loss;
      v.jitter = recv.lossRate;
      v.bitrate = recv.bitrate;
    }
    // Both entries are pushed even if the lookup failed. No member id is written to the receive
    // entry, so it can be matched to its decode entry only by index, and the two lists must stay
    // equally long.
    out->video_decode.push_back(d);
    out->video_recv.push_back(v);
  }
  BridgeQosBlock(main, main.big, &out->video_qos[0]);
  BridgeQosBlock(main, main.small, &out->video_qos[1]);
  BridgeQosBlock(sub, sub.big, &out->video_qos[2]);
  return true;
}

// Without a room the result is false and `done` is destroyed without being called, so the caller
// has to handle that case from the return value.
bool ShareRight(ICoreSession* session, bool release, std::uint32_t type, ShareDone done) {
  AVObjectPtr<ICoreRoomLogic> logic = BridgeRoomLogic(session);
  if (!logic) return false;
  if (release) {
    AVObjectPtr<ShareDoneCallback<IAVGReleaseShareRightCallback>> callback;
    // The new object's first reference is adopted by the local holder and given up on return. A
    // request still waiting for its answer must therefore hold a reference of its own.
    callback.Adopt(new ShareDoneCallback<IAVGReleaseShareRightCallback>(std::move(done)));
    return logic->ReleaseShareRight(type, callback.Get());
  }
  AVObjectPtr<ShareDoneCallback<IAVGRequestShareRightCallback>> callback;
  callback.Adopt(new ShareDoneCallback<IAVGRequestShareRightCallback>(std::move(done)));
  return logic->RequestShareRight(type, callback.Get());
}

// The client is not passed on directly: AbilityDoneCallback sits in between and converts the
// answer. When there is no room the client is not called and false is the only signal.
bool ChangeAVAbility(ICoreSession* session, std::uint32_t flags, std::uint8_t peer,
                     const std::string& clientVersion, IAVGCsCmdCallback* client) {
  AVObjectPtr<ICoreRoomLogic> logic = BridgeRoomLogic(session);
  if (!logic) return false;
  TagObjPtr<tagAVGAbilityOption> option;
  option.Adopt(new tagAVGAbilityOption());
  option->dwFlags = flags;
  option->stGeneral.cPeer = peer;
  option->stGeneral.strClientVersion = clientVersion;
  AVObjectPtr<AbilityDoneCallback> callback;
  callback.Adopt(new AbilityDoneCallback(client));
  return logic->ChangeAVAbility(option.Get(), callback.Get());
}

void SetCustomData(ICoreSession* session, std::uint64_t value) {
  // The room receives the address of this function's parameter, which is valid only until the call
  // returns, so the value has to be read during the call.
  if (AVObjectPtr<ICoreRoomLogic> logic = BridgeRoomLogic(session)) logic->SetCustomData(&value);
}

void SetNetType(ICoreSession* session, std::uint32_t type) {
  // Logged before the room is looked up, so the line appears even when there is no room to take
  // the type.
  AVLOG(2, "CAVGRoomLogic", "SetNetType: avgNettype = %d", static_cast<int>(type));
  if (AVObjectPtr<ICoreRoomLogic> logic = BridgeRoomLogic(session)) logic->SetApnType(type);
}

bool ChangeAVState(ICoreSession* session, std::uint32_t state,
                   IAVGChangeAVStateCallback* callback) {
  AVObjectPtr<ICoreRoomLogic> logic = BridgeRoomLogic(session);
  return logic && logic->ChangeAVState(state, callback);
}

bool ConnRoom(ICoreSession* session, std::uint32_t relationId, std::uint64_t tinyId,
              const std::string& auth, IAVGCsCmdCallback* callback) {
  AVObjectPtr<ICoreRoomLogic> logic = BridgeRoomLogic(session);
  if (!logic) return false;
  tag_bi_buf buffer;
  // An empty auth leaves the buffer as constructed instead of setting zero bytes of data.
  if (!auth.empty()) {
    buffer.SetData(reinterpret_cast<const std::uint8_t*>(auth.data()),
                   static_cast<std::uint32_t>(auth.size()));
  }
  return logic->ConnRoom(relationId, tinyId, buffer, callback);
}

bool CancelConnRoom(ICoreSession* session, IAVGCsCmdCallback* callback) {
  AVObjectPtr<ICoreRoomLogic> logic = BridgeRoomLogic(session);
  return logic && logic->CancelConnRoom(callback);
}

// Both pointers must be valid, as they are written unconditionally. The values are zeroed again
// when the query fails, so a partly written address never reaches the caller: 0 and 0 mean that no
// address is known.
void GetLocalAddress(ICoreSession* session, std::uint32_t* ip, std::uint16_t* port) {
  *ip = 0;
  *port = 0;
  if (AVObjectPtr<ICoreRoomLogic> logic = BridgeRoomLogic(session)) {
    if (!logic->GetLocalAddress(ip, port)) {
      *ip = 0;
      *port = 0;
    }
  }
}

bool NetStat(ICoreSession* session, tagAVGNetStat* out) {
  AVObjectPtr<ICoreRoomLogic> logic = BridgeRoomLogic(session);
  return logic && logic->GetNetStat(out);
}

bool NetQualityParam(ICoreSession* session, tagAVGNetQualityParam* out) {
  AVObjectPtr<ICoreRoomLogic> logic = BridgeRoomLogic(session);
  return logic && logic->GetNetQualityParam(out);
}

std::uint32_t AccessType(ICoreSession* session) {
  AVObjectPtr<ICoreRoomLogic> logic = BridgeRoomLogic(session);
  // Without a room the answer is 0, which the caller cannot tell apart from a type of 0 reported
  // by the room.
  return logic ? logic->GetAccessType() : 0;
}

// The array parameter is really a pointer, so its size of 4 is not checked and the caller must
// provide four bytes. Clearing them first makes a missing room read as all zeros.
void GetConnectionFlags(ICoreSession* session, std::uint8_t flags[4]) {
  for (int i = 0; i < 4; ++i) flags[i] = 0;
  if (AVObjectPtr<ICoreRoomLogic> logic = BridgeRoomLogic(session)) {
    logic->GetConnectInfo(&flags[0], &flags[1], &flags[2], &flags[3]);
  }
}

bool RequestView(ICoreSession* session, const std::vector<ViewItem>& items, std::uint32_t flags,
                 IAVGRequestViewCallback* callback) {
  ICoreRoomLogic* raw = nullptr;
  if (session == nullptr || !session->QueryCoreRoomLogic(&raw)) return false;
  AVObjectPtr<ICoreRoomLogic> logic;
  logic.Adopt(raw);
  std::vector<tagAVGView> views;
  views.reserve(items.size());
  for (const ViewItem& item : items) {
    tagAVGView v;
    v.u64Uin = item.tinyId;
    v.wHeight = item.height;
    v.wWidth = item.width;
    v.cView = item.view;
    v.reserve = item.reserve;
    views.push_back(v);
  }
  // An empty list is still sent, as a null pointer with a count of 0. The views live in a local
  // vector, so the pointer is good only for the length of this call.
  return logic->RequestView(views.empty() ? nullptr : views.data(),
                            static_cast<std::uint32_t>(views.size()), flags, callback);
}

// On success the caller receives the session's initial reference and must release it. On failure
// that reference is dropped here through Release, as the object is reference counted, and null is
// returned.
ICoreSession* CreateSession(IAVGSessionSink* sink) {
  auto* session = new CAVGSession();
  if (!session->CreateSession(sink)) {
    session->Release();
    return nullptr;
  }
  return session;
}

namespace {

std::vector<tagCsServerEntry> BridgeEntriesOf(const std::vector<Server>& servers) {
  std::vector<tagCsServerEntry> entries;
  entries.reserve(servers.size());
  for (const Server& s : servers) {
    tagCsServerEntry e;
    e.dwIP = s.ip;
    e.wPort = s.port;
    e.cTCP = s.tcp;
    entries.push_back(e);
  }
  return entries;
}

TagObjPtr<tagAVGAbilityOption> BridgeOptionOf(std::uint32_t flags, std::uint8_t peer,
                                              const std::string& clientVersion) {
  TagObjPtr<tagAVGAbilityOption> option;
  option.Adopt(new tagAVGAbilityOption());
  option->dwFlags = flags;
  option->stGeneral.cPeer = peer;
  option->stGeneral.strClientVersion = clientVersion;
  return option;
}

}  // namespace

bool RoomRedirect(ICoreSession* session, std::uint32_t roomId, const std::vector<Server>& servers,
                  std::uint32_t flags, std::uint8_t peer, const std::string& clientVersion,
                  const std::string& auth) {
  if (session == nullptr) return false;
  std::vector<tagCsServerEntry> entries = BridgeEntriesOf(servers);
  TagObjPtr<tagAVGAbilityOption> option = BridgeOptionOf(flags, peer, clientVersion);
  // With no servers, entries.data() may be null, and the count of 0 goes with it. The entries, the
  // option holder and the auth bytes are only guaranteed to last until this call returns.
  return session->RoomRedirect(roomId, entries.data(), static_cast<std::uint32_t>(entries.size()),
                               option.Get(), reinterpret_cast<const std::uint8_t*>(auth.data()),
                               static_cast<std::uint32_t>(auth.size()));
}

void ClearRecvChn(ICoreSession* session, std::uint64_t tinyId, std::uint32_t value) {
  if (AVObjectPtr<ICoreRoomLogic> logic = BridgeRoomLogic(session)) {
    logic->ClearRecvChn(tinyId, value);
  }
}

// Enters a room or switches to another one with identical arguments; isSwitch only selects the
// session method. A null session gives false without the callback being used.
bool Enter(ICoreSession* session, bool isSwitch, std::uint32_t roomId,
           const std::vector<Server>& servers, std::uint32_t flags, std::uint8_t peer,
           const std::string& clientVersion, const std::string& auth,
           IAVGRoomRequestCallback* callback, std::uint32_t value1, std::uint32_t value2,
           std::uint32_t groupId) {
  if (session == nullptr) return false;
  std::vector<tagCsServerEntry> entries = BridgeEntriesOf(servers);
  TagObjPtr<tagAVGAbilityOption> option = BridgeOptionOf(flags, peer, clientVersion);
  const auto* key = reinterpret_cast<const std::uint8_t*>(auth.data());
  const auto keyLength = static_cast<std::uint32_t>(auth.size());
  const auto count = static_cast<std::uint32_t>(entries.size());
  return isSwitch ? session->SwitchRoom(roomId, entries.data(), count, option.Get(), key, keyLength,
                                        callback, value1, value2, groupId)
                  : session->Request(roomId, entries.data(), count, option.Get(), key, keyLength,
                                     callback, value1, value2, groupId);
}

bool RoomState(ICoreSession* session, std::uint32_t* state) {
  ICoreRoomLogic* logic = nullptr;
  if (session == nullptr || !session->QueryCoreRoomLogic(&logic)) return false;
  // `state` may be null, which turns the function into a plain test for whether a room logic
  // exists. The state is read before the reference is given back, since the object may be gone
  // after Release.
  if (state != nullptr) *state = logic->GetRoomState();
  logic->Release();
  return true;
}

void SetUserListParam(ICoreSession* session, std::uint32_t intervalMs, std::uint32_t failLimit) {
  if (session != nullptr) session->SetUserListParam(intervalMs, failLimit);
}

void SetUDTV3Disabled(ICoreSession* session, std::uint32_t value) {
  ICoreRoomLogic* logic = nullptr;
  if (session == nullptr || !session->QueryCoreRoomLogic(&logic)) return;
  logic->SetUDTV3Disabled(value);
  logic->Release();
}

// The returned sender is obtained from the room, so the caller also gets a reference to that room
// in *keep and must release it once the sender is no longer used. If no suitable room is found,
// both the result and *keep are null.
IEmbedSubCmdSender* EmbedCmdSender(ICoreSession* session, AVObject** keep) {
  *keep = nullptr;
  AVObjectPtr<ICoreRoomLogic> logic = BridgeRoomLogic(session);
  auto* room = dynamic_cast<CAVGRoomLogic*>(logic.Get());
  // The cast yields null for a missing session, a missing room and another implementation of the
  // interface alike, so this one check covers all three.
  if (room == nullptr) return nullptr;
  *keep = logic.Detach();
  // `room` is still valid here because Detach gave up the holder's reference without releasing it;
  // that reference now belongs to *keep.
  return room->GetEmbedCmdSender();
}

void SendEmbedCmd(ICoreSession* session, std::uint16_t type, const std::uint8_t* data,
                  std::uint32_t length, IAVEmbedCmdCallback* callback) {
  AVObjectPtr<ICoreRoomLogic> logic = BridgeRoomLogic(session);
  if (auto* room = dynamic_cast<CAVGRoomLogic*>(logic.Get())) {
    room->SendEmbedCmd(type, data, length, callback);
    return;
  }
  // The function returns nothing, so a command that cannot be sent is logged and passed with its
  // callback to AnswerEmbedCmdRefused instead of being dropped silently.
  AVLOG(1, "ZERIZA", "SendEmbedCmd type %u: no room, not sent", static_cast<unsigned>(type));
  AnswerEmbedCmdRefused(callback, type, data, length);
}

void SetQualityAudioStat(ICoreSession* session) {
  // The quality hooks belong to the concrete session class and not to the interface, hence the
  // cast. A null session or another implementation is ignored.
  if (auto* s = dynamic_cast<CAVGSession*>(session)) s->AVGQuality_SetAudioStat();
}

void SetQualityVideoStat(ICoreSession* session) {
  if (auto* s = dynamic_cast<CAVGSession*>(session)) s->AVGQuality_SetVideoStat();
}

void UpdateQualityVideoStat(ICoreSession* session) {
  if (auto* s = dynamic_cast<CAVGSession*>(session)) s->AVGQuality_UpdateVideoStat();
}

}  // namespace morvane::av::session_bridge
