#pragma once
// The access layer as the core's environment and bridge reach it: the process's `OmbraSDKProxy`
// and its framework.

namespace orlet {

// Registers the access layer with `setOrletAccessLayer` (call once at start-up).
void registerOrletAccessLayer();

}  // namespace orlet
