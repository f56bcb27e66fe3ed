#pragma once
// The statistic and quality records that the media engine, its sessions and the room engine
// hand to each other, with their initialise and copy operations. Plain records: fields in their
// fixed order and width; values no reader here names are kept as arrays ("further"). Every
// record is zeroed at construction before its initialiser runs, so no field starts
// indeterminate; the initialisers themselves keep the fields they are meant to keep when run
// again on a used record.
//
// No locks: owners copy records out under their own locks.

#include <cstdint>
#include <string>
#include <vector>

// One stream's encoder parameters: the eight-value header, then settings no operation here
// touches.
struct VideoStreamQosParam {
  std::int32_t codecType = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t frameRate = 0;
  std::uint32_t bitRate = 0;
  std::uint32_t gopType = 0;
  std::uint32_t minQP = 0;
  std::uint32_t maxQP = 0;
  std::uint32_t settings[16] = {};  // 64 bytes
};

struct VideoQosParam {
  VideoQosParam();

  VideoStreamQosParam bigStream;
  VideoStreamQosParam smallStream;
  std::uint32_t uiFecType = 0;
  std::uint32_t uiIMtu = 0;
  std::uint32_t uiSPMtu = 0;
  std::uint32_t uiPMtu = 0;
  std::uint32_t uiIFecPrecent = 0;
  std::uint32_t uiSPFecPercent = 0;
  std::uint32_t uiPFecPercent = 0;
  std::uint32_t uiIFecMinPkg = 0;
  std::uint32_t uiSPFecMinPkg = 0;
  std::uint32_t uiPFecMinPkg = 0;
  std::uint32_t uiIMinPkgSize = 0;
  std::uint32_t uiSPMinPkgSize = 0;
  std::uint32_t uiPMinPkgSize = 0;
  std::uint32_t uiGop = 0;
  std::uint32_t uiMinQP = 0;
  std::uint32_t uiMaxQP = 0;
  std::uint32_t uiEncMode = 0;
  std::uint32_t further1 = 0;
  std::uint32_t uiUseHWAccelerate = 0;
  std::uint32_t uiUseQstar = 0;
  std::uint32_t nQclearSwitch = 0;
  std::uint32_t nQclearGrade = 0;
  std::uint32_t uiFms = 0;
  std::uint32_t further2 = 0;
  std::uint32_t uiRcVbvRate = 0;
  std::uint32_t uiFecOutBand = 0;
  std::uint32_t further3 = 0;
};

// One encoder's figures inside `VideoEncStat`.
struct VideoEncStreamStat {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t codecType = 0;
  std::uint32_t frameRate = 0;  // tenths of a frame per second
  std::uint32_t bitRate = 0;    // kbit/s
  std::uint32_t hwFlag = 0;
  std::uint32_t further1[2] = {};
  std::uint32_t outputBits = 0;
  std::uint32_t further2[7] = {};  // the first is cleared with the named values
};

struct VideoEncStat {
  VideoEncStat();

  std::uint32_t cap_fps = 0;  // tenths of a frame per second
  std::uint32_t ifec = 0;
  std::uint32_t spfec = 0;
  std::uint32_t packetsSent = 0;
  VideoEncStreamStat big;
  VideoEncStreamStat small;
  std::uint32_t videoQuality[2] = {};
  std::uint32_t further1 = 0;
  std::uint32_t mediaQuality = 0;
  std::uint32_t audioQuality = 0;
  std::uint32_t further2 = 0;
  std::uint32_t gain_loss = 0;
  std::uint32_t dec_loss = 0;
  std::uint32_t small_break = 0;
  std::uint32_t enc_loss = 0;
  std::uint32_t agValue = 0;
  std::uint32_t further3[5] = {};
  std::uint32_t bigFurther[2] = {};
  // Frames the encoders (main and small) skipped under the UDT sender's congestion decision.
  std::uint32_t congestionSkips = 0;
};

struct VideoDecStat {
  VideoDecStat();

  float loss_r = 0;  // hundredths of a percent
  std::uint32_t jitter_r = 0;
  std::uint32_t br_r = 0;
  std::uint32_t br_dec = 0;
  std::uint32_t dec_fps = 0;
  std::uint32_t dec_width = 0;
  std::uint32_t dec_height = 0;
  std::uint32_t dec_t = 0;
  std::uint32_t pkt_r = 0;
  std::uint32_t delay = 0;
  std::uint32_t avg_quality0 = 0;
  std::uint32_t avg_quality1 = 0;
  std::uint32_t further1 = 0;
  std::uint32_t free_count = 0;
  std::uint32_t hwDecoding = 0;
  std::uint32_t decoderValue = 0;
  std::uint32_t decodeDelay = 0;
  std::uint8_t qualityValid = 0;
};

#pragma pack(push, 1)
struct AudioQosParam {
  AudioQosParam();

  std::uint32_t sample_rate = 0;
  std::uint32_t codec_type = 0;
  std::uint32_t further1 = 0;
  std::uint32_t bitrate = 0;
  std::uint32_t pack_duration = 0;  // ms
  std::uint32_t lost = 0;           // in-band FEC
  std::uint32_t recn = 0;
  std::uint32_t recm = 0;
  std::uint32_t further2 = 0;
  std::uint32_t audio_mtu = 0;
  std::uint8_t further3[10] = {};
  std::uint32_t jitter_min_max_delay_ms = 0;
  std::uint32_t jitter_max_max_delay_ms = 0;
  std::uint32_t jitter_drop_scale_factor = 0;  // JSON key "iitter_drop_scale_factor"
  std::uint32_t jitter_min_delay_ms = 0;
  std::uint8_t further4[5] = {};
};
#pragma pack(pop)

