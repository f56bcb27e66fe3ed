#pragma once
// The audio/video stack's start-up: registers, into names nobody registered yet, what the object
// API looks up by name: the context proxy factory (the engine's context), the messaging-relay
// and HTTPS channel factories, the SDK version service, the engine log writer, the education
// extensions, the node recorder, the engine's two-second report and quality statistics and the
// device layer's audio parts (context view, audio op, the wrapper and audio control), the
// device layer's factory and services, the room engine's session maker, the camera's beauty
// filters, the media configuration's protocol and switches, the main thread as the media engine
// finds it (`MediaEngine/include/MEServices.h`); and opens the log writer (`OpenAVLogWriter`)
// in the messaging SDK's log folder (the cache folder unless the host set another), where the
// facade's log upload collects "SorelSDK_<yyyyMMdd>.log". Calling it again changes nothing.
//
// Thread: the main thread, before the first context is created.

namespace morvane::av {

void registerAVStartup();

}  // namespace morvane::av
