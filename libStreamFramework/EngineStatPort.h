#pragma once
// The engine statistics as the device layer and its nodes see them: the few operations they
// call on the engine state object, which lives in a library above this one. The engine state
// registers an adapter here when it is created; with none registered nobody records (every
// report is dropped, no headphones are plugged in). Tests register recorders.
//
// Thread safety: `GetInstance` and `SetInstance` from any thread; the operations are called from
// device callbacks, node threads and the route listener, and the implementation guards itself.

#include <cstdint>

namespace VELM_AACLIB_SDK {

class CAecmAec;

class CEngineStatPort {
 public:
  virtual ~CEngineStatPort() = default;

  // The whole process-wide device error code, after a bit was set or it was cleared.
  virtual void onReportDeviceErrCode(std::int32_t code) = 0;
  virtual bool IsHeadphonePluggedIn() = 0;
  // Output route from the data-source listener: 2 speaker, 3 headphones.
  virtual void OnRouteChange(int route) = 0;
  virtual void SetRecvNetStream(bool on) = 0;
  // The device state just built.
  virtual void OnDevStateSwitched(int state) = 0;
  // The PCM format of a device node: kind 5 capture, 6 render.
  virtual void onReportPCMStrmType(int kind, int sampleRate, int channels) = 0;
  // Kind 5 capture, 6 render; five peak windows.
  virtual void onReportDevMeter(int kind, const std::int16_t* values) = 0;
  // The echo canceller node's formats: kind 0 input, 1 output, 2 far end.
  virtual void onReportAECStrmType(int /*kind*/, int /*sampleRate*/, int /*channels*/) {}
  // The echo canceller node that started (null: it is gone); its AEC state is asked through it.
  virtual void RegisterAecNode(CAecmAec* /*node*/) {}

  static CEngineStatPort* GetInstance();
  static void SetInstance(CEngineStatPort* port);
};

}  // namespace VELM_AACLIB_SDK
