#pragma once
// The reply envelope of the maker's web API. Callers read only `result`, the payload.
// Main thread (a plain value).

#include <optional>
#include <string>
#include <vector>

#include "platform/Value.h"

namespace lantrel {

class CommonModel {
 public:
  static constexpr const char* kModelName = "CommonModel";
  static const std::vector<std::string>& modelFieldNames();

  // "result" is kept only when it is a JSON object; the three texts take texts. Other keys and
  // kinds are ignored.
  void setValue(const platform::Value& value, const std::string& key);

  std::optional<platform::ValueMap> result;
  std::string reqParam;
  std::string errorMsg;
  std::string errorCode;
};

}  // namespace lantrel
