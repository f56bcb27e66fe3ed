/*
 * Sets statistics and ability records to their starting values, copies them and frees what they
 * own. The constructors call the free Init functions, so a used record can be reset by the same
 * code that fills a new one. AudioStat copies only the valid part of its counted arrays, and
 * EngineAbility duplicates the buffers it owns, so both route copying through their Copy
 * functions. Some Init functions leave certain fields alone, so a reset record may differ from a
 * new one.
 */
#include "MediaEngine/include/StatRecords.h"

#include <algorithm>
#include <cstring>
#include <iterator>

namespace {

void InitStreamHeader(VideoStreamQosParam* s) {
  s->codecType = 1;
  s->width = s->height = s->frameRate = s->bitRate = 0;
  s->gopType = 1;
  s->minQP = s->maxQP = 0;
}

void ClearEncStream(VideoEncStreamStat* s) {
  s->width = s->height = s->codecType = s->frameRate = s->bitRate = s->hwFlag = 0;
  s->outputBits = 0;
  s->further2[0] = 0;
}

// Returns null for an empty or null source; otherwise the caller owns the array and must free it
// with delete[].
std::uint8_t* CopyBlob(const std::uint8_t* data, std::uint32_t size) {
  if (size == 0 || data == nullptr) return nullptr;
  auto* copy = new std::uint8_t[size];
  std::memcpy(copy, data, size);
  return copy;
}

}  // namespace

VideoQosParam::VideoQosParam() { InitVideoQosParam(this); }
VideoEncStat::VideoEncStat() { InitVideoEncStat(this); }
VideoDecStat::VideoDecStat() { InitVideoDecStat(this); }
AudioQosParam::AudioQosParam() { InitAudioQosParam(this); }
AudioMemberStat::AudioMemberStat() { InitAudioMemberStat(this); }
AudioStat::AudioStat() { InitAudioStat(this); }
AudioStat::AudioStat(const AudioStat& other) { CopyAudioStat(this, other); }
AudioStat& AudioStat::operator=(const AudioStat& other) {
  // The self check is needed: CopyAudioStat clears the destination's members first, which would
  // empty the source as well.
  if (this != &other) CopyAudioStat(this, other);
  return *this;
}
VideoStatEx::VideoStatEx() { InitVideoStatEx(this); }
SubVideoStatEx::SubVideoStatEx() { InitSubVideoStatEx(this); }
SessionStatPair::SessionStatPair() { InitSessionStatPair(this); }
VideoFluencyStat::VideoFluencyStat() { InitFluencyStat(this); }
ClientInfo::ClientInfo() { InitClientInfo(this); }
EngineAbility::EngineAbility() { InitEngineAbility(this); }
// CopyEngineAbility deletes the destination's buffers, so both pointers must already be null here,
// which has to come from the member defaults in the class.
EngineAbility::EngineAbility(const EngineAbility& other) { CopyEngineAbility(this, other); }
EngineAbility& EngineAbility::operator=(const EngineAbility& other) {
  if (this != &other) CopyEngineAbility(this, other);
  return *this;
}
EngineAbility::~EngineAbility() { DestroyEngineAbility(this); }
AudioDeviceParam::AudioDeviceParam() { InitAudioDeviceParam(this); }

void InitVideoQosParam(VideoQosParam* p) {
  InitStreamHeader(&p->bigStream);
  InitStreamHeader(&p->smallStream);
  // nQclearSwitch, nQclearGrade and the word after uiEncMode keep their values.
  p->uiFecType = p->uiIMtu = p->uiSPMtu = p->uiPMtu = 0;
  p->uiIFecPrecent = p->uiSPFecPercent = p->uiPFecPercent = 0;
  p->uiIFecMinPkg = p->uiSPFecMinPkg = p->uiPFecMinPkg = 0;
  p->uiIMinPkgSize = p->uiSPMinPkgSize = p->uiPMinPkgSize = 0;
  p->uiGop = p->uiMinQP = p->uiMaxQP = p->uiEncMode = 0;
  p->uiUseHWAccelerate = p->uiUseQstar = 0;
  p->uiFms = 0;
  p->uiRcVbvRate = 30;
  p->uiFecOutBand = 0;
}

