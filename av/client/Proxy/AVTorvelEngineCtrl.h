#pragma once
// The engine's role-configuration controls (the cloud defaults and the application's own role
// list); they parse, validate and store the JSON.

#include <cstdint>
#include <string>

namespace morvane::av {

class AVCloudTorvelEngineCtrl {
 public:
  virtual ~AVCloudTorvelEngineCtrl() = default;
  // 0 stored, 1 invalid JSON.
  virtual std::int32_t SetDefaultParam(const std::string& json) = 0;
};

class AVCustomTorvelEngineCtrl {
 public:
  virtual ~AVCustomTorvelEngineCtrl() = default;
  virtual std::int32_t AddParamByRole(const std::string& role, const std::string& json) = 0;
  virtual void Clear() = 0;
  virtual std::int32_t GetParamCount() = 0;
  virtual std::string GetRoleByIndex(std::int32_t index) = 0;
  virtual bool HasRole(const std::string& role) = 0;
  virtual std::string GetParamByRole(const std::string& role) = 0;
  virtual std::string GetDefaultRole() = 0;
  virtual std::int32_t SetDefaultRole(const std::string& role) = 0;
};

}  // namespace morvane::av
