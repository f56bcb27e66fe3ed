#pragma once
// The CPU skin-beauty filters of the camera and encoder paths, all in place on the luma plane of
// an I420 frame (chroma is never touched):
//   SkinBeauty        the tone filter: a local-contrast pass through one 256 × 256 table
//                     ([neighbourhood average][centre sample]) rebuilt only when the level
//                     changes, and a brightening pass through the level's curve;
//   LargeFrameBeauty  the wide-frame stage;
//   SmallFrameBeauty  the narrow-frame stage.
// The two stages check their input and leave frames unchanged; they keep the scratch buffers
// their smoothing would use. Console texts are the filters' own.
//
// Levels are 0..9. Thread safety: none; each object is used by its owner's thread (the capture
// queue or the encode thread).

#include <cstdint>
#include <memory>

struct SkinBeauty {
  int width = 0;
  int height = 0;
  int builtLevel = 0;
  bool enabled = false;
  std::uint32_t level = 0;
  float strength = 0.0f;
  std::uint8_t table[256][256] = {};
  float factor = 0.0f;
  int tableBuildsForTesting = 0;
};

// Built for level 0, factor 0.85.
std::unique_ptr<SkinBeauty> SkinBeautyCreate();
// The owner's pointer frees the filter; nothing else is held.
void SkinBeautyRelease(SkinBeauty* filter);
// Size; strength 0, level 0, not enabled, factor 0.7; the built level stays.
void SkinBeautyInit(SkinBeauty* filter, int width, int height);
// Level (stored up to 9) and the encoder's quality figure q decide strength and enabled.
void SkinBeautySetLevel(SkinBeauty* filter, std::uint32_t level, int q);
// 0.7 when f is outside 0.2..1.5.
void SkinBeautySetFactor(SkinBeauty* filter, float f);
void SkinBeautyBuildTable(SkinBeauty* filter);
// The local-contrast pass over the interior samples; false without data, size or enabled.
bool SkinBeautyProcess(SkinBeauty* filter, std::uint8_t* luma);
// The checks and table rebuild of SkinBeautyProcess, frame untouched.
bool SkinBeautyPrepare(SkinBeauty* filter, const std::uint8_t* luma);
// Every luma sample through the level's brightening curve; false without data or size.
bool SkinBeautyBrighten(SkinBeauty* filter, std::uint8_t* luma);

// Tables of the tone filter, exposed for their known values.
namespace skinbeauty {
std::uint8_t Curve(int k, int v);         // C, k = 0..4
std::uint8_t Brighten(int level, int v);  // B, level = 0..9
std::uint8_t Exp(int i);                  // E, i = 0..554
}  // namespace skinbeauty

struct LargeFrameBeauty {
  static constexpr int kScratchSize = 40976;
  int width = 0;
  int height = 0;
  std::uint8_t level = 0;
  std::uint8_t levelCopy = 0;
  std::unique_ptr<std::uint8_t[]> scratch;
  std::uint8_t* aligned = nullptr;  // 16-byte-aligned view into scratch
};

std::unique_ptr<LargeFrameBeauty> LargeFrameBeautyCreate();
void LargeFrameBeautyDestroy(std::unique_ptr<LargeFrameBeauty>* stage);
// Allocates the scratch once; goes on without it when memory runs out.
void LargeFrameBeautyInit(LargeFrameBeauty* stage, int width, int height);
void LargeFrameBeautySetLevel(LargeFrameBeauty* stage, std::uint8_t level);
// True when data is present; the frame is not changed.
bool LargeFrameBeautyProcess(LargeFrameBeauty* stage, std::uint8_t* data);

struct SmallFrameBeauty {
  static constexpr int kPictureSize = 2457600;
  std::unique_ptr<std::uint8_t[]> picture;
  int width = 0;
  int height = 0;
  std::uint8_t level = 0;
  int workSize = 0;
  std::unique_ptr<std::uint8_t[]> work;
  std::uint8_t* aligned = nullptr;
  bool ready = false;  // Init allocated everything
  bool failAllocationForTesting = false;
};

std::unique_ptr<SmallFrameBeauty> SmallFrameBeautyCreate();
void SmallFrameBeautyDestroy(std::unique_ptr<SmallFrameBeauty>* stage);
// 0, or -1 when a buffer cannot be allocated (the stage then stays unset and Process refuses).
int SmallFrameBeautyInit(SmallFrameBeauty* stage, int width, int height);
void SmallFrameBeautySetLevel(SmallFrameBeauty* stage, std::uint8_t level);
// False for missing data, odd, zero or oversized frames, levels of 11 or more, or an unset
// stage; level 6 becomes 4. The frame is not changed.
bool SmallFrameBeautyProcess(SmallFrameBeauty* stage, std::uint8_t* data);
