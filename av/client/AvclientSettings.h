#pragma once
// The audio/video SDK core's implementer-chosen values, one settings record under "avclient.".
//
//   avclient.client_type  the client type the context hands the room engine at start (our report
//                         platform number); default 4
//
// Thread safety: any thread.

#include <cstdint>

namespace morvane::av {

void RegisterAvclientSettings();

std::uint32_t AvclientClientType();

}  // namespace morvane::av
