/*
 * Declares the abstract classes, result codes and plain records through which a host drives the
 * audio engine. The host gets the instance interface first, asks it by name for the others and
 * calls them through their virtual tables; the primary interface repeats many operations of the
 * small ones with the same signatures. Events and packets flow the other way, through the notify
 * and sink objects the host hands in. Results mostly come back through pointers the caller
 * supplies, some of them untyped, so the sizes in the comments are binding. Slot order and record
 * layout are part of the contract between host and engine.
 */
#pragma once
// The audio engine's interfaces as its host sees them. The entry points (VELMEntry.h) hand out
// the instance interface; its `QueryInterface` hands out every other interface by name:
//
//   "velm_config" CVELMConfiguration        "velm_pn" CSpeechEngine (primary)
//   "velm_ecm" CVELMECMobile                 "velm_aecmaec" CVELMAECMAEC
//   "velm_SpeechBreakDetect" CVELMSpeechBreakDetect   "velm_ModuleReport" CVELMModuleReport
//   "velm_rsfec" CVELMRsFEC                  "velm_ios_audio_route" CVELMiOSAudioRoute
//   "velm_codec_config" CVELMCodecConfig     "velm_JitterInfo" CVELMJitterCtrl
//   "velm_AecInfo" CVELMAecCtrl              "velm_DSPctrl" CVELMDSPCtrl
//   "velm_fecconfig" CVELMFecConfig          "velm_enable_speaker_by_id" CVELMEnableSpeakerByUid
//   "velm_loopback" CVELMLoopback            "velm_methods" CVELMMethods
//   "velm_engine_stat_interface_id" CVELMEngieStatInterface (engine state, outlives the engine)
//   "velm_do", "velm_fileAccompany", "velm_EFFECT": the data observer's interfaces (null when
//   no observer exists)
//
// Every operation returns a 32-bit result (0 success; the codes below), "bool" operations a truth
// value. The operations keep their declaration order: a slot named `ReservedNN` sits at position
// NN of the primary table and keeps its result. Interface pointers stay valid until the last
// `VELM_WinDLL_DestroyInstance`.
//
// Thread safety: lifecycle operations are serialised by the engine; the rest run on the caller's
// thread and rely on the engine's own locks. Interfaces are asked for from one thread at a time.

#include <cstdint>

#include "libSpeechEngine/include/CNetworkSink.h"
#include "libSpeechEngine/include/CSpeechNotify.h"
#include "libSpeechEngine/include/VELMEngieStatInterface.h"

