/*
 * Copies each frame through, records its input in a ring of recent frames, and adds generated
 * noise when the caller flags the frame as having no input. DtxCngSetup configures the generator
 * and sets ready; until then DtxCngProcess copies and records without adding noise.
 */
#include "libSpeechEngine/dsp/DtxCng.h"

#include <algorithm>
#include <cstring>

namespace VELM_AACLIB_SDK {

void DtxCngSetup(DtxCngState* s, int sampleRate, int channels, float timeConstantMs,
                 float levelDb) {
  if (s == nullptr) return;
  s->core.sampleRate = sampleRate;
  s->core.channels = channels;
  s->core.timeConstantMs = timeConstantMs;
  s->core.targetDb = levelDb;
  // White noise at the level: the comfort-noise shaping filters exist only at some rates.
  s->core.generator.mode = 1;
  s->core.generator.levelDb = levelDb;
  s->core.generator.sampleRate = sampleRate;
  s->core.generator.channels = channels;
  s->core.generator.combine = 0;
  // This call receives the whole core, generator included, so mode and level are written again
  // before GainCurveSetMode uses them.
  AgcSetConstants(&s->core);
  s->core.generator.mode = 1;
  s->core.generator.levelDb = levelDb;
  GainCurveSetMode(&s->core.generator);
  s->historyIndex = 0;
  s->framesSeen = 0;
  s->framesFilled = 0;
  std::memset(s->historyLength, 0, sizeof s->historyLength);
  s->ready = true;
}

void DtxCngProcess(DtxCngState* s, const std::int16_t* in, int samples, std::int16_t* out,
                   int noInput) {
  if (s == nullptr || in == nullptr || out == nullptr || samples <= 0) return;
  if (out != in) std::memcpy(out, in, static_cast<std::size_t>(samples) * sizeof *out);
  const int keep = std::min(samples, kDtxCngMaxFrame);
  // Must run before the noise is added: with out equal to in, the history would otherwise hold
  // noise.
  std::memcpy(s->history[s->historyIndex], in, static_cast<std::size_t>(keep) * sizeof *in);
  s->historyLength[s->historyIndex] = keep;
  s->historyIndex = (s->historyIndex + 1) % kDtxCngHistoryFrames;
  ++s->framesSeen;
  if (!s->ready || noInput == 0) return;
  ++s->framesFilled;
  ModeEffectProcess(&s->core.generator, out, samples, out);
}

}  // namespace VELM_AACLIB_SDK
