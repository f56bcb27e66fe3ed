#pragma once
// A stand-alone whitening filter: lifts luminance through a curve, keeps the chroma, mixes in a
// soft-light overlay by a colour-temperature value, and blends the result with the input by
// `whiteDegree`. The "temperature" uniform is (t − 5000) × 0.0004 below 5000 and
// (t − 5000) × 0.00006 from 5000 on (4650 → −0.14, 5000 → 0, 6000 → 0.06).
//
// Lives on the processing queue; the setters from any thread.

#include "platform/gpu/Filter.h"

namespace glisk {

class GliskWhiteFilter : public platform::gpu::Filter {
 public:
  GliskWhiteFilter();
  void setTemperature(double temperature);
  void setWhiteDegree(double degree);
  double temperature() const { return temperature_; }
  double whiteDegree() const { return whiteDegree_; }

  // The uniform value of a temperature.
  static float temperatureUniform(double temperature);

 private:
  double temperature_ = 0.0;
  double whiteDegree_ = 0.0;
};

}  // namespace glisk
