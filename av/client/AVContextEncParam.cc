// The role configuration turned into the engine's audio, video and transport parameters, and a
// role's summary for room entry.
//
// Reading a key of a section: an int32 other than -1, else the field's default (audio 0, video
// and transport -1). A role missing from the configuration (or an empty role with no room being
// entered) falls back to the default role entry.
//
// Thread: the main thread.

#include "av/client/AVContextImpl.h"
#include "av/client/SorelLog.h"
#include "av/client/room_multi/AVRoomMultiInfoImpl.h"
#include "avbase/common/AVObjectPtr.h"
#include "platform/ComponentRegistry.h"

namespace morvane::av {

namespace {

constexpr char kEncFile[] = "av_context_impl";

// A "data" member that is absent or not an object answers -1, the same value as a missing
// "scheme", so callers cannot tell the two apart.
std::int32_t SceneOf(const AVConfigValue& config) {
  const AVConfigValue data = config.GetMember("data");
  return data.IsObject() ? AVConfigInt(data, "scheme", -1) : -1;
}

// Starts from the configured codec, lets the received media flags replace one particular value,
// then copies the remaining fields. A missing audio key gives 0 here, where the video and
// transport builders use -1.
tagAudParam AudParamOf(const AVConfigValue& audio) {
  tagAudParam p;
  p.dwCodec = AVConfigInt(audio, "codec_prof", 0);
  auto media = platform::ComponentRegistry::instance().get<AVMediaConfigFlags>(
      kAVMediaConfigFlagsName);
  const bool received = media && media->IsReceived();
  const bool lc = media && media->AacLc();
  const bool heV2 = media && media->StandardHeAacV2();
  // Prints the codec as configured, before the substitution below; the log in `PrepareEncParam`
  // shows the one finally sent.
  SOREL_ENGINE_LOG(kEncFile, "PrepareEncParam: bIsBeConfig: %d,dwCodec: %d,LC: %d,StandardHEV2: %d",
                   received ? 1 : 0, p.dwCodec, lc ? 1 : 0, heV2 ? 1 : 0);
  // Only 0x100A is replaced, and only once the flags were received. The LC flag wins when both are
  // set: 0x100A becomes 0x100C, not 0x100B. With neither flag it stays 0x100A.
  if (received && p.dwCodec == 0x100A) {
    if (lc) {
      p.dwCodec = 0x100C;
    } else if (heV2) {
      p.dwCodec = 0x100B;
    }
  }
  p.dwFs = AVConfigInt(audio, "sample_rate", 0);
  p.dwCh = AVConfigInt(audio, "channel", 0);
  p.dwDuration = AVConfigInt(audio, "frame", 0);
  // The configuration holds kilobits and the engine field bits: 24 becomes 24000. A missing key or
  // a stored -1 reads as 0 and so stays 0, never -1000.
  p.dwBitrate = AVConfigInt(audio, "kbps", 0) * 1000;
  p.dwAecFlag = AVConfigInt(audio, "aec", 0);
  p.dwAgcFlag = AVConfigInt(audio, "agc", 0);
  p.dwAnsFlag = AVConfigInt(audio, "ans", 0);
  p.dwVadFlag = AVConfigInt(audio, "silence_detect", 0);
  p.dwFecFlag = AVConfigInt(audio, "anti_dropout", 0);
  p.dwAudJitterMinDelayMs = AVConfigInt(audio, "min_antishake", 0);
  p.dwAudJitterMaxMaxDelayMs = AVConfigInt(audio, "max_antishake_max", 0);
  p.dwAudJitterMinMaxDelayMs = AVConfigInt(audio, "max_antishake_min", 0);
  // Fixed here; no configuration key changes it.
  p.dwAudJitterJS = 100;
  return p;
}

// The role entry supplies only the role type; the other configured values come from the video
// section.
tagVideoParam VideoParamOf(const AVConfigValue& video, const AVConfigValue& roleEntry) {
  tagVideoParam p;
  p.dwProto = AVConfigInt(video, "codec_prof", -1);
  // Profile 6 is handed on as 5; other values, -1 included, pass unchanged.
  if (p.dwProto == 6) p.dwProto = 5;
  p.dwWidth = AVConfigInt(video, "format_fix_width", -1);
  p.dwHeight = AVConfigInt(video, "format_fix_height", -1);
  p.dwFps = AVConfigInt(video, "fps", -1);
  p.dwMinbitrate = AVConfigInt(video, "minkbps", -1);
  p.dwMaxbitrate = AVConfigInt(video, "maxkbps", -1);
  // One bitrate is given only when both limits agree: 800 and 800 give 800, while 400 and 800 give
  // -1 and leave just the range. Two missing limits are equal too and also give -1.
  p.dwBitrate = p.dwMinbitrate == p.dwMaxbitrate ? p.dwMinbitrate : -1;
  p.dwMaxqp = AVConfigInt(video, "maxqp", -1);
  p.dwMinqp = AVConfigInt(video, "minqp", -1);
  p.dwGop = AVConfigInt(video, "fqueue_time", -1);
  p.dwQClearswh = AVConfigInt(video, "qclear", -1);
  p.dwQCleargrade = 0;
  p.dwFecswh = AVConfigInt(video, "anti_dropout", -1);
  p.dwMaxwidth = AVConfigInt(video, "format_max_width", -1);
  p.dwMaxheight = AVConfigInt(video, "format_max_height", -1);
  p.dwSmallVideSwh = AVConfigInt(video, "small_video_upload", -1);
  p.dwAnchorType = AVConfigInt(video, "live_adapt", -1);
  // The entry is checked by itself because the fallback in `PrepareEncParam` tests the audio,
  // video and net sections but not the entry.
  p.dwRoleType = roleEntry.IsObject() ? AVConfigInt(roleEntry, "type", -1) : -1;
  return p;
}

// The order of the steps matters: the two delays are first made a complete pair, then scene 4 may
// force its own values, and last the initial delay is held to the maximum.
tagSpeciUDTParam UdtParamOf(const AVConfigValue& net, std::int32_t scene) {
  tagSpeciUDTParam p;  // every field -1, the switch 1
  if (!net.IsObject()) {
    // Scene 4 gets its transport values even without a net section; other scenes keep the
    // defaults. The log after this block is written in both cases.
    if (scene == 4) {
      p.dwRecvq = 300;
      p.dwFlag = 1;
      p.dwTimelineDelta = 10;
      SOREL_ENGINE_LOG(kEncFile,
                       "PrepareEncParam net_config.IsObject is NULL, but scene is speed mode(%d), "
                       "force to set dwFlag to 1",
                       4);
    }
    SOREL_ENGINE_LOG(kEncFile, "PrepareEncParam net_config.IsObject() return false, dwScene %d",
                     scene);
    return p;
  }
  p.dwRecvq = AVConfigInt(net, "rc_max_delay", -1);
  p.dwFlag = AVConfigInt(net, "rc_anti_dropout", -1);
  p.dwTimelineDelta = AVConfigInt(net, "rc_init_delay", -1);
  // Set only when there is a net section; the early return above leaves the default.
  p.dwNetObject = 0;
  // The delays count only as a pair: a maximum of 500 without an initial delay turns both into -1.
  if (p.dwTimelineDelta == -1 || p.dwRecvq == -1) {
    p.dwTimelineDelta = -1;
    p.dwRecvq = -1;
  }
  // A flag of 0 or -1 becomes 1 in scene 4. A flag already positive skips this whole block, so its
  // delays stay as they are, even at -1.
  if (scene == 4 && p.dwFlag <= 0) {
    p.dwFlag = 1;
    // Configured delays survive when both are positive: 500 and 50 are kept, while 200 and 0 are
    // replaced by 300 and 10.
    if (p.dwTimelineDelta <= 0 || p.dwRecvq <= 0) {
      p.dwRecvq = 300;
      p.dwTimelineDelta = 10;
    }
    SOREL_ENGINE_LOG(kEncFile,
                     "PrepareEncParam, web set udt flag to -1, but scene is speed mode(%d), force "
                     "to be 1 here, dwRecvq %d dwTimelineDelta %d",
                     4, p.dwRecvq, p.dwTimelineDelta);
  }
  // A maximum of 100 with an initial delay of 250 ends as 100 and 100. The pair 300 and 10 and the
  // pair of -1 pass untouched.
  if (p.dwRecvq < p.dwTimelineDelta) {
    SOREL_ENGINE_LOG(kEncFile, "PrepareEncParam rc_max_delay < rc_init_delay");
    p.dwTimelineDelta = p.dwRecvq;
  }
  SOREL_ENGINE_LOG(kEncFile,
                   "PrepareEncParam tagSpeciUDTParam. dwFlag: %d, dwSwitch: %d, dwRecvq: %d, "
                   "dwTimelineDelta: %d.",
                   p.dwFlag, p.dwSwitch, p.dwRecvq, p.dwTimelineDelta);
  return p;
}

}  // namespace

// Fetches the session and both logics before reading any configuration, so when one is missing
// nothing is set at all. The role is taken by value because an empty one is replaced below.
void AVContextImpl::PrepareEncParam(std::string role) {
  AVGSession* session = nullptr;
  if (!GetSession(&session)) {
    SOREL_ENGINE_LOG(kEncFile, "AV_ASSERT %s", "ERROR. session is NULL.");
    return;
  }
  // `GetSession` hands over a reference; the holder takes charge of it, so every return below
  // gives it back. The two logics are held the same way.
  AVObjectPtr<AVGSession> sessionHold;
  sessionHold.Adopt(session);
  AVGAudioLogic* audioLogic = nullptr;
  if (!session->GetAudioLogic(&audioLogic) || audioLogic == nullptr) {
    SOREL_ENGINE_LOG(kEncFile, "AV_ASSERT %s", "ERROR. audio_logic is NULL.");
    return;
  }
  AVObjectPtr<AVGAudioLogic> audioHold;
  audioHold.Adopt(audioLogic);
  AVGVideoLogic* videoLogic = nullptr;
  if (!session->GetVideoLogic(&videoLogic) || videoLogic == nullptr) {
    SOREL_ENGINE_LOG(kEncFile, "AV_ASSERT %s", "ERROR. video_logic is NULL.");
    return;
  }
  AVObjectPtr<AVGVideoLogic> videoHold;
  videoHold.Adopt(videoLogic);

  AVCoreTorvelEngineCtrl* ctrl = EngineCtrl();
  AVConfigValue entry, audio, video, net;
  if (role.empty() && m_pRoomInfo != nullptr) role = m_pRoomInfo->GetControlRole();
  if (ctrl != nullptr && !role.empty()) {
    entry = ctrl->GetRoleParam(role);
    audio = ctrl->GetRoleAudioParam(role);
    video = ctrl->GetRoleVideoParam(role);
    net = ctrl->GetRoleNetParam(role);
  }
  // The scene belongs to the whole configuration, not to a role, so the fallback below does not
  // change it.
  const std::int32_t scene = ctrl != nullptr ? SceneOf(ctrl->GetAllParam()) : -1;
  // The fallback is all or nothing: a role with audio and video but no net section takes all four
  // values from the default, so sections of two roles are not mixed.
  if (ctrl != nullptr && (audio.IsNull() || video.IsNull() || net.IsNull())) {
    entry = ctrl->GetDefaultParam();
    audio = ctrl->GetDefaultAudioParam();
    video = ctrl->GetDefaultVideoParam();
    net = ctrl->GetDefaultNetParam();
  }
  // A section that is not an object is skipped, and the audio logic then receives nothing from
  // this call.
  if (audio.IsObject()) {
    const tagAudParam p = AudParamOf(audio);
    SOREL_ENGINE_LOG(kEncFile,
                     "PrepareEncParam tagAudParam. dwAecFlag:%d, dwAgcFlag:%d, dwAnsFlag:%d, "
                     "dwVadFlag:%d, dwFecFlag:%d, dwDuration:%d, dwFs:%d, dwCh:%d, dwCodec:%d, "
                     "dwBitrate:%d.dwAudJitterMinDelayMs:%d, dwAudJitterMaxMaxDelayMs:%d, "
                     "dwAudJitterMinMaxDelayMs:%d.",
                     p.dwAecFlag, p.dwAgcFlag, p.dwAnsFlag, p.dwVadFlag, p.dwFecFlag, p.dwDuration,
                     p.dwFs, p.dwCh, p.dwCodec, p.dwBitrate, p.dwAudJitterMinDelayMs,
                     p.dwAudJitterMaxMaxDelayMs, p.dwAudJitterMinMaxDelayMs);
    audioLogic->SetCustomAudioParam(&p);
  }
  if (video.IsObject()) {
    const tagVideoParam p = VideoParamOf(video, entry);
    SOREL_ENGINE_LOG(kEncFile,
                     "PrepareEncParam tagVideoParam. dwProto:%d, dwFps:%d, dwWidth:%d, "
                     "dwHeight:%d, dwBitrate:%d, dwRoleType:%d, dwScene:%d.",
                     p.dwProto, p.dwFps, p.dwWidth, p.dwHeight, p.dwBitrate, p.dwRoleType, scene);
    videoLogic->SetCustomVideoCodecParam(&p);
  }
  // Sent even without a net section, since `UdtParamOf` then answers its defaults or the values of
  // scene 4.
  const tagSpeciUDTParam udt = UdtParamOf(net, scene);
  session->SetSpeciUDTParam(&udt);
}

// Looks up exactly the role it is given: unlike `PrepareEncParam` it falls back neither to the
// room's control role nor to the default entry. For an unknown role the members therefore hold
// their defaults, -1 or 0.
std::map<std::string, std::int32_t> AVContextImpl::GetRoleInfoByAVControlRole(
    const std::string& role) {
  std::map<std::string, std::int32_t> info;
  AVCoreTorvelEngineCtrl* ctrl = EngineCtrl();
  // The empty map tells a missing engine control from an unknown role, whose map still has all its
  // keys.
  if (ctrl == nullptr) {
    SOREL_ENGINE_LOG(kEncFile, "no engine ctrl!!");
    return info;
  }
  const AVConfigValue entry = ctrl->GetRoleParam(role);
  const AVConfigValue audio = ctrl->GetRoleAudioParam(role);
  const AVConfigValue video = ctrl->GetRoleVideoParam(role);
  info["scheme"] = SceneOf(ctrl->GetAllParam());
  info["type"] = AVConfigInt(entry, "type", -1);
  info["au_scheme"] = AVConfigInt(audio, "au_scheme", 0);
  // A stored -1 is answered as it is; a missing or non-int32 member as 0.
  const AVConfigValue fps = video.GetMember("fps");
  info["fps"] = fps.IsInt32() ? fps.AsInt32() : 0;
  // Read directly for the same reason as the frame rate: `AVConfigInt` would turn a stored -1 into
  // the default.
  const AVConfigValue width = video.GetMember("format_fix_width");
  info["width"] = width.IsInt32() ? width.AsInt32() : 0;
  return info;
}

}  // namespace morvane::av
