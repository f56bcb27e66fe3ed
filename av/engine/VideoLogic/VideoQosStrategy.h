#pragma once
// The two video QoS strategies. `CVideoQosStrategy` decides the camera encoder's settings:
// from the server's QoS push (encoder bit maps into the built-in tables, GOP, FEC, MTU) or, once
// a push hands over flow-control parameters, from a local flow-control step at every hello end.
// `CConferenceQosStrategy` decides the screen share's settings from local flow control only.
// Both answer with the media engine's video parameter record.
//
// Thread safety: no lock of their own; the video logics call them on their task threads.

#include <cstdint>
#include <memory>
#include <vector>

#include "av/engine/Include/IVideoQosStrategy.h"
#include "av/engine/VideoLogic/VideoLocalFlowCtrl.h"

namespace morvane::av {

struct VideoEncListEntry {
  std::uint16_t width = 0, height = 0, kbps = 0, fps = 0;
  bool operator==(const VideoEncListEntry&) const = default;
};

// One row of the encoder tables.
struct VideoEncTableRow {
  std::uint32_t width, height, kbps, fps;
};
extern const VideoEncTableRow VP8EncTable[16];
extern const VideoEncTableRow H264EncTable[32];

// The settings a pushed record starts from.
void ResetPushVideoParam(MEVideoParam* out);

class CVideoQosStrategy final : public IVideoQosStrategy {
 public:
  CVideoQosStrategy();
  ~CVideoQosStrategy() override;

  void SetCameraAbility(std::uint32_t ability) override;
  void SetCPUVideoAbility(std::uint16_t ability) override;
  void SetMediaEngine(IMultiMediaEngine* engine) override;
  std::int32_t FillVideoLimit(std::uint32_t value, tagAVGAbilityOption* ability,
                              void* owner) override;
  // The last parameters decided; false while there are none.
  bool GetStartParam(MEVideoParam* out, std::uint8_t mode) override;
  bool OnHelloEnd(std::uint32_t ping, std::uint16_t upLoss, MEVideoParam* out) override;
  bool OnRecv0x1BScPush(tagAVGAbilityOption* push, MEVideoParam* out) override;
  bool SetEncodeParam(const VideoEncodeRequest& request, MEVideoParam* out) override;
  bool AdjustFlowCtrl(MEVideoParam* param, std::uint16_t upLoss) override;
  void GetFlowCtrlState(std::int32_t* state) override;

  // Picks the camera size for `bitrate` from the pushed encoder list.
  void SetVideoParam(std::uint32_t bitrate, MEVideoParam* out);

  // For tests.
  bool UsesLocalFlowCtrl() const { return m_bUseLocalFlowCtrl; }
  const std::vector<VideoEncListEntry>& EncList() const { return m_encList; }
  const CVideoLocalFlowCtrl& FlowCtrl() const { return m_flow; }
  CVideoLocalFlowCtrl& FlowCtrlForTest() { return m_flow; }

 private:
  void Handle0x1BScPush_UdtQosParam(const std::uint8_t* data, std::uint32_t len);
  void FillParamFromFlowCtrl(std::uint32_t lossLevel, MEVideoParam* out,
                             const FlowCtrlResult& result);
  void KeepLast(const MEVideoParam& param);

  std::unique_ptr<MEVideoParam> m_last;
  std::uint16_t m_wCameraAbility = 0;
  std::uint16_t m_wCPUVideoAbility = 12;
  bool m_bUseLocalFlowCtrl = false;
  bool m_bUdtParam = false;
  std::uint32_t m_nUpLoss = 0;
  CVideoLocalFlowCtrl m_flow;
  FlowCtrlResult m_lastResult;
  FlowCtrlAdjustParam m_pushed;
  std::vector<VideoEncListEntry> m_encList;
  IMultiMediaEngine* m_engine = nullptr;  // not owned; only its presence is tested
};

class CConferenceQosStrategy final : public IVideoQosStrategy {
 public:
  CConferenceQosStrategy();

  void SetCameraAbility(std::uint32_t) override {}
  void SetCPUVideoAbility(std::uint16_t) override {}
  void SetMediaEngine(IMultiMediaEngine* engine) override;
  std::int32_t FillVideoLimit(std::uint32_t value, tagAVGAbilityOption* ability,
                              void* owner) override;
  // Starting parameters; `mode` non-zero turns local flow control off.
  bool GetStartParam(MEVideoParam* out, std::uint8_t mode) override;
  bool OnHelloEnd(std::uint32_t ping, std::uint16_t upLoss, MEVideoParam* out) override;
  bool OnRecv0x1BScPush(tagAVGAbilityOption* push, MEVideoParam* out) override;
  bool SetEncodeParam(const VideoEncodeRequest& request, MEVideoParam* out) override;
  bool AdjustFlowCtrl(MEVideoParam* param, std::uint16_t upLoss) override;
  void GetFlowCtrlState(std::int32_t* state) override;

  // For tests.
  bool LocalFlowOn() const { return m_bLocalFlow; }
  const FlowCtrlAdjustParam& Pushed() const { return m_pushed; }
  const CSubVideoLocalFlowCtrl& FlowCtrl() const { return m_flow; }

 private:
  void FillParamFromFlowCtrl(std::int32_t lossLevel, MEVideoParam* out,
                             const FlowCtrlResult& result);

  CSubVideoLocalFlowCtrl m_flow;
  bool m_bLocalFlow = false;
  std::int32_t m_lastLoss = 0;
  std::int32_t m_lastPing = 0;
  FlowCtrlResult m_lastResult;
  FlowCtrlAdjustParam m_pushed;
};

}  // namespace morvane::av