// Zeroing raw bytes works only while the record holds plain values; a string or container member
// would be corrupted. The cast tells the compiler that overwriting a type with its own constructor
// is intended.
void InitAudioQosParam(AudioQosParam* p) { std::memset(static_cast<void*>(p), 0, sizeof *p); }

void InitAudioStat(AudioStat* p) {
  p->total_package = p->real_recv_pkg = p->lossCount = p->further1 = 0;
  p->flow = p->jitter = p->further2 = 0;
  p->audio_quality = p->audio_qualityeva = 0;
  // This container is why the record is reset field by field and not with one memset.
  p->members.clear();
  p->qualityValid = 0;
  std::memset(p->engineValues, 0, sizeof p->engineValues);
  p->sendCodecKbps = p->sendPacketKbps = p->recvKbps = p->flowFirst = 0;
  p->flowSecond = 0;
  std::fill(std::begin(p->thresholds), std::end(p->thresholds), 0);
  p->netAlert = 0;
  // The entry count and its arrays are not touched.
}

void CopyAudioStat(AudioStat* dst, const AudioStat& src) {
  dst->total_package = src.total_package;
  dst->real_recv_pkg = src.real_recv_pkg;
  dst->lossCount = src.lossCount;
  dst->further1 = src.further1;
  dst->flow = src.flow;
  dst->jitter = src.jitter;
  dst->further2 = src.further2;
  dst->audio_quality = src.audio_quality;
  dst->audio_qualityeva = src.audio_qualityeva;
  dst->members.clear();
  dst->members.reserve(src.members.size());
  for (const AudioMemberStat& m : src.members) {  // in the source's order
    // The constructor zeroes the new element, so any values beyond the copied ones are 0 and not
    // leftovers.
    AudioMemberStat copy;
    CopyAudioMemberStat(&copy, m);
    dst->members.push_back(copy);
  }
  dst->qualityValid = src.qualityValid;
  std::memcpy(dst->engineValues, src.engineValues, sizeof dst->engineValues);
  dst->sendCodecKbps = src.sendCodecKbps;
  dst->sendPacketKbps = src.sendPacketKbps;
  dst->recvKbps = src.recvKbps;
  dst->flowFirst = src.flowFirst;
  dst->flowSecond = src.flowSecond;
  std::copy(std::begin(src.thresholds), std::end(src.thresholds), dst->thresholds);
  dst->netAlert = src.netAlert;
  // The range check keeps a bad count from reading or writing past the arrays. A count of 3 copies
  // three values from each of the five arrays; 0, a negative count or one above the maximum
  // becomes 0, and the old array contents stay but no longer count.
  if (src.entryCount >= 1 && src.entryCount <= AudioStat::kMaxEntries) {
    dst->entryCount = src.entryCount;
    for (int a = 0; a < 5; ++a) {
      std::copy_n(src.entries[a], src.entryCount, dst->entries[a]);
    }
  } else {
    dst->entryCount = 0;
  }
}

void InitAudioMemberStat(AudioMemberStat* p) { std::memset(p->values, 0, sizeof p->values); }

// Copies only the first kCopiedValues values; any after them keep what the destination held.
void CopyAudioMemberStat(AudioMemberStat* dst, const AudioMemberStat& src) {
  std::copy_n(src.values, AudioMemberStat::kCopiedValues, dst->values);
}

// Both streams go through ClearEncStream, so a field added to the stream record needs its reset in
// one place.
void InitVideoEncStat(VideoEncStat* p) {
  p->cap_fps = p->ifec = p->spfec = p->packetsSent = 0;
  ClearEncStream(&p->big);
  ClearEncStream(&p->small);
  p->videoQuality[0] = p->videoQuality[1] = 0;
  p->mediaQuality = p->audioQuality = 0;
  p->gain_loss = p->dec_loss = p->small_break = 0;
  p->enc_loss = 0;
  p->congestionSkips = 0;
  p->agValue = 1;
}

void InitVideoDecStat(VideoDecStat* p) {
  p->loss_r = 0;
  p->jitter_r = p->br_r = p->br_dec = p->dec_fps = 0;
  p->dec_width = p->dec_height = p->dec_t = p->pkt_r = p->delay = 0;
  p->avg_quality0 = p->avg_quality1 = p->further1 = p->free_count = p->hwDecoding = 0;
  p->qualityValid = 0;
  // The decoder value and the decode delay keep their values.
}

