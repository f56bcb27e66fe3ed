/*
 * Wraps the media engine's C-style beauty stages in filter objects, each owning one stage from
 * construction to destruction. A factory makes the filters, and registering it by name lets a
 * beauty front obtain its own set when it is constructed. After that the owner gives a filter the
 * frame size, then a level, then frame buffers to change in place; no lock is taken here.
 */
#include "av/client/AVBeautyFilters.h"

#include <algorithm>
#include <memory>

#include "MediaEngine/pretreatment/SkinBeauty.h"
#include "av/client/AVBeautySafeImpl.h"
#include "platform/ComponentRegistry.h"

namespace morvane::av {

namespace {

// Clamps before narrowing, because a bare cast to eight bits would wrap: 256 would become 0 and -1
// would become 255, where here they give 255 and 0.
std::uint8_t StageLevel(std::int32_t level) {
  return static_cast<std::uint8_t>(std::clamp<std::int32_t>(level, 0, 255));
}

class NarrowFrameBeauty final : public AVFrameBeautyFilter {
 public:
  NarrowFrameBeauty() : stage_(SmallFrameBeautyCreate()) {}
  // Runs before the member's own destructor, so the destroy function, which takes the address of
  // the owning pointer, still finds the stage there.
  ~NarrowFrameBeauty() override { SmallFrameBeautyDestroy(&stage_); }
  void Init(std::int32_t width, std::int32_t height) override {
    SmallFrameBeautyInit(stage_.get(), width, height);
  }
  void SetLevel(std::int32_t level) override {
    SmallFrameBeautySetLevel(stage_.get(), StageLevel(level));
  }
  // The stage call takes no mode, so the second argument is ignored.
  bool Process(std::uint8_t* frame, std::int32_t) override {
    return SmallFrameBeautyProcess(stage_.get(), frame);
  }

 private:
  std::unique_ptr<SmallFrameBeauty> stage_;
};

class WideFrameBeauty final : public AVFrameBeautyFilter {
 public:
  WideFrameBeauty() : stage_(LargeFrameBeautyCreate()) {}
  ~WideFrameBeauty() override { LargeFrameBeautyDestroy(&stage_); }
  void Init(std::int32_t width, std::int32_t height) override {
    LargeFrameBeautyInit(stage_.get(), width, height);
  }
  void SetLevel(std::int32_t level) override {
    LargeFrameBeautySetLevel(stage_.get(), StageLevel(level));
  }
  bool Process(std::uint8_t* frame, std::int32_t) override {
    return LargeFrameBeautyProcess(stage_.get(), frame);
  }

 private:
  std::unique_ptr<LargeFrameBeauty> stage_;
};

class ToneBeauty final : public AVSkinBeautyFilter {
 public:
  ToneBeauty() : filter_(SkinBeautyCreate()) {}
  void Init(std::int32_t width, std::int32_t height) override {
    SkinBeautyInit(filter_.get(), width, height);
  }
  // The level and the quality figure go to the filter; the figure comes back unchanged.
  float SkinBeautySetLevel(std::int32_t level, float brightness) override {
    ::SkinBeautySetLevel(filter_.get(), static_cast<std::uint32_t>(std::max(level, 0)),
                         static_cast<int>(brightness));
    // The filter is given the figure cut to a whole number, the caller gets it uncut: 24.7 is set
    // as 24 and returned as 24.7.
    return brightness;
  }
  bool SkinBeautyProcess(std::uint8_t* frame) override {
    // The leading :: is needed: inside the class the bare name finds this one-argument member and
    // the call would not compile.
    return ::SkinBeautyProcess(filter_.get(), frame);
  }
  bool ToneProcess(std::uint8_t* frame) override {
    return SkinBeautyBrighten(filter_.get(), frame);
  }

 private:
  std::unique_ptr<SkinBeauty> filter_;
};

class PretreatmentBeautyFilters final : public AVBeautyFilterFactory {
 public:
  std::unique_ptr<AVFrameBeautyFilter> CreateNarrowFrameFilter() override {
    return std::make_unique<NarrowFrameBeauty>();
  }
  std::unique_ptr<AVSkinBeautyFilter> CreateSkinFilter() override {
    return std::make_unique<ToneBeauty>();
  }
  std::unique_ptr<AVFrameBeautyFilter> CreateWideFrameFilter() override {
    return std::make_unique<WideFrameBeauty>();
  }
};

}  // namespace

void RegisterAVBeautyFilters() {
  auto& registry = platform::ComponentRegistry::instance();
  // Fronts look the factory up only in their constructor, so this must run before the first front
  // is made.
  if (!registry.get<AVBeautyFilterFactory>(kAVBeautyFilterFactoryName)) {
    registry.put<AVBeautyFilterFactory>(kAVBeautyFilterFactoryName,
                                        std::make_shared<PretreatmentBeautyFilters>());
  }
}

}  // namespace morvane::av
