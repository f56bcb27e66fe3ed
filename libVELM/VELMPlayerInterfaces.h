#pragma once
// The data observer's two player interfaces, handed out by name beside "velm_do":
// "velm_fileAccompany" plays one accompaniment file into the local playout (and, when asked,
// into what is sent), "velm_EFFECT" plays short sound effects addressed by the caller's sound id.
// libVELM/VELMAudioPlayers.h implements both and says what each operation does.
//
// Thread safety: any thread.

namespace VELM_AACLIB_SDK {

class CVELMFileAccompyInterface {
 public:
  virtual ~CVELMFileAccompyInterface() = default;
  virtual int StartAccompany(const char* path, bool loopback, int loopCount,
                             int duckerOutTimeMs) = 0;
  virtual int StopAccompany(int duckerOutTimeMs) = 0;
  virtual int EnableSrc(int which, int enable) = 0;
  virtual int PauseAccompany() = 0;
  virtual int ResumeAccompany() = 0;
  virtual int SetAccompanyVolumeDB(int level) = 0;
  virtual int GetAccompanyVolumeDB(int* level) = 0;
  virtual int GetFileTotalTimeMs() = 0;
  virtual int GetCurPlayedTimeMs() = 0;
  virtual bool IsPlayEnd() = 0;
  virtual int SeekTo(int timeMs) = 0;
};

class CVELMEffectInterface {
 public:
  virtual ~CVELMEffectInterface() = default;
  virtual double getEffectsVolume() = 0;
  virtual void setEffectsVolume(double volume) = 0;
  virtual int playEffect(int soundId, const char* filePath, bool loop, double pitch, double pan,
                         double gain) = 0;
  virtual int pauseEffect(int soundId) = 0;
  virtual void pauseAllEffects() = 0;
  virtual int resumeEffect(int soundId) = 0;
  virtual void resumeAllEffects() = 0;
  virtual int stopEffect(int soundId) = 0;
  virtual void stopAllEffects() = 0;
  virtual int preloadEffect(int soundId, const char* filePath) = 0;
  virtual int unloadEffect(int soundId) = 0;
  virtual int setVolumeOfEffect(int soundId, double volume) = 0;
  virtual int SetEffectInterfaceType(int type) = 0;
};

}  // namespace VELM_AACLIB_SDK
