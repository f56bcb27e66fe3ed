#include "av/client/Config/AVConfigValue.h"

namespace morvane::av {

std::int32_t AVConfigValue::AsInt32() const {
  const std::int32_t* v = std::get_if<std::int32_t>(&m_value);
  return v != nullptr ? *v : 0;
}

bool AVConfigValue::AsBool() const {
  const bool* v = std::get_if<bool>(&m_value);
  return v != nullptr && *v;
}

double AVConfigValue::AsDouble() const {
  const double* v = std::get_if<double>(&m_value);
  return v != nullptr ? *v : 0.0;
}

std::string AVConfigValue::AsString() const {
  const std::string* v = std::get_if<std::string>(&m_value);
  return v != nullptr ? *v : std::string();
}

AVConfigValue& AVConfigValue::operator[](const std::string& key) {
  if (IsNull()) m_value = Members{};
  if (Members* members = std::get_if<Members>(&m_value)) return (*members)[key];
  thread_local AVConfigValue placeholder;
  placeholder = AVConfigValue();
  return placeholder;
}

AVConfigValue AVConfigValue::GetMember(const std::string& key) const {
  const Members* members = GetMembers();
  if (members == nullptr) return AVConfigValue();
  auto it = members->find(key);
  return it != members->end() ? it->second : AVConfigValue();
}

bool AVConfigValue::HasMember(const std::string& key) const {
  const Members* members = GetMembers();
  return members != nullptr && members->count(key) != 0;
}

std::int32_t AVConfigInt(const AVConfigValue& section, const char* key, std::int32_t fallback) {
  AVConfigValue v = section.GetMember(key);
  if (!v.IsInt32() || v.AsInt32() == -1) return fallback;
  return v.AsInt32();
}

}  // namespace morvane::av
