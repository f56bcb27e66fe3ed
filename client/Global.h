#pragma once
// The process-wide holder of the web-API request layer, and the one-field form convention.
// Created on first use from the main thread; lives until the process ends.

#include <string>
#include <vector>

#include "client/ApiError.h"
#include "client/HttpManager.h"

namespace lantrel {

class Global {
 public:
  static constexpr const char* kInfoField = "info";
  static constexpr char kSeparator = '|';

  static Global& shared();

  Global() = default;

  HttpManager& httpManager() { return httpManager_; }

  // The form {"info": values joined by "|"} (one value gives itself, none the empty text).
  // Values are sent as they are, so a value holding "|" would shift the server's positions:
  // such a request is refused with kSeparatorInValue and `form` is left untouched.
  static ApiError createHttpParamWithParams(const std::vector<std::string>& values,
                                            FormParams* form);

  // The application's short version string.
  static std::string getAppVersion();

 private:
  HttpManager httpManager_;
};

}  // namespace lantrel
