#include "orlet/InitHandler.h"

#include "orlet/VixSdkServices.h"

namespace orlet {

void InitHandler::Done() {
  OrletLog(3, "Init done!");
  if (success_) success_();
  delete this;
}

void InitHandler::Fail(int32_t code, const std::string& text) {
  OrletLog(3, "Init failed: " + text);
  if (failure_) failure_(code, text);
  delete this;
}

}  // namespace orlet
