#pragma once
// Internal: the backend factories and the layer's log line.

#include <memory>
#include <string>

#include "platform/audio/AudioDevice.h"

namespace platform::audio::detail {

void log(const std::string& line);
std::unique_ptr<Backend> makeVirtualBackend(const Config& config);
std::unique_ptr<Backend> makeAlsaBackend(const Config& config);

}  // namespace platform::audio::detail
