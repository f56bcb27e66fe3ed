/*
 * Turns recorded speech into encoded talk packets and measures how closely a played signal follows
 * a reference. A test can send the packets, reduce both signals to 20-ms envelopes with
 * Envelope20ms and pass these to BestLagCorrelation, which allows for the delay between them. The
 * functions share no state, so they need no set order beyond that flow of data.
 */
#include "libVELM/tests/support/SpeechTalk.h"

#include <algorithm>
#include <cmath>

#include "libSpeechEngine/AutoEnc.h"
#include "libStreamFramework/DatBuf.h"
#include "libVELM/tests/support/VelmFakes.h"
#include "tests/peer/velm/TalkCodec.h"

namespace velm_test {

std::vector<std::string> SpeechTalkPackets(const peer::audio::Samples& speech, int frames,
                                           std::uint32_t uid) {
  constexpr int kRate = 16000;
  constexpr int kFrame = kRate / 50;
  // The negative check comes first because the cast to size_t would turn a negative count into a
  // huge one. Three frames need 960 samples; samples beyond the last frame are ignored.
  if (frames < 0 || speech.size() < static_cast<std::size_t>(frames) * kFrame) return {};
  VELM_AACLIB_SDK::COPUSEnc encoder(kRate, 1, 24000);
  std::vector<std::string> packets;
  for (int i = 0; i < frames; ++i) {
    const std::string pcm(
        reinterpret_cast<const char*>(speech.data() + static_cast<std::size_t>(i) * kFrame),
        kFrame * sizeof(std::int16_t));
    VELM_AACLIB_SDK::CDatBuf* in = PacketBuffer(pcm);
    encoder.SetInput(in);
    // PacketBuffer returns a counted reference, which is given up here once the encoder has taken
    // its input.
    in->Release();
    std::uint8_t coded[1500];
    const int n = encoder.GetEncoded(coded, sizeof coded, nullptr);
    // One failed or empty frame discards the packets built so far, so the caller gets either all
    // frames or none.
    if (n <= 0) return {};
    peer::velm::TalkPacket p;
    p.uid = uid;
    p.timestamp = static_cast<std::uint32_t>(i * kFrame);
    // The first packet has sequence 1 and time stamp 0, the fourth 4 and 960. The cast wraps the
    // sequence to 0 after 65535.
    p.seq = static_cast<std::uint16_t>(i + 1);
    p.flags = 0x3F;  // user id, time stamp, sequence number, prefixes, codec and frame bytes
    p.codec = 14;
    p.mode = 2;
    p.payloads = {std::string(reinterpret_cast<const char*>(coded), static_cast<std::size_t>(n))};
    packets.push_back(peer::velm::encodeTalk(p));
  }
  return packets;
}

std::vector<double> Envelope20ms(const peer::audio::Samples& x, int rate) {
  const std::size_t frame = static_cast<std::size_t>(rate / 50);
  std::vector<double> out;
  // At 48000 Hz a frame is 960 samples. A rate below 50 gives a frame of 0, which would never
  // advance the loop, hence the guard. An incomplete last frame is dropped.
  for (std::size_t at = 0; frame > 0 && at + frame <= x.size(); at += frame) {
    double sum = 0;
    for (std::size_t i = at; i < at + frame; ++i) sum += static_cast<double>(x[i]) * x[i];
    out.push_back(std::sqrt(sum / static_cast<double>(frame)));
  }
  return out;
}

double BestLagCorrelation(const std::vector<double>& reference, const std::vector<double>& played,
                          int minLag, int maxLag, int* lag, const std::vector<bool>* skipReference,
                          const std::vector<bool>* skipPlayed) {
  const auto skipped = [](const std::vector<bool>* skip, long i) {
    return skip != nullptr && i < static_cast<long>(skip->size()) && (*skip)[i];
  };
  double best = -1.0;
  int bestLag = 0;
  const long nRef = static_cast<long>(reference.size());
  const long nPlayed = static_cast<long>(played.size());
  for (int d = minLag; d <= maxLag; ++d) {
    // These bounds keep both indexes in range: with d = -3, i starts at 3 so that i + d is 0; with
    // d = 5 and 80 played frames, i ends at 74.
    const long from = std::max(0L, -static_cast<long>(d));
    const long to = std::min(nRef, nPlayed - d);
    double ma = 0, mb = 0;
    long pairs = 0;
    for (long i = from; i < to; ++i) {
      if (skipped(skipReference, i) || skipped(skipPlayed, i + d)) continue;
      ma += reference[i];
      mb += played[i + d];
      ++pairs;
    }
    if (pairs < 50) continue;
    const double n = static_cast<double>(pairs);
    ma /= n;
    mb /= n;
    double sab = 0, saa = 0, sbb = 0;
    // This pass must leave out the same pairs as the first, or the means would not belong to the
    // data.
    for (long i = from; i < to; ++i) {
      if (skipped(skipReference, i) || skipped(skipPlayed, i + d)) continue;
      const double a = reference[i] - ma;
      const double b = played[i + d] - mb;
      sab += a * b;
      saa += a * a;
      sbb += b * b;
    }
    // A constant envelope has no variance; it scores 0 instead of dividing by zero.
    const double r = saa > 0 && sbb > 0 ? sab / std::sqrt(saa * sbb) : 0.0;
    // The strict comparison keeps the smallest lag among equal scores.
    if (r > best) {
      best = r;
      bestLag = d;
    }
  }
  if (lag != nullptr) *lag = bestLag;
  return best;
}

}  // namespace velm_test
