#pragma once
// The camera's beauty filters: the media engine's CPU pre-treatment stages behind the beauty
// front's three filter interfaces (narrow frames: the small-frame stage, wide frames: the
// large-frame stage, every frame: the tone filter, whose per-level tone mapping is its
// brightening pass). Start-up registers the factory under `kAVBeautyFilterFactoryName`.
//
// Thread: each filter lives on its owner's thread (the camera's capture processing); the
// factory on any thread.

namespace morvane::av {

// Registers the factory unless the name already holds one.
void RegisterAVBeautyFilters();

}  // namespace morvane::av
