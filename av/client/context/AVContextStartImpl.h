#pragma once
// The platform part of the context's start: checks that the signalling channel has a logged-in
// user, brings the role configuration up to date once through the cloud engine control, registers
// with the configuration extension and completes the context's start callback once.
//
// Completion (always on the main thread, never inside `Start`):
//   - tiny id 0 on the HTTPS channel: 1004 "HTTPS invalid identifier"; on another channel:
//     1 "ORLET not init" (the engine control untouched); tiny id 0 and no channel: proceeds;
//   - the role update's answer, whatever it is: 0 and an empty text (node 1200 of path 1000
//     records 0 when the answer's low 16 bits are 257, else 1);
//   - no engine control (the custom control, or none registered): 0, posted.
// The configuration extension's completion (0 taken, 1 "config parse failed", or the channel's
// failure) is logged and dropped. The context's extension table keeps the extension, so a reply
// that comes after the start has completed still reaches the media engine's protocol (the
// extension logs its answer). Destroying the start object disarms its delegates first, so
// answers still queued reach nothing.
//
// Thread: the main thread.

#include <cstdint>
#include <string>

#include "av/client/AVThreadSafeDelegate.h"
#include "av/client/IMChannel/IMChannel.h"
#include "av/client/Proxy/AVContext.h"
#include "avbase/common/AVObject.h"

namespace morvane::av {

class AVCoreTorvelEngineCtrl;
class AVExtensionManager;

inline constexpr char kAVTextHttpsInvalidIdentifier[] = "HTTPS invalid identifier";
inline constexpr char kAVTextOrletNotInit[] = "ORLET not init";

template <typename Owner>
using AVCallbackOnMainThreadDelegate =
    AVThreadSafeDelegate<AVCallback, AVCallbackEntity<Owner>, AVCallbackOnMainThreadProxy>;

class AVContextStartImpl : public AVObject {
 public:
  AVContextStartImpl();
  ~AVContextStartImpl() override;

  void Start(AVExtensionManager* context, AVCoreTorvelEngineCtrl* engineCtrl,
             const AVContext::StartParam& param, AVCallback* callback);

  void OnUpdateParamComplete(std::int32_t result, const std::string& message);
  void OnExtensionComplete(std::int32_t result, const std::string& message);

 private:
  void Report(std::int32_t code, const std::string& message);

  AVCallback* m_pCallback = nullptr;  // one reference or null
  IMChannelHelp m_channel;
  AVCoreTorvelEngineCtrl* m_pEngineCtrl = nullptr;  // one reference or null
  AVCallbackOnMainThreadDelegate<AVContextStartImpl> m_update;
  AVCallbackOnMainThreadDelegate<AVContextStartImpl> m_extension;
};

}  // namespace morvane::av
