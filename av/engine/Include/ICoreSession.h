#pragma once
// The session as its audio and video logics reach it, through the lock-guarded proxy
// `CRefObjectProxy<ICoreSession>` the session clears when it closes. Only the operations the
// logics call are declared here; the session adds the rest of its interface.
//
// Thread safety: every operation from any thread.

#include <cstdint>
#include <string>

#include "av/client/AVObject.h"
#include "avbase/common/RefCount.h"

namespace morvane::av {

class ICoreSession : public AVObject {
 public:
  // The video receive mode byte handed to the QoS strategies at encoder start.
  virtual std::uint8_t GetVideoRecvMode() = 0;
  // Whether received camera video is fed to the media engine.
  virtual void SetVideoDeliver(bool on) = 0;
  // The arguments the session made its own media engine with, for the sub-video engine.
  virtual std::u16string GetDataDir() = 0;
  virtual std::uint32_t GetAudioCategory() = 0;
  virtual bool GetDegreeFixed() = 0;
  virtual std::int32_t GetBgmMode() = 0;
};

using SessionProxy = CRefObjectProxy<ICoreSession>;

}  // namespace morvane::av