struct AudioMemberStat {
  static constexpr int kValues = 23;
  static constexpr int kCopiedValues = 18;
  AudioMemberStat();

  std::uint32_t values[kValues] = {};
};

struct AudioStat {
  static constexpr std::uint32_t kMaxEntries = 6;
  static constexpr int kEngineValues = 48;

  AudioStat();
  AudioStat(const AudioStat& other);
  AudioStat& operator=(const AudioStat& other);  // CopyAudioStat

  std::uint32_t total_package = 0;
  std::uint32_t real_recv_pkg = 0;
  std::uint32_t lossCount = 0;
  std::uint32_t further1 = 0;
  std::uint32_t flow = 0;
  std::uint32_t jitter = 0;
  std::uint32_t further2 = 0;
  std::uint32_t audio_quality = 0;
  std::uint32_t audio_qualityeva = 0;
  std::vector<AudioMemberStat> members;
  std::uint8_t qualityValid = 0;
  std::uint32_t engineValues[kEngineValues] = {};  // the audio engine's 192-byte information
  // The media engine's own figures of its last full computation.
  std::uint32_t sendCodecKbps = 0;
  std::uint32_t sendPacketKbps = 0;
  std::uint32_t recvKbps = 0;
  std::uint32_t flowFirst = 0;
  std::uint16_t flowSecond = 0;
  std::int32_t thresholds[8] = {};
  std::uint8_t netAlert = 0;
  std::uint32_t entryCount = 0;                // valid from 1 to 6
  std::uint32_t entries[5][kMaxEntries] = {};  // decoders: codec, rate, channels, value, user
};

// Per-stream video statistics gathered for the quality statistics.
struct VideoStatEx {
  static constexpr int kFurther = 16;
  VideoStatEx();

  std::uint64_t tinyid = 0;  // written by the gatherer
  std::uint32_t uint32_video_strtype = 0;
  std::uint32_t uint32_video_recv_br = 0;
  std::uint32_t further[kFurther] = {};
};

struct SubVideoStatEx : VideoStatEx {
  SubVideoStatEx();

  std::uint32_t subFurther[3] = {};
};

struct SessionStatPair {
  SessionStatPair();

  std::uint64_t first = 0;
  std::uint64_t second = 0;
};

struct VideoFluencyStat {
  VideoFluencyStat();

  std::int32_t evaluation[8] = {};  // −1 before an evaluation
  std::int32_t second[8] = {};
  std::int32_t third[8] = {};
};

struct ClientInfo {
  ClientInfo();

  std::uint32_t cpuClock = 0;
  std::uint64_t cpuFamily = 0;
  std::uint32_t cpuCount = 0;
  std::uint64_t cpuInstructionSet = 0;
  std::uint32_t further[2] = {};
  std::string texts[6];  // the first is the CPU name
};

struct stVideoAbility {
  std::int32_t profile = 0;
  std::int32_t direction = 0;  // 1 encode, 2 decode
  std::int32_t maxHeight = 0;
  std::int32_t maxWidth = 0;
  std::int32_t maxFrameRate = 0;
  std::int32_t maxBitRate = 0;
  std::int32_t maxMbRate = 0;
  std::int32_t supported = 0;
  std::int32_t hardware = 0;
};

struct EngineAbility {
  static constexpr int kAbilities = 16;
  EngineAbility();
  EngineAbility(const EngineAbility& other);
  EngineAbility& operator=(const EngineAbility& other);  // CopyEngineAbility
  ~EngineAbility();                                      // DestroyEngineAbility

  stVideoAbility abilities[kAbilities];
  ClientInfo clientInfo;
  // Two variable-length blobs owned by the record; size 0 holds no buffer.
  std::uint32_t blob1Size = 0;
  std::uint8_t* blob1 = nullptr;
  std::uint32_t blob2Size = 0;
  std::uint8_t* blob2 = nullptr;
};

struct AudioDeviceParam {
  AudioDeviceParam();

  std::uint32_t value1 = 0;
  std::u16string name1;
  std::uint32_t value2 = 0;
  std::u16string name2;
  std::uint32_t value3 = 0;
};

void InitVideoQosParam(VideoQosParam* p);
void InitAudioQosParam(AudioQosParam* p);
void InitAudioStat(AudioStat* p);
void CopyAudioStat(AudioStat* dst, const AudioStat& src);
void InitAudioMemberStat(AudioMemberStat* p);
void CopyAudioMemberStat(AudioMemberStat* dst, const AudioMemberStat& src);
void InitVideoEncStat(VideoEncStat* p);
void InitVideoDecStat(VideoDecStat* p);
void InitVideoStatEx(VideoStatEx* p);
void InitSubVideoStatEx(SubVideoStatEx* p);
void InitSessionStatPair(SessionStatPair* p);
void InitFluencyStat(VideoFluencyStat* p);
void InitClientInfo(ClientInfo* p);
void CopyClientInfo(ClientInfo* dst, const ClientInfo& src);
void InitEngineAbility(EngineAbility* p);
void CopyEngineAbility(EngineAbility* dst, const EngineAbility& src);
void DestroyEngineAbility(EngineAbility* p);
void InitAudioDeviceParam(AudioDeviceParam* p);
