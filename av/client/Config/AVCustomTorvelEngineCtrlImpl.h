#pragma once
// The role-parameter controller whose roles the application hands in, one JSON role description
// per role name. The role table is an object of entries "index0", "index1", ... in the order of
// addition, each the description normalised by the role checks, with "role" (the given name) and
// "is_default" (int32 1 for the default role, else 0; the first role added is the default).
// At most one entry is the default.
//
// AddParamByRole answers 0 added, 1 the role exists, 1004 an empty name, text that is not JSON
// or an entry the checks refuse; SetDefaultRole 0 done, 1 no such role. Every refusal leaves the
// table unchanged and writes one line (level 1, module "Client").
//
// Thread: the main thread (no lock).

#include <cstdint>
#include <string>

#include "av/client/Config/AVConfigValue.h"
#include "av/client/Proxy/AVContextParts.h"
#include "av/client/Proxy/AVTorvelEngineCtrl.h"
#include "avbase/common/AVThreadObjects.h"

namespace morvane::av {

class AVCoreCustomTorvelEngineCtrl : public AVCoreTorvelEngineCtrl,
                                     public AVCustomTorvelEngineCtrl {};

class AVCustomTorvelEngineCtrlImpl : public AVCoreCustomTorvelEngineCtrl {
 public:
  AVCustomTorvelEngineCtrlImpl() = default;

  // Nothing to download: answers 0 at once.
  void TryUpdateParamOnlyOnce(AVCallback* callback) override;
  AVCustomTorvelEngineCtrl* GetCustomInterface() override { return this; }

  AVConfigValue GetAllParam() override { return m_table; }
  AVConfigValue GetRoleParam(const std::string& role) override;
  AVConfigValue GetRoleVideoParam(const std::string& role) override;
  AVConfigValue GetRoleAudioParam(const std::string& role) override;
  AVConfigValue GetRoleNetParam(const std::string& role) override;
  AVConfigValue GetDefaultParam() override;
  AVConfigValue GetDefaultAudioParam() override;
  AVConfigValue GetDefaultVideoParam() override;
  AVConfigValue GetDefaultNetParam() override;

  std::int32_t AddParamByRole(const std::string& role, const std::string& json) override;
  void Clear() override;
  std::int32_t GetParamCount() override;
  std::string GetRoleByIndex(std::int32_t index) override;
  bool HasRole(const std::string& role) override;
  std::string GetParamByRole(const std::string& role) override;
  std::string GetDefaultRole() override;
  std::int32_t SetDefaultRole(const std::string& role) override;

 private:
  AVConfigValue Section(const AVConfigValue& entry, const char* name, bool objectOnly);

  AVConfigValue m_table = AVConfigValue::s_emptyObject;
};

}  // namespace morvane::av
