#pragma once
// The video QoS strategies as the video logics drive them: the main video's and the sub
// video's (conference) strategy turn the server's parameters, the hello figures and encode
// requests into engine video parameter records. Strategies are made by the factory registered
// under `kVideoQosStrategyFactoryName` (platform/ComponentRegistry.h); without one the logics
// run without a strategy.
//
// Thread safety: called from the logics' threads; a strategy serialises itself.

#include <cstdint>

#include "MediaEngine/include/IMultiMediaEngine.h"
#include "avbase/common/AVObject.h"

namespace morvane::av {

struct tagAVGAbilityOption;

// An encode request {width, height, fps, mode}.
struct VideoEncodeRequest {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t fps = 0;
  std::uint32_t mode = 0;
  bool operator==(const VideoEncodeRequest&) const = default;
};

class IVideoQosStrategy : public AVObject {
 public:
  virtual void SetCameraAbility(std::uint32_t ability) = 0;
  virtual void SetCPUVideoAbility(std::uint16_t ability) = 0;
  virtual void SetMediaEngine(IMultiMediaEngine* engine) = 0;
  // `owner` is the video logic filling the option.
  virtual std::int32_t FillVideoLimit(std::uint32_t value, tagAVGAbilityOption* ability,
                                      void* owner) = 0;
  // True when parameters were delivered into `out`.
  virtual bool GetStartParam(MEVideoParam* out, std::uint8_t mode) = 0;
  // True when new parameters are to be applied.
  virtual bool OnHelloEnd(std::uint32_t ping, std::uint16_t upLoss, MEVideoParam* out) = 0;
  virtual bool OnRecv0x1BScPush(tagAVGAbilityOption* push, MEVideoParam* out) = 0;
  virtual bool SetEncodeParam(const VideoEncodeRequest& request, MEVideoParam* out) = 0;
  // The flow-control adjustment of a record about to be applied.
  virtual bool AdjustFlowCtrl(MEVideoParam* param, std::uint16_t upLoss) = 0;
  virtual void GetFlowCtrlState(std::int32_t* state) = 0;
};

enum class VideoQosKind { kMainVideo, kConference };

inline constexpr const char* kVideoQosStrategyFactoryName = "VideoQosStrategyFactory";

class IVideoQosStrategyFactory {
 public:
  virtual ~IVideoQosStrategyFactory() = default;
  // A new strategy with one reference for the caller, or null.
  virtual IVideoQosStrategy* Create(VideoQosKind kind) = 0;
};

// Makes a strategy through the registered factory; null without one.
IVideoQosStrategy* CreateVideoQosStrategy(VideoQosKind kind);

// Registers the product factory (camera and screen-share strategies) when none is registered.
void RegisterVideoQosStrategyFactory();

}  // namespace morvane::av
