/*
 * Looks up the device layer's neighbours in the process-wide component registry, afresh at each
 * call, so a caller sees whatever is registered under the name at that moment and must check for
 * null.
 */
#include "av/client/AVDevicePorts.h"

#include "platform/ComponentRegistry.h"

namespace morvane::av {

std::shared_ptr<AVDeviceContext> GetAVDeviceContext() {
  return platform::ComponentRegistry::instance().get<AVDeviceContext>(kAVDeviceContextName);
}

std::shared_ptr<AVDeviceQualityReport> GetAVDeviceQualityReport() {
  return platform::ComponentRegistry::instance().get<AVDeviceQualityReport>(
      kAVDeviceQualityReportName);
}

std::shared_ptr<AVVideoSourceFactory> GetAVVideoSourceFactory() {
  return platform::ComponentRegistry::instance().get<AVVideoSourceFactory>(
      kAVVideoSourceFactoryName);
}

}  // namespace morvane::av