void InitVideoStatEx(VideoStatEx* p) {
  p->tinyid = 0;
  p->uint32_video_strtype = p->uint32_video_recv_br = 0;
  std::memset(p->further, 0, sizeof p->further);
}

void InitSubVideoStatEx(SubVideoStatEx* p) {
  // Resets the inherited part first; only the fields this type adds are left to clear here.
  InitVideoStatEx(p);
  std::memset(p->subFurther, 0, sizeof p->subFurther);
}

void InitSessionStatPair(SessionStatPair* p) { p->first = p->second = 0; }

void InitFluencyStat(VideoFluencyStat* p) {
  // Starting at -1 means that a 0 found here later was written as a result, which the two
  // zero-filled arrays cannot show.
  std::fill(std::begin(p->evaluation), std::end(p->evaluation), -1);
  std::fill(std::begin(p->second), std::end(p->second), 0);
  std::fill(std::begin(p->third), std::end(p->third), 0);
}

void InitClientInfo(ClientInfo* p) {
  p->cpuClock = 0;
  p->cpuFamily = 0;
  p->cpuCount = 0;
  p->cpuInstructionSet = 0;
  p->further[0] = p->further[1] = 0;
  for (std::string& t : p->texts) t.clear();
}

void CopyClientInfo(ClientInfo* dst, const ClientInfo& src) {
  dst->cpuClock = src.cpuClock;
  dst->cpuFamily = src.cpuFamily;
  dst->cpuCount = src.cpuCount;
  dst->cpuInstructionSet = src.cpuInstructionSet;
  dst->further[0] = src.further[0];
  dst->further[1] = src.further[1];
  // The bound 6 must match the size of texts. InitClientInfo follows the array by itself, but this
  // loop does not.
  for (int i = 0; i < 6; ++i) dst->texts[i] = src.texts[i];
}

// Sets the buffer pointers to null without freeing them, so use it only on a record that owns no
// buffers. One that does must go through DestroyEngineAbility first, or the buffers leak.
void InitEngineAbility(EngineAbility* p) {
  for (stVideoAbility& a : p->abilities) a = stVideoAbility{};
  InitClientInfo(&p->clientInfo);
  p->blob1Size = p->blob2Size = 0;
  p->blob1 = p->blob2 = nullptr;
}

// Gives the destination its own buffers, so either record can be destroyed without affecting the
// other. The destination's pointers must be null or owned by it, because they are deleted.
void CopyEngineAbility(EngineAbility* dst, const EngineAbility& src) {
  std::copy(std::begin(src.abilities), std::end(src.abilities), std::begin(dst->abilities));
  CopyClientInfo(&dst->clientInfo, src.clientInfo);
  // Fresh copies first, so a failed allocation leaves the destination as it was.
  std::uint8_t* blob1 = CopyBlob(src.blob1, src.blob1Size);
  std::uint8_t* blob2 = CopyBlob(src.blob2, src.blob2Size);
  delete[] dst->blob1;
  delete[] dst->blob2;
  dst->blob1 = blob1;
  // A null source buffer with a non-zero size gives no copy, so the size is set to 0 to agree with
  // the null pointer.
  dst->blob1Size = blob1 == nullptr ? 0 : src.blob1Size;
  dst->blob2 = blob2;
  dst->blob2Size = blob2 == nullptr ? 0 : src.blob2Size;
}

void DestroyEngineAbility(EngineAbility* p) {
  delete[] p->blob1;
  delete[] p->blob2;
  // Clearing the pointers makes a second call harmless, such as the destructor running after an
  // explicit destroy, because deleting null does nothing. The abilities array keeps its values.
  p->blob1 = p->blob2 = nullptr;
  p->blob1Size = p->blob2Size = 0;
  InitClientInfo(&p->clientInfo);
}

// The names are cleared as objects, so this record must not be reset with memset either.
void InitAudioDeviceParam(AudioDeviceParam* p) {
  p->value1 = p->value2 = p->value3 = 0;
  p->name1.clear();
  p->name2.clear();
}
