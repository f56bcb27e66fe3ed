#pragma once
// The role-configuration controls of a context: the cloud configuration's default parameters
// and the application's own role list. Thin forwarders to the engine's controls, reached through
// the context; the engine parses, validates and stores the JSON.
//
// Thread: the main thread.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace morvane::av {

class AVCloudTorvelEngineCtrl;
class AVCustomTorvelEngineCtrl;
class SorelContextImpl;

class SorelCloudTorvelEngineCtrl {
 public:
  virtual ~SorelCloudTorvelEngineCtrl() = default;
};

class SorelCustomTorvelEngineCtrl {
 public:
  virtual ~SorelCustomTorvelEngineCtrl() = default;
};

class SorelCloudTorvelEngineCtrlImpl : public SorelCloudTorvelEngineCtrl {
 public:
  static std::shared_ptr<SorelCloudTorvelEngineCtrlImpl> initWithContext(
      const std::shared_ptr<SorelContextImpl>& context);
  // 1004 for a missing, empty or non-object/array JSON text; 1 unreachable; else the engine's.
  std::int32_t setDefaultParam(const std::optional<std::string>& json);

 private:
  AVCloudTorvelEngineCtrl* native() const;
  std::weak_ptr<SorelContextImpl> m_context;
};

class SorelCustomTorvelEngineCtrlImpl : public SorelCustomTorvelEngineCtrl {
 public:
  static std::shared_ptr<SorelCustomTorvelEngineCtrlImpl> initWithContext(
      const std::shared_ptr<SorelContextImpl>& context);
  std::int32_t addParamByRole(const std::optional<std::string>& role,
                              const std::optional<std::string>& json);
  void clear();
  std::int32_t getParamCount();
  std::string getRoleByIndex(std::int32_t index);
  bool hasRole(const std::optional<std::string>& role);
  std::string getParamByRole(const std::optional<std::string>& role);
  std::string getDefaultRole();
  std::int32_t setDefaultRole(const std::optional<std::string>& role);

 private:
  AVCustomTorvelEngineCtrl* native() const;
  std::weak_ptr<SorelContextImpl> m_context;
};

// True when `json` is a JSON object or array (strict reading, no top-level fragments).
bool SorelIsJsonContainer(const std::string& json);

}  // namespace morvane::av
