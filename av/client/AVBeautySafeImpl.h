#pragma once
// A null-safe front for the camera's three beauty filters: the narrow-frame filter (frames under
// 640 pixels wide), the skin filter (every frame) and the wide-frame filter. The filters come
// from the factory start-up registers under `kAVBeautyFilterFactoryName` (`AVBeautyFilters.h`);
// without it (or when it makes none) each operation runs "without the filter": it touches no
// frame and answers false (the brightness unchanged for `SetSkinBeautyLevel`).
//
// Thread: the camera's capture processing only (the first caller's, checked in debug builds);
// no lock.

#include <cstdint>
#include <memory>

#include "avbase/common/AVObject.h"
#include "platform/ThreadChecker.h"

namespace morvane::av {

// The narrow- and wide-frame filters (the level is kept at most 9 by the filter).
class AVFrameBeautyFilter {
 public:
  virtual ~AVFrameBeautyFilter() = default;
  virtual void Init(std::int32_t width, std::int32_t height) = 0;
  virtual void SetLevel(std::int32_t level) = 0;
  virtual bool Process(std::uint8_t* frame, std::int32_t mode) = 0;
};

class AVSkinBeautyFilter {
 public:
  virtual ~AVSkinBeautyFilter() = default;
  virtual void Init(std::int32_t width, std::int32_t height) = 0;
  virtual float SkinBeautySetLevel(std::int32_t level, float brightness) = 0;
  virtual bool SkinBeautyProcess(std::uint8_t* frame) = 0;
  virtual bool ToneProcess(std::uint8_t* frame) = 0;
};

inline constexpr char kAVBeautyFilterFactoryName[] = "AVBeautyFilterFactory";
class AVBeautyFilterFactory {
 public:
  virtual ~AVBeautyFilterFactory() = default;
  virtual std::unique_ptr<AVFrameBeautyFilter> CreateNarrowFrameFilter() = 0;
  virtual std::unique_ptr<AVSkinBeautyFilter> CreateSkinFilter() = 0;
  virtual std::unique_ptr<AVFrameBeautyFilter> CreateWideFrameFilter() = 0;
};

class AVBeautySafeImpl : public AVRefCount {
 public:
  // A new front (the caller's reference); false for a null out-pointer.
  static bool Create(AVBeautySafeImpl** out);

  void InitNarrowFrameBeauty(std::int32_t width, std::int32_t height);
  void SetNarrowFrameBeautyLevel(std::int32_t level);
  bool ProcessNarrowFrameBeauty(std::uint8_t* frame, std::int32_t mode);
  void InitWideFrameBeauty(std::int32_t width, std::int32_t height);
  void SetWideFrameBeautyLevel(std::int32_t level);
  // True for any non-null frame, which it leaves unchanged.
  bool ProcessWideFrameBeauty(std::uint8_t* frame);
  void InitSkinBeauty(std::int32_t width, std::int32_t height);
  float SetSkinBeautyLevel(std::int32_t level, float brightness);
  bool ProcessSkinBeauty(std::uint8_t* frame);
  bool ProcessSkinTone(std::uint8_t* frame);

 private:
  AVBeautySafeImpl();
  ~AVBeautySafeImpl() override;

  std::unique_ptr<AVFrameBeautyFilter> m_narrow;
  std::unique_ptr<AVSkinBeautyFilter> m_skin;
  std::unique_ptr<AVFrameBeautyFilter> m_wide;
  platform::ThreadChecker m_thread;  // bound by the first call after creation
};

}  // namespace morvane::av