namespace VELM_AACLIB_SDK {

// Result codes of the engine (texts: `GetResultText`).
inline constexpr int kVelmErrorPN = static_cast<int>(0x80020000u);
// The error codes have the top bit set and are negative as int, while this warning is positive
// (131072). A test for below zero finds the errors and lets the warning pass; a test against 0
// treats both as failures.
inline constexpr int kVelmWarningPN = 0x00020000;
// The six device codes run on from 0x80010000: capture takes offsets 0 to 2 and render 3 to 5,
// each in the order create, init, start. The literals exceed the largest int, so the cast gives
// them the type the operations return and lets a result be compared directly.
inline constexpr int kVelmErrCreateCapture = static_cast<int>(0x80010000u);
inline constexpr int kVelmErrInitCapture = static_cast<int>(0x80010001u);
inline constexpr int kVelmErrStartCapture = static_cast<int>(0x80010002u);
inline constexpr int kVelmErrCreateRender = static_cast<int>(0x80010003u);
inline constexpr int kVelmErrInitRender = static_cast<int>(0x80010004u);
inline constexpr int kVelmErrStartRender = static_cast<int>(0x80010005u);

// The text of a result code ("Unknown Error" for a code no table holds).
const char* GetResultText(int code);

// Counts bytes, not characters, and UTF-8 may need up to four bytes for one character. The value
// fixes the layout of SpEngDevInfo, so host and engine must be built with the same one.
inline constexpr int SP_ENG_DEV_INFO_MAX_SIZE = 512;

// Two inline arrays make a record of 1024 bytes with the id at byte 512. It holds no pointers, so
// it can be copied as a block and owns nothing that needs freeing.
struct SpEngDevInfo {
  char strDevNameUTF8[SP_ENG_DEV_INFO_MAX_SIZE];
  char strDevIdUTF8[SP_ENG_DEV_INFO_MAX_SIZE];
};

// Property record of `SetProperty` (532 bytes and more; "SetupOutputDump" carries three texts).
struct VelmPropertyRecord {
  // With this field at byte 0, nodeId lies at 264, name at 268, reserved at 528 and value at 532,
  // without padding. The declared part is therefore 536 bytes. Both texts are inline, so neither
  // can exceed its 260 bytes.
  std::int32_t size;
  char nodeName[260];
  std::int32_t nodeId;  // -1: every node of that name
  char name[260];
  std::int32_t reserved;
  std::int32_t value;
};

// Output routes of `SetAudioRoute` (unsupported on this platform).
using VelmiOSAudioRoute = int;

// Reached through GetSpeakerControl of the primary interface. There is no virtual destructor, so
// the host must not delete the object through this type.
class CSpeakerControl {
 public:
  // The count comes back through the pointer and the return value carries the result code, so "no
  // devices" and "failed" stay distinct. The other getters of this class work the same way.
  virtual int GetOutDevCnt(int* count) = 0;
  virtual int GetOutDevName(int index, SpEngDevInfo* info) = 0;
  virtual int SelOutDev(int index) = 0;
  virtual int GetSelOutDev(int* index) = 0;
  virtual int GetOutDevVol(std::uint32_t* volume) = 0;
  virtual int SetOutDevVol(std::uint32_t volume) = 0;
  // The level can only be read; unlike the volume it has no setter here.
  virtual int GetOutDevLvl(int* level) = 0;
  virtual int GetRndMuteState(bool* mute) = 0;
  virtual int SetRndMute(bool mute) = 0;
  virtual int GetCurrentRndDeviceInfo(SpEngDevInfo* info) = 0;
};

// Matches the speaker control for the first six slots and then inserts the two boost operations.
// From the seventh slot on the tables differ, so a pointer to one must never be used as the other.
// It has no virtual destructor either.
class CMicControl {
 public:
  virtual int GetCapDevCnt(int* count) = 0;
  virtual int GetCapDevName(int index, SpEngDevInfo* info) = 0;
  virtual int SelCapDev(int index) = 0;
  virtual int GetSelCapDev(int* index) = 0;
  virtual int GetCapDevVol(std::uint32_t* volume) = 0;
  virtual int SetCapDevVol(std::uint32_t volume) = 0;
  virtual int GetCapMicBoost(bool* on) = 0;
  virtual int SetCapMicBoost(bool on) = 0;
  virtual int GetCapDevLvl(int* level) = 0;
  virtual int GetCapMuteState(bool* mute) = 0;
  virtual int SetCapMute(bool mute) = 0;
  virtual int GetCurrentCapDeviceInfo(SpEngDevInfo* info) = 0;
};

// The out pointer carries no type, so the caller must cast it to the class that belongs to the
// name. With a wrong class a call lands in another operation's slot, and the compiler cannot
// notice. Check for null before use, since an observer name can yield null.
class CVELMInstance {
 public:
  // 0x80000001 for a null name or out pointer, 0x80000006 (out null) for an unknown name.
  virtual int QueryInterface(const char* name, void** out) = 0;
};

// Takes the same three values as CSpeechNotify::Notify, in the form the primary interface has at
// slot 129.
class CEngineEventSink {
 public:
  virtual int OnEngineEvent(int event, int a, int b) = 0;
};

// Of these six operations only Realise is also in the primary table, at slot 127. The others are
// called through this interface.
class CVELMConfiguration {
 public:
  virtual int BeginConfiguration() = 0;
  virtual int ValidateConfiguration() = 0;
  // Features are chosen by text, so the compiler does not catch a misspelt one; look at the result
  // code.
  virtual int IncludeFeature(const char* feature) = 0;
  virtual int ExcludeFeature(const char* feature) = 0;
  virtual int ResetConfiguration() = 0;
  virtual int Realise() = 0;
};

// Its only operation has its counterpart at slot 130 of the primary table.
class CVELMECMobile {
 public:
  virtual int Reserved130() = 0;
};

// The same three operations sit at slots 102 to 104 of the primary table.
class CVELMRsFEC {
 public:
  // Gives a number by which the caller can size the list. A list record takes 9 * 4 = 36 bytes, so
  // five users need 180 bytes. With 3 broken groups out of 12, the percent value is 25.
  virtual int GetRsFecStatCount(int* count) = 0;
  // Nine 32-bit values per user; `percent` gets broken groups x 100 / groups.
  virtual int GetRsFecStatList(void* records, int* count, std::uint32_t* percent) = 0;
  // A 64-bit user id travels as two halves: 0x100000002 becomes uidLo 2 and uidHi 1. The other
  // operations with a uidLo and uidHi pair split it in the same way.
  virtual int GetRsFecStatByUid(std::uint32_t uidLo, std::uint32_t uidHi, void* record,
                                int* count) = 0;
};

// SetAudioRoute comes first here, but in the primary table it follows Reserved81. The two tables
// are therefore not interchangeable, even for these two operations.
class CVELMiOSAudioRoute {
 public:
  virtual int SetAudioRoute(VelmiOSAudioRoute route) = 0;
  virtual int Reserved81() = 0;
  // Declared after the operations, so it does not shift their slots.
  virtual ~CVELMiOSAudioRoute() = default;
};

// The same operation is slot 131 of the primary table.
class CVELMAECMAEC {
 public:
  virtual int CloseSystem3A() = 0;
};

// Both outputs are untyped, and the first call has no size argument, so the caller must guarantee
// its 12 bytes. For a list of four records, provide 128 bytes and set the count to 4 before the
// call. Offer room for at least one record, because the count written back is at least 1.
class CVELMSpeechBreakDetect {
 public:
  // A 12-byte record.
  virtual int GetSpeechBreakInfo(void* out) = 0;
  // 32-byte records; `count` in: room, out: written (at least 1).
  virtual int GetSpeechBreakList(void* out, int* count) = 0;
};

// Slots 108 and 109 of the primary table offer the same two calls, each with its extra flag.
class CVELMCodecConfig {
 public:
  virtual int SetInternalSampleRate(int rate, bool flag) = 0;
  virtual int SetComplexity(int complexity, bool flag) = 0;
  virtual ~CVELMCodecConfig() = default;
};

// Hands back an address instead of filling a buffer. The caller passes the address of a pointer
// variable and must not write to the words, which are const.
class CVELMModuleReport {
 public:
  // `*out` := the three report words.
  virtual int GetModuleReport(const std::uint32_t** out) = 0;
};

// The primary table has these four at slots 115 to 118, in the same order.
class CVELMJitterCtrl {
 public:
  // A list record takes 36 bytes here too, so a buffer for this many users needs count * 36 bytes.
  virtual int GetJitterStatCount(int* count) = 0;
  // Nine 32-bit values per user.
  virtual int GetJitterStatList(void* records, int* count) = 0;
  virtual int SetJitterMinDelay(int ms) = 0;
  // All three arguments are plain ints, so a swapped floor and ceiling compiles unnoticed. Keep
  // the order floor, ceiling, percent.
  virtual int SetJitterParams(int floor, int ceiling, int percent) = 0;
};

// Slot 128 of the primary table is the same switch.
class CVELMFecConfig {
 public:
  virtual int EnableFecMerge(bool enable) = 0;
};

class CVELMDSPCtrl {
 public:
  // The record is untyped: its meaning depends on the name, and size is all the callee learns
  // about the memory behind it. Pass the real size of the record, not of the pointer.
  virtual int SetTrackWeight(const char* name, const void* record, int size) = 0;
  // The version comes before the name. Both are plain texts, so the compiler accepts them swapped.
  virtual int SetDspParam(const char* version, const char* name, int level, float value) = 0;
  // The caller owns the record and states its size. GetPESVInfo below takes no sizes at all, so
  // its three buffers must meet the stated minimums; 14 floats are 56 bytes.
  virtual int GetDspInfo(const char* name, void* record, int size) = 0;
  // header >= 7 bytes, version >= 8 bytes, record 14 floats.
  virtual int GetPESVInfo(char* header, char* version, float* record) = 0;
};

class CVELMEnableSpeakerByUid {
 public:
  virtual int EnableSpeakerByUid(bool enable, std::uint32_t uidLo, std::uint32_t uidHi) = 0;
  // The two arrays run in parallel: entry i of both forms one user id, uidHi[i] * 2^32 + uidLo[i].
  // Both must hold count entries.
  virtual int WhiteListClearAudioRecvState(const std::uint32_t* uidLo,
                                           const std::uint32_t* uidHi, int count) = 0;
};

// The first two operations stand in the opposite order to slots 121 and 122 of the primary table,
// so the tables must not be mixed.
class CVELMLoopback {
 public:
  // Returns a truth value, so 0 means false here and not the success code.
  virtual bool EnableLoopback(bool enable) = 0;
  virtual bool IsLoopbackEnabled() = 0;
  virtual int GetLoopbackCapacity() = 0;
  virtual int GetLoopbackUsedSize() = 0;
  virtual int GetLoopbackIOBufferTime() = 0;
};

// A method is chosen by name or by number, with or without a parameter block. The short forms are
// separate slots, so passing a null block with size 0 still calls the long form.
class CVELMMethods {
 public:
  virtual int call_method_name(const char* name, void* param, int size) = 0;
  virtual int call_method_name(const char* name) = 0;
  virtual int call_method_id(int id, void* param, int size) = 0;
  virtual int call_method_id(int id) = 0;
};

// The echo canceller's information record `CVELMAecCtrl::GetAecInfo` fills (56 bytes).
struct AecInfoRecord {
  std::int32_t SW = 0;
  std::int32_t Diff = 0;
  std::int32_t leakMS = 0;
  // The three values before it fill 12 bytes, and 8-byte alignment moves this one to byte 16,
  // leaving a gap of 4. A 32-bit field added in front would fill the gap without changing the
  // total, so the size check below would not notice it.
  std::int64_t DelayDS = 0;
  // Do not read this as a truth value: 2 means off but counts as true. The initial 0 is neither of
  // the two states. The same holds for NSstate.
  std::int32_t ECState = 0;  // 1 on, 2 off
  std::int32_t NSstate = 0;  // 1 on, 2 off
  std::int32_t SpeechE = 0;
  std::int32_t EchoE = 0;
  std::int32_t SEDiff = 0;
  std::int32_t ECDS = 0;
  std::int32_t SNR = 0;
  std::int32_t NoiseE = 0;
};
// 12 bytes, 4 of padding, 8 for DelayDS and eight more 32-bit values make 56. GetAecInfo takes an
// untyped pointer, so only this check stops the build when the size drifts, for example on a
// target that aligns 64-bit integers to 4 bytes.
static_assert(sizeof(AecInfoRecord) == 56);

class CVELMAecCtrl {
 public:
  // The caller passes the address of an AecInfoRecord; there is no size argument, so a smaller
  // buffer would be overrun.
  virtual int GetAecInfo(void* record) = 0;
  virtual int Reserved120() = 0;
};

// The primary interface ("velm_pn"), 137 slots (77 and 78 are the destructor).
class CSpeechEngine {
 public:
  // Callers reach an operation by its position, so the numbers at the right must stay true. Put a
  // new operation after slot 136; inserting, removing or reordering one in the middle makes hosts
  // built earlier call the wrong operation.
  virtual int InitEngine() = 0;                                                     // 0
  virtual int UninitEngine() = 0;                                                   // 1
  // Passed as a raw pointer and called from engine threads as well as the caller's. The object
  // must therefore live as long as events can arrive, and its Notify must cope with calls from
  // several threads.
  virtual int SetSpeechNotify(CSpeechNotify* notify) = 0;                           // 2
  // Also a raw pointer, used on the send thread, so the sink has to outlive the last packet sent
  // through it.
  virtual int SetNetworkSink(CNetworkSink* sink) = 0;                               // 3
  virtual int SetUserID(std::uint32_t uidLo, std::uint32_t uidHi) = 0;              // 4
  virtual int SetPacketSpan(int span) = 0;                                          // 5
  virtual int StartEngine() = 0;                                                    // 6
  virtual int StopEngine() = 0;                                                     // 7
  virtual int SetPreferredAudioFormat(int sampleRate, int channels) = 0;            // 8
  // Slots 9, 10 and 12 take a flag beside the value, while the getters at 110, 112 and 113 return
  // the value alone. A caller that needs the flag later has to remember it.
  virtual int SetCodec(int codec, bool ignoreCodec) = 0;                            // 9
  virtual int SetBitRate(int bitRate, bool useDefault) = 0;                         // 10
  virtual int SetFramesPerPacket(int frames, bool defaultMode) = 0;                 // 11
  virtual int SetPacketLossPercentage(int loss, bool noLoss) = 0;                   // 12
  virtual int Reserved13(int value) = 0;                                            // 13
  virtual int Reserved14(int value) = 0;                                            // 14
  // GetRsFecParam at slot 114 returns n and m in this same order, but not the flag.
  virtual int SetRsFecParam(int n, int m, bool flag) = 0;                           // 15
  // The two controls are separate objects with their own tables. They are not among the names
  // listed for QueryInterface, so slots 16 and 17 are the way to them.
  virtual int GetSpeakerControl(CSpeakerControl** out) = 0;                         // 16
  virtual int GetMicControl(CMicControl** out) = 0;                                 // 17
  virtual int EnableMic(bool enable) = 0;                                           // 18
  virtual bool IsMicEnabled() = 0;                                                  // 19
  virtual int EnableSpeaker(bool enable) = 0;                                       // 20
  virtual bool IsSpeakerEnabled() = 0;                                              // 21
  virtual bool IsCaptureStarted() = 0;                                              // 22
  virtual bool IsRenderStarted() = 0;                                               // 23
  virtual int GetCaptureState() = 0;                                                // 24
  virtual int GetRenderState() = 0;                                                 // 25
  virtual int Reserved26() = 0;                                                     // 26
  virtual int Reserved27() = 0;                                                     // 27
  // This form names the sender by both id halves and has a pointer for a play delay. The overload
  // at slot 30 takes only the bytes and their length, so it can convey neither.
  virtual int ReceiveNetPacket(const std::uint8_t* buf, int length, std::uint32_t uidLo,
                               std::uint32_t uidHi, std::int32_t* playDelay,
                               std::uint32_t capTimeStamp) = 0;                     // 28
  virtual int ReceiveEOS(std::uint32_t uidLo, std::uint32_t uidHi) = 0;             // 29
  virtual int ReceiveNetPacket(const std::uint8_t* buf, int length) = 0;            // 30
  // Takes 32 bits of the id only, so it cannot express a user whose high half is not 0; slot 29
  // can.
  virtual int ReceiveEOS(std::uint32_t uid) = 0;                                    // 31
  virtual int Reserved32(int value) = 0;                                            // 32
  virtual int Reserved33(int value) = 0;                                            // 33
  virtual int EnableVAD(bool enable) = 0;                                           // 34
  virtual bool IsVADEnabled() = 0;                                                  // 35
  virtual int Reserved36() = 0;                                                     // 36
  virtual int Reserved37() = 0;                                                     // 37
  virtual int SetAecKind(int kind) = 0;                                             // 38
  virtual int Reserved39(int value) = 0;                                            // 39
  virtual int EnableNS(bool enable) = 0;                                            // 40
  virtual bool IsNSEnabled() = 0;                                                   // 41
  virtual int EnableAGC(bool enable) = 0;                                           // 42
  virtual bool IsAGCEnabled() = 0;                                                  // 43
  virtual int Reserved44() = 0;                                                     // 44
  virtual int Reserved45() = 0;                                                     // 45
  virtual int Reserved46() = 0;                                                     // 46
  virtual int Reserved47() = 0;                                                     // 47
  virtual int Reserved48() = 0;                                                     // 48
  virtual int Reserved49() = 0;                                                     // 49
  virtual int Reserved50() = 0;                                                     // 50
  virtual int Reserved51() = 0;                                                     // 51
  virtual int Reserved52() = 0;                                                     // 52
  // The length is passed by value, so this call cannot report another size back; slot 54 is the
  // one that returns a length. Slots 55 and 56 form a pair of the same shape.
  virtual int GetParamBlock(std::uint8_t* dst, int length) = 0;                     // 53
  virtual int GetParamBlockLen(int* length) = 0;                                    // 54
  virtual int GetParamByte(std::uint8_t* dst, int length) = 0;                      // 55
  virtual int GetParamByteLen(int* length) = 0;                                     // 56
  // The list records here are 8 * 4 = 32 bytes, not the 36 of the jitter and RS-FEC lists, so the
  // buffer sizes must not be shared. Five users need 160 bytes.
  virtual int GetRecvUserCount(int* count) = 0;                                     // 57
  // Eight 32-bit values per user.
  virtual int GetRecvUserList(void* records, int* count) = 0;                       // 58
  // Takes an int where most switches take a bool, so values other than 0 and 1 reach the engine as
  // they are. The query at slot 60 gives back only a truth value.
  virtual int EnableRecvStat(int enable) = 0;                                       // 59
  virtual bool IsRecvStatEnabled() = 0;                                             // 60
  virtual int Reserved61(int value) = 0;                                            // 61
  // The record's first 24 bytes and its entries (at most 20).
  virtual int GetExtraStat(void* record) = 0;                                       // 62
  virtual int Reserved63() = 0;                                                     // 63
  virtual int Reserved64() = 0;                                                     // 64
  virtual int Reserved65() = 0;                                                     // 65
  virtual int Reserved66() = 0;                                                     // 66
  virtual int Reserved67() = 0;                                                     // 67
  virtual int Reserved68() = 0;                                                     // 68
  // The record itself says which node and which property are meant, and a nodeId of -1 addresses
  // all nodes of that name at once. The pointer is const, so nothing comes back through it under
  // normal use.
  virtual int SetProperty(const VelmPropertyRecord* property) = 0;                  // 69
  virtual int Reserved70(void* argument) = 0;                                       // 70
  virtual int Reserved71(void* argument) = 0;                                       // 71
  virtual int EnableInputDump(int enable) = 0;                                      // 72
  virtual int EnableOutputDump(int enable) = 0;                                     // 73
  virtual int EnableDataDump(int enable) = 0;                                       // 74
  virtual int SetDumpDirectory(const char* directory) = 0;                          // 75
  virtual int SetupOutputDump(const char* a, const char* b, const char* c) = 0;     // 76
  // Takes two slots because the Itanium C++ ABI emits a complete-object and a deleting destructor.
  // That is why the next operation is number 79; moving this line would shift the slots around it.
  virtual ~CSpeechEngine() = default;                                               // 77, 78
  virtual int EnableSpeakerByUid(bool enable, std::uint32_t uidLo,
                                 std::uint32_t uidHi) = 0;                          // 79
  virtual int WhiteListClearAudioRecvState(const std::uint32_t* uidLo,
                                           const std::uint32_t* uidHi,
                                           int count) = 0;                          // 80
  virtual int Reserved81() = 0;                                                     // 81
  virtual int SetAudioRoute(VelmiOSAudioRoute route) = 0;                           // 82
  virtual int SetVADKind(int kind) = 0;                                             // 83
  virtual int SetAGCFactor(int value) = 0;                                          // 84
  virtual int SetPreAGCDy(int value) = 0;                                           // 85
  virtual int EnableHLS(bool enable) = 0;                                           // 86
  virtual bool IsHLSEnabled() = 0;                                                  // 87
  // The only operation here that returns a float, so the result codes do not apply. Many calling
  // conventions return floats in a different register from ints, so a caller must not declare it
  // as int.
  virtual float SetPlayVolume(int percent) = 0;                                     // 88
  virtual int Reserved89() = 0;                                                     // 89
  virtual int Reserved90() = 0;                                                     // 90
  virtual int Reserved91() = 0;                                                     // 91
  virtual int Reserved92() = 0;                                                     // 92
  virtual int Reserved93() = 0;                                                     // 93
  virtual bool IsEngineStarted() = 0;                                               // 94
  virtual int SetCapProcFlag(int flag) = 0;                                         // 95
  virtual int EnableAgcW(bool enable) = 0;                                          // 96
  virtual int Reserved97() = 0;                                                     // 97
  virtual int SetTrackWeight(const char* name, const void* record, int size) = 0;   // 98
  virtual int SetDspParam(const char* version, const char* name, int level,
                          float value) = 0;                                         // 99
  virtual int GetDspInfo(const char* name, void* record, int size) = 0;             // 100
  virtual int GetPESVInfo(char* header, char* version, float* record) = 0;          // 101
  virtual int GetRsFecStatCount(int* count) = 0;                                    // 102
  virtual int GetRsFecStatList(void* records, int* count, std::uint32_t* percent) = 0;  // 103
  virtual int GetRsFecStatByUid(std::uint32_t uidLo, std::uint32_t uidHi, void* record,
                                int* count) = 0;                                    // 104
  virtual int GetSpeechBreakInfo(void* out) = 0;                                    // 105
  virtual int GetSpeechBreakList(void* out, int* count) = 0;                        // 106
  virtual int GetModuleReport(const std::uint32_t** out) = 0;                       // 107
  virtual int SetInternalSampleRate(int rate, bool flag) = 0;                       // 108
  virtual int SetComplexity(int complexity, bool flag) = 0;                         // 109
  virtual int GetCodec(int* codec) = 0;                                             // 110
  virtual int GetAudioFormat(int* sampleRate, int* channels) = 0;                   // 111
  virtual int GetBitRate(int* bitRate) = 0;                                         // 112
  virtual int GetPacketLossPercentage(int* loss) = 0;                               // 113
  virtual int GetRsFecParam(int* n, int* m) = 0;                                    // 114
  virtual int GetJitterStatCount(int* count) = 0;                                   // 115
  virtual int GetJitterStatList(void* records, int* count) = 0;                     // 116
  virtual int SetJitterMinDelay(int ms) = 0;                                        // 117
  virtual int SetJitterParams(int floor, int ceiling, int percent) = 0;             // 118
  virtual int GetAecInfo(void* record) = 0;                                         // 119
  virtual int Reserved120() = 0;                                                    // 120
  virtual bool IsLoopbackEnabled() = 0;                                             // 121
  virtual bool EnableLoopback(bool enable) = 0;                                     // 122
  virtual int GetLoopbackCapacity() = 0;                                            // 123
  virtual int GetLoopbackUsedSize() = 0;                                            // 124
  virtual int GetLoopbackIOBufferTime() = 0;                                        // 125
  // Has the signature of CVELMInstance::QueryInterface, so the same rules for names and casts
  // apply to a host that holds only the primary interface.
  virtual int QueryInterface(const char* name, void** out) = 0;                     // 126
  virtual int Realise() = 0;                                                        // 127
  virtual int EnableFecMerge(bool enable) = 0;                                      // 128
  virtual int OnEngineEvent(int event, int a, int b) = 0;                           // 129
  virtual int Reserved130() = 0;                                                    // 130
  virtual int CloseSystem3A() = 0;                                                  // 131
  // The question is negative: true means that there is no echo canceller.
  virtual bool IsAecAbsent() = 0;                                                   // 132
  // The four overloads take slots 133 to 136 in the order of CVELMMethods, each long form before
  // its short one.
  virtual int call_method_name(const char* name, void* param, int size) = 0;        // 133
  virtual int call_method_name(const char* name) = 0;                               // 134
  virtual int call_method_id(int id, void* param, int size) = 0;                    // 135
  virtual int call_method_id(int id) = 0;                                           // 136
};

}  // namespace VELM_AACLIB_SDK
