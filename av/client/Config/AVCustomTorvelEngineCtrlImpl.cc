#include "av/client/Config/AVCustomTorvelEngineCtrlImpl.h"

#include <memory>

#include "MediaEngine/include/LogWriter.h"
#include "av/client/Config/AVConfigConvert.h"
#include "av/client/Config/CheckRoleConfigValue.h"
#include "avbase/common/MainThreadTask.h"
#include "platform/Value.h"

namespace morvane::av {

namespace {

#define CUSTOM_CTRL_LOG(function, ...)                                          \
  do {                                                                          \
    if (LogWriter* writer_ = LogWriter::Current())                              \
      writer_->Write(1, "Client", __FILE__, __LINE__, (function), __VA_ARGS__); \
  } while (0)

bool RoleIs(const AVConfigValue& entry, const std::string& role) {
  if (entry.GetType() != AVConfigValueType_Object || !entry.IsMember("role")) return false;
  AVConfigValue name = entry.GetMember("role");
  return name.GetType() == AVConfigValueType_String && name.AsString() == role;
}

bool IsDefault(const AVConfigValue& entry) {
  if (entry.GetType() != AVConfigValueType_Object || !entry.IsMember("is_default")) return false;
  AVConfigValue flag = entry.GetMember("is_default");
  return flag.GetType() == AVConfigValueType_Int32 && flag.AsInt32() == 1;
}

}  // namespace

void AVCustomTorvelEngineCtrlImpl::TryUpdateParamOnlyOnce(AVCallback* callback) {
  if (callback != nullptr) callback->OnComplete(0, std::string());
}

AVConfigValue AVCustomTorvelEngineCtrlImpl::GetRoleParam(const std::string& role) {
  for (const std::string& name : m_table.GetMembers()) {
    AVConfigValue entry = m_table.GetMember(name);
    if (entry.IsNull()) continue;
    if (RoleIs(entry, role)) return entry;
  }
  return AVConfigValue();
}

AVConfigValue AVCustomTorvelEngineCtrlImpl::Section(const AVConfigValue& entry, const char* name,
                                                    bool objectOnly) {
  if (entry.GetType() != AVConfigValueType_Object || !entry.IsMember(name)) return AVConfigValue();
  AVConfigValue section = entry.GetMember(name);
  if (objectOnly && section.GetType() != AVConfigValueType_Object) return AVConfigValue();
  return section;
}

AVConfigValue AVCustomTorvelEngineCtrlImpl::GetRoleVideoParam(const std::string& role) {
  return Section(GetRoleParam(role), "video", true);
}
AVConfigValue AVCustomTorvelEngineCtrlImpl::GetRoleAudioParam(const std::string& role) {
  return Section(GetRoleParam(role), "audio", true);
}
AVConfigValue AVCustomTorvelEngineCtrlImpl::GetRoleNetParam(const std::string& role) {
  return Section(GetRoleParam(role), "net", true);
}

AVConfigValue AVCustomTorvelEngineCtrlImpl::GetDefaultParam() {
  for (const std::string& name : m_table.GetMembers()) {
    AVConfigValue entry = m_table.GetMember(name);
    if (!entry.IsNull() && IsDefault(entry)) return entry;
  }
  return AVConfigValue();
}

AVConfigValue AVCustomTorvelEngineCtrlImpl::GetDefaultAudioParam() {
  return Section(GetDefaultParam(), "audio", false);
}
AVConfigValue AVCustomTorvelEngineCtrlImpl::GetDefaultVideoParam() {
  return Section(GetDefaultParam(), "video", false);
}
AVConfigValue AVCustomTorvelEngineCtrlImpl::GetDefaultNetParam() {
  return Section(GetDefaultParam(), "net", false);
}

std::int32_t AVCustomTorvelEngineCtrlImpl::AddParamByRole(const std::string& role,
                                                          const std::string& json) {
  AV_DCHECK_MAIN_THREAD();
  CUSTOM_CTRL_LOG("AddParamByRole", "AddParamByRole role:%s json:\n %s:", role.c_str(),
                  json.c_str());
  if (role.empty()) {
    CUSTOM_CTRL_LOG("AddParamByRole", "AddParamByRole role.size() = %d error", 0);
    return 1004;
  }
  if (HasRole(role)) {
    CUSTOM_CTRL_LOG("AddParamByRole", "AddParamByRole role:%s already exist", role.c_str());
    return 1;
  }
  // The application's text: read by the plain reader, which refuses what would exhaust the stack
  // instead of throwing through this call.
  platform::Value doc;
  if (!ParseConfigJson(json, &doc)) {
    CUSTOM_CTRL_LOG("AddParamByRole", "AddParamByRole invalid json content");
    return 1004;
  }
  AVConfigValue entry;
  JsonToAVConfigValue(doc, &entry);
  if (!CheckRoleConfigValue(entry)) {
    CUSTOM_CTRL_LOG("AddParamByRole", "AddParamByRole CheckRoleConfigValue Failed");
    return 1004;
  }
  entry["role"] = role;
  const int count = static_cast<int>(m_table.GetMembers().size());
  entry["is_default"] = count == 0 ? 1 : 0;
  m_table[count] = entry;
  return 0;
}

void AVCustomTorvelEngineCtrlImpl::Clear() {
  AV_DCHECK_MAIN_THREAD();
  CUSTOM_CTRL_LOG("Clear", "Clear");
  m_table = AVConfigValue::s_emptyObject;
}

std::int32_t AVCustomTorvelEngineCtrlImpl::GetParamCount() {
  return static_cast<std::int32_t>(m_table.GetMembers().size());
}

std::string AVCustomTorvelEngineCtrlImpl::GetRoleByIndex(std::int32_t index) {
  const auto position = static_cast<std::uint32_t>(index);
  if (position >= m_table.GetMembers().size()) return std::string();
  AVConfigValue entry = m_table.GetMember(static_cast<int>(position));
  AVConfigValue name = entry.GetType() == AVConfigValueType_Object && entry.IsMember("role")
                           ? entry.GetMember("role")
                           : AVConfigValue();
  return name.GetType() == AVConfigValueType_String ? name.AsString() : std::string();
}

bool AVCustomTorvelEngineCtrlImpl::HasRole(const std::string& role) {
  return GetRoleParam(role).GetType() == AVConfigValueType_Object;
}

std::string AVCustomTorvelEngineCtrlImpl::GetParamByRole(const std::string& role) {
  AVConfigValue entry = GetRoleParam(role);
  if (entry.GetType() != AVConfigValueType_Object) return std::string();
  return AVConfigValueToJsonText(entry);
}

std::string AVCustomTorvelEngineCtrlImpl::GetDefaultRole() {
  AVConfigValue entry = GetDefaultParam();
  if (entry.IsNull() || !entry.IsMember("role")) return std::string();
  AVConfigValue name = entry.GetMember("role");
  return name.GetType() == AVConfigValueType_String ? name.AsString() : std::string();
}

std::int32_t AVCustomTorvelEngineCtrlImpl::SetDefaultRole(const std::string& role) {
  AV_DCHECK_MAIN_THREAD();
  CUSTOM_CTRL_LOG("SetDefaultRole", "SetDefaultRole role:%s", role.c_str());
  if (!HasRole(role)) {
    CUSTOM_CTRL_LOG("SetDefaultRole", "SetDefaultRole role:%s not exist", role.c_str());
    return 1;
  }
  for (const std::string& name : m_table.GetMembers()) {
    AVConfigValue& entry = m_table[name];
    if (entry.IsNull()) continue;
    entry["is_default"] = RoleIs(entry, role) ? 1 : 0;
  }
  return 0;
}

}  // namespace morvane::av
