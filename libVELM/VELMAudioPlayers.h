#pragma once
// The data observer's eleven file players behind its two player interfaces: player 0 is the
// main accompaniment ("velm_fileAccompany"), players 1..10 sit in ten effect slots addressed by
// the caller's sound id ("velm_EFFECT"). The effect interface is off until
// SetEffectInterfaceType(1): while off, every effect operation but the type, preload and unload
// logs its line and answers 0 without acting.
//
// Slots: playEffect takes the slot already playing the id (restarting its file) or the first
// free one; the eleventh distinct id gets -1 with "FILE ACCOMPANY > 10". A slot is freed by
// stopEffect, stopAllEffects, a failed start, or the pump 220 ms after its player's play end
// (CheckPlayEnds). Pausing keeps the slot.
//
// Locks: `m_effectsLock` guards the slot fields only and is never held while a player runs
// (a player calls the observer). Each slot's `op` lock serialises the operations on that slot,
// so a slot freed and taken again meanwhile is never stopped by the older operation. Order:
// a slot's op lock, then the player's locks, then the observer's source locks.
//
// Threads: the media engine's threads; CheckPlayEnds on the observer's pump thread.

#include <array>
#include <atomic>
#include <memory>
#include <mutex>

#include "libVELM/AudioFileAccompany.h"
#include "libVELM/VELMPlayerInterfaces.h"

namespace VELM_AACLIB_SDK {

class CVELMDataObserver;

class CVELMAudioPlayers final : public CVELMFileAccompyInterface, public CVELMEffectInterface {
 public:
  static constexpr int kEffectSlots = 10;

  explicit CVELMAudioPlayers(CVELMDataObserver* observer);
  ~CVELMAudioPlayers() override;

  // CVELMFileAccompyInterface (player 0).
  int StartAccompany(const char* path, bool loopback, int loopCount, int duckerOutTimeMs) override;
  int StopAccompany(int duckerOutTimeMs) override;
  int EnableSrc(int which, int enable) override;
  int PauseAccompany() override;
  int ResumeAccompany() override;
  int SetAccompanyVolumeDB(int level) override;
  int GetAccompanyVolumeDB(int* level) override;
  int GetFileTotalTimeMs() override;
  int GetCurPlayedTimeMs() override;
  bool IsPlayEnd() override;
  int SeekTo(int timeMs) override;

  // CVELMEffectInterface.
  double getEffectsVolume() override;
  void setEffectsVolume(double volume) override;
  int playEffect(int soundId, const char* filePath, bool loop, double pitch, double pan,
                 double gain) override;
  int pauseEffect(int soundId) override;
  void pauseAllEffects() override;
  int resumeEffect(int soundId) override;
  void resumeAllEffects() override;
  int stopEffect(int soundId) override;
  void stopAllEffects() override;
  int preloadEffect(int soundId, const char* filePath) override;
  int unloadEffect(int soundId) override;
  int setVolumeOfEffect(int soundId, double volume) override;
  int SetEffectInterfaceType(int type) override;

  // The pump's end checks: effect players (while effects are on) and the main accompaniment
  // whose play end is at least 220 ms old are stopped; their slots are freed.
  void CheckPlayEnds();
  // Before the observer goes: every player stopped and unregistered.
  void StopAll();

  CAudioFileAccompany& MainForTesting() { return *m_main; }
  CAudioFileAccompany& EffectPlayerForTesting(int slot) { return *m_slots[slot].player; }

 private:
  struct EffectSlot {
    std::unique_ptr<CAudioFileAccompany> player;
    int soundId = -1;    // m_effectsLock
    bool inUse = false;  // m_effectsLock
    std::mutex op;
  };
  bool EffectsOn() const { return m_effectType.load() == 1; }
  // The slot playing `soundId`, or -1.
  int FindSlot(int soundId);
  // Takes the slot's op lock into `op`; false when the slot no longer plays `soundId`.
  bool LockSlot(int slot, int soundId, std::unique_lock<std::mutex>* op);
  // Runs `f(player)` with the op lock of the slot playing `soundId`; -1 when none plays it.
  template <class F>
  int WithSlot(int soundId, F f);
  void FreeSlot(int slot, int soundId);
  // Every effect player stopped and its slot freed.
  void StopAllSlots();

  CVELMDataObserver* const m_observer;
  std::unique_ptr<CAudioFileAccompany> m_main;
  std::array<EffectSlot, kEffectSlots> m_slots;
  std::mutex m_effectsLock;
  std::atomic<int> m_effectType{0};
};

}  // namespace VELM_AACLIB_SDK
