#include "libVELM/VELMAudioPlayers.h"

#include "libOSCpp/SysLog.h"
#include "libVELM/VELMDataObserver.h"

namespace VELM_AACLIB_SDK {

CVELMAudioPlayers::CVELMAudioPlayers(CVELMDataObserver* observer)
    : m_observer(observer), m_main(std::make_unique<CAudioFileAccompany>(0, observer)) {
  for (int k = 0; k < kEffectSlots; ++k) {
    m_slots[k].player = std::make_unique<CAudioFileAccompany>(k + 1, observer);
  }
}

CVELMAudioPlayers::~CVELMAudioPlayers() { StopAll(); }

void CVELMAudioPlayers::StopAll() {
  StopAllSlots();
  m_main->StopAccompany(0);
}

void CVELMAudioPlayers::StopAllSlots() {
  for (EffectSlot& slot : m_slots) {
    std::lock_guard<std::mutex> op(slot.op);
    slot.player->StopAccompany(0);
    std::lock_guard<std::mutex> guard(m_effectsLock);
    slot.soundId = -1;
    slot.inUse = false;
  }
}

// ---- main accompaniment ----

int CVELMAudioPlayers::StartAccompany(const char* path, bool loopback, int loopCount,
                                      int duckerOutTimeMs) {
  return m_main->StartAccompany(path, loopback, loopCount, duckerOutTimeMs, 1.0);
}

int CVELMAudioPlayers::StopAccompany(int duckerOutTimeMs) {
  return m_main->StopAccompany(duckerOutTimeMs);
}

int CVELMAudioPlayers::EnableSrc(int which, int enable) { return m_main->EnableSrc(which, enable); }
int CVELMAudioPlayers::PauseAccompany() { return m_main->PauseAccompany(); }
int CVELMAudioPlayers::ResumeAccompany() { return m_main->ResumeAccompany(); }

int CVELMAudioPlayers::SetAccompanyVolumeDB(int level) {
  VELM_LOG(2, "SetAccompanyVolumeDB %d\n", level);
  m_observer->SetAudioDataVolumeLevel(3, CAudioFileAccompany::GetAudioDataCbForSrcMixToPlay(0),
                                      level);
  m_observer->SetAudioDataVolumeLevel(1, CAudioFileAccompany::GetAudioDataCbForSrcMixToSend(0),
                                      level);
  return 0;
}

int CVELMAudioPlayers::GetAccompanyVolumeDB(int* level) {
  return m_observer->GetAudioDataVolumeLevel(
      3, CAudioFileAccompany::GetAudioDataCbForSrcMixToPlay(0), level);
}

int CVELMAudioPlayers::GetFileTotalTimeMs() { return m_main->GetFileTotalTimeMs(); }
int CVELMAudioPlayers::GetCurPlayedTimeMs() { return m_main->GetCurPlayedTimeMs(); }
bool CVELMAudioPlayers::IsPlayEnd() { return m_main->IsPlayEnd(); }
int CVELMAudioPlayers::SeekTo(int timeMs) { return m_main->SeekTo(timeMs); }

// ---- effects ----

int CVELMAudioPlayers::FindSlot(int soundId) {
  for (int k = 0; k < kEffectSlots; ++k) {
    if (m_slots[k].inUse && m_slots[k].soundId == soundId) return k;
  }
  return -1;
}

bool CVELMAudioPlayers::LockSlot(int slot, int soundId, std::unique_lock<std::mutex>* op) {
  *op = std::unique_lock<std::mutex>(m_slots[slot].op);
  std::lock_guard<std::mutex> guard(m_effectsLock);
  // Freed (and perhaps taken by another id) before this operation got the slot: look again.
  return m_slots[slot].inUse && m_slots[slot].soundId == soundId;
}

template <class F>
int CVELMAudioPlayers::WithSlot(int soundId, F f) {
  for (;;) {
    int k = -1;
    {
      std::lock_guard<std::mutex> guard(m_effectsLock);
      k = FindSlot(soundId);
    }
    if (k < 0) return -1;
    std::unique_lock<std::mutex> op;
    if (!LockSlot(k, soundId, &op)) continue;
    f(k, *m_slots[k].player);
    return 0;
  }
}

void CVELMAudioPlayers::FreeSlot(int slot, int soundId) {
  std::lock_guard<std::mutex> guard(m_effectsLock);
  if (m_slots[slot].soundId != soundId) return;
  m_slots[slot].soundId = -1;
  m_slots[slot].inUse = false;
}

double CVELMAudioPlayers::getEffectsVolume() {
  return EffectsOn() ? m_slots[0].player->GlobalVolume() : 0.0;
}

void CVELMAudioPlayers::setEffectsVolume(double volume) {
  if (!EffectsOn()) return;
  for (EffectSlot& slot : m_slots) slot.player->SetGlobalVolume(volume);
}

int CVELMAudioPlayers::playEffect(int soundId, const char* filePath, bool loop, double pitch,
                                  double pan, double gain) {
  VELM_LOG(2, "%s soundId: %d filePath = %s loop = %s pitch = %lf,pan = %lf gain = %lf",
           "playEffect", soundId, filePath != nullptr ? filePath : "(null)",
           loop ? "true" : "false", pitch, pan, gain);
  if (!EffectsOn()) return 0;
  if (gain > 30.0) {
    VELM_LOG(1, "%s, gain is too large, change %lf to 30.0", "playEffect", gain);
    gain = 30.0;
  }
  for (;;) {
    int k = -1;
    {
      std::lock_guard<std::mutex> guard(m_effectsLock);
      k = FindSlot(soundId);
      if (k < 0) {
        VELM_LOG(2, "%s, new soundId %d, find free accompany", "playEffect", soundId);
        for (int i = 0; i < kEffectSlots && k < 0; ++i) {
          if (!m_slots[i].inUse) k = i;
        }
        if (k < 0) {
          VELM_LOG(0, "%s, new soundId %d, but not find free accompany,FILE ACCOMPANY > 10",
                   "playEffect", soundId);
          return -1;
        }
        m_slots[k].inUse = true;
        m_slots[k].soundId = soundId;
      }
    }
    std::unique_lock<std::mutex> op;
    if (!LockSlot(k, soundId, &op)) continue;
    // Effects play into the local playout only; pitch and pan are only logged.
    const int rc = m_slots[k].player->StartAccompany(filePath, false, loop ? -1 : 1, 0, gain);
    if (rc != 0) FreeSlot(k, soundId);
    return rc;
  }
}

int CVELMAudioPlayers::pauseEffect(int soundId) {
  VELM_LOG(2, "%s soundId: %d", "pauseEffect", soundId);
  if (!EffectsOn()) return 0;
  return WithSlot(soundId, [](int, CAudioFileAccompany& p) { p.PauseAccompany(); });
}

void CVELMAudioPlayers::pauseAllEffects() {
  VELM_LOG(2, "%s", "pauseAllEffects");
  if (!EffectsOn()) return;
  for (EffectSlot& slot : m_slots) slot.player->PauseAccompany();
}

int CVELMAudioPlayers::resumeEffect(int soundId) {
  VELM_LOG(2, "%s soundId: %d", "resumeEffect", soundId);
  if (!EffectsOn()) return 0;
  return WithSlot(soundId, [](int, CAudioFileAccompany& p) { p.ResumeAccompany(); });
}

void CVELMAudioPlayers::resumeAllEffects() {
  VELM_LOG(2, "%s", "resumeAllEffects");
  if (!EffectsOn()) return;
  for (EffectSlot& slot : m_slots) slot.player->ResumeAccompany();
}

int CVELMAudioPlayers::stopEffect(int soundId) {
  VELM_LOG(2, "%s soundId: %d", "stopEffect", soundId);
  if (!EffectsOn()) return 0;
  return WithSlot(soundId, [&](int k, CAudioFileAccompany& p) {
    p.StopAccompany(0);
    FreeSlot(k, soundId);
  });
}

void CVELMAudioPlayers::stopAllEffects() {
  VELM_LOG(2, "%s", "stopAllEffects");
  if (!EffectsOn()) return;
  StopAllSlots();
}

int CVELMAudioPlayers::preloadEffect(int soundId, const char* filePath) {
  VELM_LOG(2, "%s soundId = %d filePath = %s\n", "preloadEffect", soundId,
           filePath != nullptr ? filePath : "(null)");
  return 0;
}

int CVELMAudioPlayers::unloadEffect(int soundId) {
  VELM_LOG(2, "%s soundId = %d \n", "unloadEffect", soundId);
  return 0;
}

int CVELMAudioPlayers::setVolumeOfEffect(int soundId, double volume) {
  VELM_LOG(2, "%s soundId: %d, volume: %lf", "setVolumeOfEffect", soundId, volume);
  if (!EffectsOn()) return 0;
  return WithSlot(soundId, [&](int, CAudioFileAccompany& p) { p.SetSoundIdVolume(volume); });
}

int CVELMAudioPlayers::SetEffectInterfaceType(int type) {
  if (type != 0 && type != 1) {
    VELM_LOG(0, "set EffectInterface failed, wrong type: %d", type);
    return -1;
  }
  m_effectType.store(type);
  return 0;
}

void CVELMAudioPlayers::CheckPlayEnds() {
  if (EffectsOn()) {
    for (int k = 0; k < kEffectSlots; ++k) {
      EffectSlot& slot = m_slots[k];
      // A slot busy with a caller's operation is looked at on a later turn.
      std::unique_lock<std::mutex> op(slot.op, std::try_to_lock);
      if (!op.owns_lock()) continue;
      int soundId = -1;
      {
        std::lock_guard<std::mutex> guard(m_effectsLock);
        if (!slot.inUse) continue;
        soundId = slot.soundId;
      }
      if (slot.player->StopIfPlayEndTimedOut(k)) FreeSlot(k, soundId);
    }
  }
  m_main->StopIfPlayEndTimedOut(-1);
}

}  // namespace VELM_AACLIB_SDK
