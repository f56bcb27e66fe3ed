/*
 * Moves microphone PCM from the device's input callback to the capture thread, and answers the
 * node's device, volume and format queries. OpenCapture must come before audio can flow: it builds
 * the audio unit, then sizes staging and creates the ring, and CloseCapture undoes all three. In
 * between, each callback passes through staging and m_chunk into the ring, and FillBuffer takes it
 * out. Where both locks are needed, m_nodeLock is taken before m_ringLock; keep that order.
 */
#include "libSpeechEngine/AudioUnitCapture.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "libOSCpp/SysLog.h"
#include "libSpeechEngine/AudioUnitGenericImpl.h"
#include "libStreamFramework/DatBuf.h"
#include "libStreamFramework/ObserverPort.h"
#include "libStreamFramework/StrmType.h"

namespace VELM_AACLIB_SDK {

namespace {
constexpr std::int32_t kCapBufferBytes = 96000;  // one second at 48000 Hz mono 16-bit
// 48000 16-bit samples are 96000 bytes, so m_chunk can take everything staging can hold in one
// piece.
constexpr std::int32_t kChunkSamples = 48000;
// 480 mono 16-bit samples at 48000 Hz: 48000 * 2 / 100 = 960 bytes.
constexpr std::int32_t kTenMsBytes = 960;
constexpr int kSrcVoiceDispose = 6;
constexpr int kSrcLoopbackCap = 9;
constexpr const char* kMicName = "Default Microphone";

AudioUnitGeneric* Unit() { return GetAudioUnitGeneric(); }
}  // namespace

CAudioUnitCapture* CAudioUnitCapture::Create() {
  CAudioUnitCapture* node = new (std::nothrow) CAudioUnitCapture;
  if (node == nullptr) {
    VELM_LOG(2, "[ERROR][AUCap][Create] Create Object Failed, %s.\n", "out of memory");
  }
  return node;
}

CAudioUnitCapture::CAudioUnitCapture() : CAudCapBase("AudioUnitCapture") {}

CAudioUnitCapture::~CAudioUnitCapture() {
  BeforeStopParser();
  CSysAutoLock g(&m_ringLock);
  delete m_pRing;
  m_pRing = nullptr;
}

// Builds a PCM type from the unit's current capture format, so the answer can change with the
// device state. Only pin 0 exists. The caller owns the returned reference and releases it, as
// ReloadDeviceFormat does.
int CAudioUnitCapture::GetOutputAvailableType(int pin, int, CParStrmType** out) {
  if (pin != 0 || out == nullptr) return SP_ENG_E_INVALIDARG;
  AudioUnitGeneric* unit = Unit();
  CPCMStrmType* type = nullptr;
  if (unit == nullptr ||
      CPCMStrmType::CreateWithFormat(&type, unit->GetCapSampleRate(), unit->GetCapChannels(), 16,
                                     200000) != 0 ||
      type == nullptr) {
    return SP_ENG_E_OUTOFMEMORY;
  }
  *out = type;
  return 0;
}

// Kind 1 is the recording slot. Without this registration the device's input handler finds no
// delegate and drops the period.
int CAudioUnitCapture::BeforeStartParser() {
  if (AudioUnitGeneric* unit = Unit()) unit->SetCallbackDelegate(1, this);
  return 0;
}

int CAudioUnitCapture::GetDevCnt(std::int32_t* count) {
  if (count == nullptr) return SP_ENG_E_INVALIDARG;
  *count = 1;
  return 0;
}

int CAudioUnitCapture::GetDevName(std::int32_t index, char* name, std::int32_t nameLen,
                                  char* uniqueId, std::int32_t idLen) {
  if (index > 0) {
    VELM_LOG(2, "[ERROR][AUCap] Index out of range.\n");
    return -1;
  }
  CopyName(kMicName, name, nameLen);
  CopyName(kMicName, uniqueId, idLen);
  return 0;
}

int CAudioUnitCapture::SelDev(std::int32_t index) {
  if (index > 0) VELM_LOG(2, "[ERROR][AUCap][SelDev] Illegal args, Only one device under iPhone.\n");
  return 0;
}

int CAudioUnitCapture::GetSelDev(std::int32_t* index) {
  if (index == nullptr) return SP_ENG_E_INVALIDARG;
  *index = 0;
  return 0;
}

// Maps 0..65535 linearly to a gain of 0..1, and larger levels to 1. The gain is applied in
// software by ProcessCaptured, not by the device.
int CAudioUnitCapture::SetHwVolume(std::uint32_t level) {
  m_fCapGain = level > 65535 ? 1.0f : float(level) / 65535.0f;
  return 0;
}

// Adding 0.5 rounds to nearest, so a level stored as a float comes back as the same integer
// instead of one lower.
int CAudioUnitCapture::GetHwVolume(std::uint32_t* level) {
  if (level == nullptr) return SP_ENG_E_INVALIDARG;
  *level = std::min<std::uint32_t>(std::uint32_t(m_fCapGain * 65535.0f + 0.5f), 65535);
  return 0;
}

int CAudioUnitCapture::ReloadDeviceFormat() {
  CSysAutoLock g(&m_nodeLock);
  // Only the samples are zeroed. The positions and the held count stay, so bytes still queued come
  // out as silence.
  std::fill(m_staging.begin(), m_staging.end(), 0);
  CParStrmType* type = nullptr;
  if (GetOutputAvailableType(0, 0, &type) == 0) {
    SetOutputType(0, type);
    type->Release();
  }
  m_bFirstBuffer = true;
  return 0;
}

int CAudioUnitCapture::GetMicBoost(bool* on) {
  if (on == nullptr) return SP_ENG_E_INVALIDARG;
  *on = false;
  return 0;
}

std::int32_t CAudioUnitCapture::GetBufferedBytes() {
  CSysAutoLock g(&m_ringLock);
  return m_pRing != nullptr ? m_pRing->Stored() : 0;
}

void CAudioUnitCapture::ProcessCaptured(CDatBuf* buffer) { ApplyGain(buffer, m_fCapGain); }

// The unit is initialised before the buffers are touched, so a failure leaves them as they were.
int CAudioUnitCapture::OpenCapture() {
  CSysAutoLock g(&m_nodeLock);
  AudioUnitGeneric* unit = Unit();
  if (unit == nullptr || unit->InitAudioUnit() != 0) {
    VelmSetDeviceErrorBits(0x00200000);
    return -1;
  }
  // A non-empty staging buffer is also the sign that the node is open; the callback ignores input
  // while it is empty.
  m_staging.assign(kCapBufferBytes, 0);
  m_nStagingRead = m_nStagingWrite = m_nStagingHeld = 0;
  m_chunk.assign(kChunkSamples, 0);
  CSysAutoLock r(&m_ringLock);
  delete m_pRing;
  m_pRing = new CByteRingBuf(kCapBufferBytes);
  return 0;
}

void CAudioUnitCapture::CloseCapture() {
  CSysAutoLock g(&m_nodeLock);
  if (AudioUnitGeneric* unit = Unit()) unit->UninitAudioUnit();
  // Swapping with a temporary frees the memory, which clear() would not, and leaves staging empty
  // so that later callbacks return early.
  std::vector<std::uint8_t>().swap(m_staging);
  m_nStagingRead = m_nStagingWrite = m_nStagingHeld = 0;
  std::vector<std::int16_t>().swap(m_chunk);
  CSysAutoLock r(&m_ringLock);
  delete m_pRing;
  m_pRing = nullptr;
}

int CAudioUnitCapture::StartCapture() {
  AudioUnitGeneric* unit = Unit();
  const int status = unit != nullptr ? unit->StartRecording() : -1;
  if (status != 0) {
    VELM_LOG(2, "[ERROR][AUCap][StartCapture] AudioOutputUnitStart Failed: %d.\n", status);
    VelmSetDeviceErrorBits(0x00800000);
  }
  return status;
}

int CAudioUnitCapture::StopCapture() {
  AudioUnitGeneric* unit = Unit();
  const int status = unit != nullptr ? unit->StopRecording() : -1;
  if (status != 0) {
    VELM_LOG(2, "[ERROR][AUCap][StopCapture] AudioOutputUnitStop Failed. %d\n", status);
    VelmSetDeviceErrorBits(0x01000000);
  }
  return status;
}

// A null type is accepted. Otherwise rate and channel count must equal the device's; the sample
// size is not compared.
int CAudioUnitCapture::CheckOutputType(const CParStrmType* type) {
  if (type == nullptr) return 0;
  AudioUnitGeneric* unit = Unit();
  if (unit == nullptr) return -1;
  return type->Format().sampleRate == unit->GetCapSampleRate() &&
                 type->Format().channels == unit->GetCapChannels()
             ? 0
             : -1;
}

// Under the node lock: `bytes` of the staging buffer into the chunk buffer, or nothing.
bool CAudioUnitCapture::TakeFromStaging(std::int32_t bytes) {
  if (bytes <= 0 || m_nStagingHeld < bytes || bytes > std::int32_t(m_chunk.size() * 2)) {
    return false;
  }
  auto* dst = reinterpret_cast<std::uint8_t*>(m_chunk.data());
  const std::int32_t size = std::int32_t(m_staging.size());
  // The copy is split where staging wraps. With size 96000, read position 95520 and 960 bytes, 480
  // come from the end and 480 from the start, and the read position becomes 480.
  const std::int32_t first = std::min(bytes, size - m_nStagingRead);
  std::memcpy(dst, m_staging.data() + m_nStagingRead, std::size_t(first));
  std::memcpy(dst + first, m_staging.data(), std::size_t(bytes - first));
  m_nStagingRead = (m_nStagingRead + bytes) % size;
  m_nStagingHeld -= bytes;
  return true;
}

void CAudioUnitCapture::WriteRing(const void* data, std::int32_t bytes) {
  CSysAutoLock g(&m_ringLock);
  if (m_pRing == nullptr) return;
  const std::int32_t free = m_pRing->m_nCapacity - m_pRing->Stored();
  if (free < bytes) {
    // With 480 bytes free and 960 to write, 480 are missing, so the read position skips the 480
    // oldest.
    const std::int32_t missing = bytes - free;
    const std::int32_t frameBytes =
        m_pOutputType != nullptr ? std::max(1, m_pOutputType->FrameBytes()) : 1;
    VELM_LOG(2, "!!! poslook, %s rec rw:%d rr:%d rrfn:%d readBytes:%d", "WriteRecordData",
             m_pRing->m_nWrite, m_pRing->m_nRead, m_pRing->Stored() / frameBytes, bytes);
    if (m_pRing->m_nCapacity >= missing) {
      m_pRing->m_nRead = (m_pRing->m_nRead + missing) % m_pRing->m_nCapacity;
      // Read meeting write after a skip means that everything stored was dropped, so the ring has
      // to be marked empty rather than full.
      m_pRing->m_bEmpty = m_pRing->m_nRead == m_pRing->m_nWrite;
      m_llRingDropped += missing;
    }
  }
  CByteRingBuf::Write(m_pRing, data, bytes);
}

// Sends what TakeFromStaging last put into m_chunk, so it must run before the next take overwrites
// it. The observer wants a sample count, hence bytes / 2.
void CAudioUnitCapture::LoopbackHook(std::int32_t bytes) {
  CObserverPort* observer = CObserverPort::GetInstance();
  if (observer == nullptr || !observer->IsSrcOn(kSrcLoopbackCap)) return;
  AudioUnitGeneric* unit = Unit();
  if (unit == nullptr) return;
  observer->WriteLoopbackSamples(m_chunk.data(), bytes / 2, unit->GetCapSampleRate(),
                                 unit->GetCapChannels());
}

int CAudioUnitCapture::OnAudioUnitCallback(std::uint32_t*, std::int64_t, std::uint32_t,
                                           std::uint32_t frameCount, AudioUnitBufferList* list,
                                           bool) {
  // The device calls this with its own lock held, while OpenCapture and CloseCapture hold the node
  // lock and wait for the device's. Waiting here could therefore deadlock.
  if (m_nodeLock.TryLock() != 0) return 0;
  if (m_bStopping || frameCount == 0 || m_staging.empty() || list == nullptr ||
      list->buffer.data == nullptr) {
    m_nodeLock.Unlock();
    return 0;
  }
  const std::int32_t size = std::int32_t(m_staging.size());
  std::int32_t bytes = std::int32_t(list->buffer.bytes);
  const auto* src = static_cast<const std::uint8_t*>(list->buffer.data);
  if (bytes > size) {  // only the newest second fits
    src += bytes - size;
    m_llStagingDropped += bytes - size;
    bytes = size;
  }
  // A staging buffer that would overrun loses its oldest bytes, never the middle of a frame.
  const std::int32_t over = m_nStagingHeld + bytes - size;
  if (over > 0) {
    m_nStagingRead = (m_nStagingRead + over) % size;
    m_nStagingHeld -= over;
    m_llStagingDropped += over;
    VELM_LOG(2, "[AUCap] staging overrun, %d bytes dropped\n", over);
  }
  const std::int32_t first = std::min(bytes, size - m_nStagingWrite);
  std::memcpy(m_staging.data() + m_nStagingWrite, src, std::size_t(first));
  std::memcpy(m_staging.data(), src + first, std::size_t(bytes - first));
  m_nStagingWrite = (m_nStagingWrite + bytes) % size;
  m_nStagingHeld += bytes;

  CObserverPort* observer = CObserverPort::GetInstance();
  const bool chunked = observer != nullptr &&
                       (observer->IsSrcOn(kSrcVoiceDispose) || observer->IsVoiceChangeOn());
  if (chunked) {
    // A 1920-byte period gives two chunks. A remainder below 960 bytes stays in staging for the
    // next callback.
    while (TakeFromStaging(kTenMsBytes)) {
      WriteRing(m_chunk.data(), kTenMsBytes);
      LoopbackHook(kTenMsBytes);
    }
  } else if (TakeFromStaging(bytes)) {
    LoopbackHook(bytes);
    WriteRing(m_chunk.data(), bytes);
  }
  m_nodeLock.Unlock();
  SignalCapture();
  return 0;
}

// Delivers the full request or nothing: with fewer than `bytes` stored it returns 0 and leaves the
// ring alone.
std::int32_t CAudioUnitCapture::FillBuffer(std::uint8_t* dst, std::int32_t bytes, std::int32_t*,
                                           std::int32_t* remain) {
  if (remain != nullptr) *remain = 0;
  CSysAutoLock g(&m_ringLock);
  if (m_pRing == nullptr || bytes <= 0 || m_pRing->Stored() < bytes) return 0;
  CByteRingBuf::Read(m_pRing, dst, bytes);
  if (m_llDelivered == 0) {
    // Stored() is what remains after the read. For 1920-byte frames, 7680 left is cleared, but
    // exactly 1920 left is kept. m_llDelivered only grows, so this happens once in the node's
    // life.
    if (m_pRing->Stored() > bytes) {
      VELM_LOG(2, "%s rec_output_bytes: %d RemainReadFreams:%d clear all", "FillBuffer", 0,
               m_pRing->Stored() / bytes);
      m_pRing->m_nRead = m_pRing->m_nWrite = 0;
      m_pRing->m_bEmpty = true;
    }
    VELM_LOG(2, " CALL rec send first audio frame");
  }
  m_llDelivered += bytes;
  return bytes;
}

}  // namespace VELM_AACLIB_SDK
