#pragma once
// The role-parameter controller whose roles come from the downloaded role configuration. It owns
// one `AVControlConfig`, brings it up to date once per context start (cache read, download, cache
// write after a successful download) and answers role queries with a fallback chain that ends in
// built-in sections.
//
// `TryUpdateParamOnlyOnce` answers its callback once with the status word: 256 (cache read) or
// 512 (no cache) plus 1 (downloaded) or 2 (download failed): 257, 258, 513, 514. Once the
// configuration is updated, a later call is answered with the stored word, posted to the main
// thread. Every answer reaches the callback on the main thread, never inside the call.
//
// `SetDefaultParam` sets the process-wide fallback role entry (the default-section lookups' second
// choice; "role" "default" when it has no non-empty role, "is_default" 1); 1 for text that is not
// JSON. Destroying any cloud controller clears the fallback entry.
//
// Thread: the main thread (the configuration's answers are carried there); the last release
// from elsewhere deletes the controller on the main thread.

#include <cstdint>
#include <string>

#include "av/client/Config/AVConfigValue.h"
#include "av/client/Proxy/AVContext.h"
#include "av/client/Proxy/AVContextParts.h"
#include "av/client/Proxy/AVTorvelEngineCtrl.h"
#include "avbase/common/AVThreadObjects.h"

namespace morvane::av {

class AVControlConfig;

class AVCoreCloudTorvelEngineCtrl : public AVCoreTorvelEngineCtrl,
                                    public AVCloudTorvelEngineCtrl {
 public:
  virtual bool IsParamUpdated() = 0;
};

// Lookups over a role-configuration document (a copy); each answers a null value when absent.
// Entries are walked in member order ("index10" before "index2"); the first match wins.
AVConfigValue GetRoleParamFromConfig(const AVConfigValue& document, const std::string& role);
AVConfigValue GetRoleVideoParamFromConfig(const AVConfigValue& document, const std::string& role);
AVConfigValue GetRoleAudioParamFromConfig(const AVConfigValue& document, const std::string& role);
AVConfigValue GetRoleNetParamFromConfig(const AVConfigValue& document, const std::string& role);
// The entry whose "is_default" is the int32 1.
AVConfigValue GetDefaultParamFromConfig(const AVConfigValue& document);
// The default entry's section, else the fallback entry's, else the built-in one (always objects).
AVConfigValue GetDefaultAudioParamFromConfig(const AVConfigValue& document);
AVConfigValue GetDefaultVideoParamFromConfig(const AVConfigValue& document);
AVConfigValue GetDefaultNetParamFromConfig(const AVConfigValue& document);

class AVCloudTorvelEngineCtrlImpl : public AVCoreCloudTorvelEngineCtrl,
                                    public AVMultiThreadObject<AVMainThreadTaskSchedule>,
                                    public CAsynCall {
 public:
  ~AVCloudTorvelEngineCtrlImpl() override;  // through `Release` only
  explicit AVCloudTorvelEngineCtrlImpl(const AVContext::StartParam& param);

  void DeleteObject() override;

  void TryUpdateParamOnlyOnce(AVCallback* callback) override;
  bool IsParamUpdated() override;
  AVCloudTorvelEngineCtrl* GetCloudInterface() override { return this; }

  AVConfigValue GetAllParam() override;
  AVConfigValue GetRoleParam(const std::string& role) override;
  AVConfigValue GetRoleVideoParam(const std::string& role) override;
  AVConfigValue GetRoleAudioParam(const std::string& role) override;
  AVConfigValue GetRoleNetParam(const std::string& role) override;
  AVConfigValue GetDefaultParam() override;
  AVConfigValue GetDefaultAudioParam() override;
  AVConfigValue GetDefaultVideoParam() override;
  AVConfigValue GetDefaultNetParam() override;

  std::int32_t SetDefaultParam(const std::string& json) override;

  std::uint32_t GetStatusForTesting() const { return m_status; }
  AVControlConfig* GetConfigForTesting() const { return m_pConfig; }

  // The delegates' handlers (main thread).
  void OnReadComplete(std::int32_t code);
  void OnUpdateComplete(std::int32_t code);
  void OnTryUpdateParamOnlyOnceComplete(std::uint32_t status, AVCallback* callback);

 private:
  class Delegate;
  // Hands `target` to `call` through a main-thread adapter whose answers are always posted.
  template <typename Call>
  void ThroughMainThread(AVCallback* target, Call call);

  Delegate* m_pUpdateDelegate = nullptr;  // one reference each
  Delegate* m_pReadDelegate = nullptr;
  AVControlConfig* m_pConfig = nullptr;          // one reference
  AVCallback* m_pStartCallback = nullptr;        // one reference, or null
  std::uint32_t m_status = 0;
};

}  // namespace morvane::av
