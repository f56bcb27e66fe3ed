// The encoders: speech through every row of the encoder table and the decoder row of the same
// codec, packets of several frames, the settings the codecs get, the SILK slot's restart after
// empty results, AAC buffering and framing, and PCM passed through bit-exact.

#include <gtest/gtest.h>
#include <opus/opus.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "libOSCpp/SysLog.h"
#include "libSpeechEngine/AutoDec.h"
#include "libSpeechEngine/AutoEnc.h"
#include "libStreamFramework/DatBuf.h"
#include "libStreamFramework/ObserverPort.h"
#include "tests/peer/audio/Corpus.h"

using namespace VELM_AACLIB_SDK;

namespace {

// Drives the speech encoders and decoders with a speech recording or a computed tone in 20 ms
// blocks and checks packet sizes, header bytes, signal quality, concealment and log lines. Samples
// are wrapped by CodecBuffer, pass through SetInput and GetEncoded, and the coded bytes go back in
// through CodedBuffer, SetInput and GetDecoded. The fixture loads the recording and routes the
// engine's log into gCodecLines, which gCodecMu guards. The captured lines outlive a test, so a
// test that counts or searches them clears the list first. Two tests also change process-wide
// state, the observer instance and m_memplckind, and put it back before they end.
std::mutex gCodecMu;
std::vector<std::string> gCodecLines;
// Runs inside the engine's logging call and takes gCodecMu, which is not recursive. A test must
// therefore not hold the lock while it calls something that may log on the same thread.
void CodecCapture(const char* line) {
  std::lock_guard<std::mutex> g(gCodecMu);
  gCodecLines.emplace_back(line);
}

// Returns a buffer with one reference that belongs to the caller, who releases it after SetInput.
// The block's own reference is dropped once the buffer has it, so the payload lives as long as the
// buffer. `count` is in 16-bit values over all channels, while m_nLength is in bytes: 960 values
// give 1920.
CDatBuf* CodecBuffer(const std::int16_t* samples, int count) {
  auto* b = new CDatBuf;
  b->AddRef();
  auto* blk = new CDatBlk(count * 2 + 16);
  blk->AddRef();
  b->SetPayload(blk);
  blk->Release();
  std::memcpy(b->GetData(), samples, static_cast<size_t>(count) * 2);
  b->m_nLength = count * 2;
  return b;
}

// Same ownership as CodecBuffer, but for coded bytes. An empty vector gives a buffer of length 0,
// which the loss tests send together with DATBUF_FLAG_LOST in place of a packet.
CDatBuf* CodedBuffer(const std::vector<std::uint8_t>& bytes) {
  auto* b = new CDatBuf;
  b->AddRef();
  auto* blk = new CDatBlk(static_cast<int>(bytes.size()) + 16);
  blk->AddRef();
  b->SetPayload(blk);
  blk->Release();
  if (!bytes.empty()) std::memcpy(b->GetData(), bytes.data(), bytes.size());
  b->m_nLength = static_cast<int>(bytes.size());
  return b;
}

// Encodes and decodes `in` (mono at `rate`) frame by frame.
peer::audio::Samples CodecRoundTrip(CEncBase& enc, CDecBase& dec, const peer::audio::Samples& in,
                                    int rate) {
  // 20 ms of mono samples: 960 at 48000, 320 at 16000, 160 at 8000. A shorter rest at the end of
  // `in` is not encoded.
  const int frame = rate / 50;
  peer::audio::Samples out;
  std::vector<std::uint8_t> coded(4000);
  std::vector<std::uint8_t> pcm(static_cast<size_t>(frame) * 2);
  for (size_t at = 0; at + static_cast<size_t>(frame) <= in.size();
       at += static_cast<size_t>(frame)) {
    CDatBuf* b = CodecBuffer(in.data() + at, frame);
    enc.SetInput(b);
    b->Release();
    const int n = enc.GetEncoded(coded.data(), static_cast<int>(coded.size()), nullptr);
    // No packet yet is a normal result while an encoder gathers input, so the loop goes on with
    // the next frame.
    if (n <= 0) continue;
    CDatBuf* c = CodedBuffer(std::vector<std::uint8_t>(coded.begin(), coded.begin() + n));
    dec.SetInput(c);
    c->Release();
    DecFrameInfo info;
    // One packet may hold several frames. Each call takes out one, and info.framesLeft says
    // whether to ask again; a short result ends the packet without adding to `out`.
    do {
      if (dec.GetDecoded(pcm.data(), frame * 2, &info) != frame * 2) break;
      const size_t old = out.size();
      out.resize(old + static_cast<size_t>(frame));
      std::memcpy(out.data() + old, pcm.data(), pcm.size());
    } while (info.framesLeft > 0);
  }
  return out;
}

class CodecsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CVELMExtLog::SetCallback(&CodecCapture);
    // The loader reports failure as text, so an empty string means that the recording was read.
    ASSERT_EQ(peer::audio::loadSpeechCorpus(&speech48_), "");
    // Two seconds at 48 kHz, 96000 samples. That is exactly 100 frames of 20 ms, so the round
    // trips lose nothing to a partial frame and can compare lengths directly.
    speech48_.resize(48000 * 2);
  }
  // Stops captures between tests, but leaves the lines gathered so far in gCodecLines.
  void TearDown() override { CVELMExtLog::SetCallback(nullptr); }
  peer::audio::Samples speech48_;
};

TEST_F(CodecsTest, SpeechSurvivesOpusAndPcmPassesExactly) {
  for (int rate : {48000, 16000}) {
    SCOPED_TRACE(rate);
    const auto in = rate == 48000 ? speech48_ : peer::audio::resample(speech48_, 48000, rate);
    COPUSEnc enc(rate, 1, 40000);
    COPUSDec dec(rate, 1);
    const auto out = CodecRoundTrip(enc, dec, in, rate);
    ASSERT_EQ(out.size(), in.size());
    // The codec shifts the signal in time, so the shift is looked for first, up to 20 ms, and the
    // two signals are compared with it taken out. Without that step even a good decode would
    // correlate poorly.
    const int delay = peer::audio::delayByCrossCorrelation(in, out, rate / 50);
    EXPECT_GE(peer::audio::normalizedCorrelation(in, out, delay), 0.7);
  }
  const auto in8 = peer::audio::resample(speech48_, 48000, 8000);
  CPCMEnc pcmEnc(8000, 1);
  CPCMDec pcmDec;
  // PCM has neither loss nor delay, so the whole vectors must be equal, length included.
  EXPECT_EQ(CodecRoundTrip(pcmEnc, pcmDec, in8, 8000), in8);
}

TEST_F(CodecsTest, OpusPacketsOfThreeFramesAndSettings) {
  COPUSEnc enc(48000, 1, 40000);
  EXPECT_EQ(enc.FrameDurationForTesting(), 5004) << "20 ms at creation";
  // Three 20 ms frames are joined in one packet, which moves the duration setting from 5004 to
  // 5006.
  enc.SetPacketSizeInband(3);
  EXPECT_EQ(enc.FrameDurationForTesting(), 5006);
  std::vector<std::uint8_t> coded(4000);
  std::vector<int> sizes;
  for (int k = 0; k < 3; ++k) {
    CDatBuf* b = CodecBuffer(speech48_.data() + 960 * k, 960);
    enc.SetInput(b);
    b->Release();
    sizes.push_back(enc.GetEncoded(coded.data(), static_cast<int>(coded.size()), nullptr));
  }
  // The first two frames are only gathered. The third completes 3 * 960 = 2880 samples, and the
  // Opus library's own packet parser confirms that count below.
  EXPECT_EQ(sizes[0], 0);
  EXPECT_EQ(sizes[1], 0);
  ASSERT_GT(sizes[2], 0);
  EXPECT_EQ(opus_packet_get_nb_samples(coded.data(), sizes[2], 48000), 2880) << "one 60-ms frame";
  for (auto [given, applied] : {std::pair{2, 5}, {7, 7}, {12, 10}}) {
    // Called before the lock is taken, because the log line it causes arrives through
    // CodecCapture, which locks the same mutex. The pairs show the range kept: 2 is raised to 5, 7
    // stays and 12 is lowered to 10, while the log line names the value that was given.
    enc.SetComplexity(given);
    EXPECT_EQ(enc.ComplexityForTesting(), applied);
    std::lock_guard<std::mutex> g(gCodecMu);
    EXPECT_NE(gCodecLines.back().find("nComplexity=" + std::to_string(given) + "]"),
              std::string::npos)
        << gCodecLines.back();
  }
}

// Encodes and decodes interleaved `in` of `channels` at `rate` frame by frame; the first channel
// of what comes out.
peer::audio::Samples CodecRowTrip(CEncBase& enc, CDecBase& dec, const peer::audio::Samples& in,
                                  int rate, int channels) {
  // Counts interleaved values, not sample frames: 960 for 48000 mono and 1920 for 48000 stereo.
  const int frame = rate / 50 * channels;
  peer::audio::Samples out;
  std::vector<std::uint8_t> coded(4000);
  std::vector<std::int16_t> pcm(static_cast<size_t>(frame));
  for (size_t at = 0; at + static_cast<size_t>(frame) <= in.size();
       at += static_cast<size_t>(frame)) {
    CDatBuf* b = CodecBuffer(in.data() + at, frame);
    // Media time is in units of 100 ns. The second stereo block at 48000 starts at value 1920, so
    // 1920 / 2 * 10000000 / 48000 gives 200000, which is 20 ms, and the added 1 keeps the first
    // block's time from being 0.
    b->m_llMediaTime = static_cast<std::int64_t>(at / channels) * 10000000 / rate + 1;
    enc.SetInput(b);
    b->Release();
    std::int64_t sampleTime = 0;
    const int n = enc.GetEncoded(coded.data(), static_cast<int>(coded.size()), &sampleTime);
    if (n <= 0) continue;
    CDatBuf* c = CodedBuffer(std::vector<std::uint8_t>(coded.begin(), coded.begin() + n));
    dec.SetInput(c);
    c->Release();
    DecFrameInfo info;
    do {
      if (dec.GetDecoded(reinterpret_cast<std::uint8_t*>(pcm.data()), frame * 2, &info) !=
          frame * 2) {
        break;
      }
      // Keeps channel 0 alone. The caller writes the same sample to all channels, so this one can
      // be compared with its mono signal.
      for (int i = 0; i < frame; i += channels) out.push_back(pcm[static_cast<size_t>(i)]);
    } while (info.framesLeft > 0);
  }
  return out;
}

TEST_F(CodecsTest, EveryEncoderRowDecodesThroughItsDecoderRow) {
  for (int row = 0; row < kEncFormatCount; ++row) {
    const EncFormatEntry& e = g_EncFormatTable[row];
    SCOPED_TRACE(row);
    // The decoder row is looked up by codec and format, not by the encoder's row number, so the
    // two tables need not have the same order.
    const int dec = FindDecFormat(e.codec, e.sampleRate, e.channels, e.bitsPerSample);
    ASSERT_GE(dec, 0);
    const auto mono = e.sampleRate == 48000 ? speech48_
                                            : peer::audio::resample(speech48_, 48000, e.sampleRate);
    peer::audio::Samples in;
    // Repeats each mono sample once per channel, which makes interleaved input with equal
    // channels.
    for (std::int16_t v : mono) in.insert(in.end(), static_cast<size_t>(e.channels), v);
    std::unique_ptr<CEncBase> enc(
        e.create(e.sampleRate, e.channels, e.frameDuration, e.codec, e.defaultBitRate));
    const DecFormatEntry& d = g_DecFormatTable[dec];
    std::unique_ptr<CDecBase> decoder(d.create(d.sampleRate, d.channels, d.frameDuration, d.codec));
    ASSERT_TRUE(enc && decoder);
    enc->SetBitRate(e.defaultBitRate);
    enc->SetPacketSizeInband(1);
    const auto out = CodecRowTrip(*enc, *decoder, in, e.sampleRate, e.channels);
    // This codec id is held to exact equality; the correlation check below is for the codecs that
    // lose detail.
    if (e.codec == 0x1001) {
      EXPECT_EQ(out, mono);
      continue;
    }
    // Up to a fifth of the signal may be missing, since an encoder that still holds buffered
    // samples when the input ends puts out less than it took in.
    ASSERT_GT(out.size(), mono.size() * 8 / 10);
    const int delay = peer::audio::delayByCrossCorrelation(mono, out, e.sampleRate / 10);
    EXPECT_GE(peer::audio::normalizedCorrelation(mono, out, delay), 0.7) << "delay " << delay;
  }
}

TEST_F(CodecsTest, SilkSlotPacketsAndRestartAfterNineEmptyResults) {
  const auto in = peer::audio::resample(speech48_, 48000, 16000);
  std::vector<std::uint8_t> coded(2000);
  // `at` and `samples` count 16 kHz mono samples, so 320 is a 20 ms frame and 160 is half of one.
  auto feed = [&](CSILKEnc& enc, int at, int samples) {
    CDatBuf* b = CodecBuffer(in.data() + at, samples);
    enc.SetInput(b);
    b->Release();
    return enc.GetEncoded(coded.data(), static_cast<int>(coded.size()), nullptr);
  };
  {
    CSILKEnc enc(16000, 1, 42200);
    enc.SetPacketSizeInband(3);
    EXPECT_EQ(enc.ControlForTesting().packetSize, 960);
    enc.SetPacketSizeInband(5);
    std::vector<int> sizes;
    for (int k = 0; k < 10; ++k) sizes.push_back(feed(enc, 320 * k, 320));
    // With five frames to a packet, calls 4 and 9 give one and the other eight return 0.
    for (int k = 0; k < 10; ++k) EXPECT_EQ(sizes[static_cast<size_t>(k)] > 0, k % 5 == 4) << k;
    std::uint16_t length = 0;
    // The slot puts a two-byte length in front of the Opus packet. It counts the packet without
    // itself, hence length + 2 for the whole result and coded.data() + 2 for the parser, which
    // finds 5 * 320 = 1600 samples.
    std::memcpy(&length, coded.data(), 2);
    EXPECT_EQ(length + 2, sizes[9]) << "host-order length framing";
    EXPECT_EQ(opus_packet_get_nb_samples(coded.data() + 2, length, 16000), 1600);
    // Once encoding has begun a new packet size waits for the next packet that comes out.
    enc.SetPacketSizeInband(1);
    EXPECT_EQ(enc.ControlForTesting().packetSize, 1600);
    // Frames 10 to 13 still gather under the old size of 1600. Frame 14 completes that packet, and
    // only then does the size become 320.
    for (int k = 10; k < 14; ++k) EXPECT_EQ(feed(enc, 320 * k, 320), 0) << k;
    EXPECT_GT(feed(enc, 320 * 14, 320), 0);
    EXPECT_EQ(enc.ControlForTesting().packetSize, 320);
    EXPECT_GT(feed(enc, 320 * 15, 320), 0) << "single-frame packets from here on";
  }
  {
    // Eight empty results then a full packet: no restart.
    CSILKEnc enc(16000, 1, 42200);
    enc.SetPacketSizeInband(5);
    // Half frames give more empty results than full ones before a packet is due: 8 * 160 = 1280
    // samples is still short of 1600. The 320 samples that follow complete the packet.
    for (int k = 0; k < 8; ++k) EXPECT_EQ(feed(enc, 160 * k, 160), 0);
    EXPECT_EQ(enc.NullPacketsForTesting(), 8);
    EXPECT_GT(feed(enc, 1280, 320), 0);
  }
  {
    // The ninth empty result restarts the encoder: the gathered samples are gone.
    CSILKEnc enc(16000, 1, 42200);
    enc.SetPacketSizeInband(5);
    gCodecLines.clear();
    // Nine half frames are 1440 samples, still too few for a packet, so the ninth call is empty as
    // well and takes the count to the point where the encoder restarts and the count returns to 0.
    for (int k = 0; k < 9; ++k) EXPECT_EQ(feed(enc, 160 * k, 160), 0);
    EXPECT_EQ(enc.NullPacketsForTesting(), 0);
    EXPECT_EQ(enc.ControlForTesting().packetSize, 1600) << "settings kept over the restart";
    // Had the 1440 samples been kept, these 320 would bring the total to 1760, past 1600, and a
    // packet would come out. A result of 0 shows that gathering began anew.
    EXPECT_EQ(feed(enc, 1440, 320), 0);
    std::lock_guard<std::mutex> g(gCodecMu);
    bool logged = false;
    for (const auto& l : gCodecLines) logged |= l.find("SILKEnc encode Reset") != std::string::npos;
    EXPECT_TRUE(logged);
  }
}

// A steady tone keeps its level wherever a SILK-slot decoder starts (a student who joins while
// the teacher talks) and after lost packets: 3 s of a 440-Hz tone of amplitude 0.5 through each
// SILK-slot row, decoded from every packet of the first 1.5 s on, and from the start with one
// packet in ten lost. No frame may peak 3 dB over the sent amplitude, and the tone must be there
// (frame level within 3 dB of the sent one from the second half-second on).
TEST_F(CodecsTest, SilkSlotToneKeepsItsLevelWhereverDecodingStartsAndAfterLosses) {
  constexpr double kAmplitude = 0.5 * 32768.0;
  // An amplitude of 16384 gives a peak limit of 23170, and the sent RMS is 16384 / sqrt(2), about
  // 11585.
  const int loudLimit = static_cast<int>(kAmplitude * std::sqrt(2.0));  // +3 dB
  const double rmsSent = kAmplitude / std::sqrt(2.0);
  int rows = 0;
  for (int row = 0; row < kEncFormatCount; ++row) {
    const EncFormatEntry& e = g_EncFormatTable[row];
    if (e.codec != 0x1006) continue;
    ++rows;
    SCOPED_TRACE(e.sampleRate);
    const int frame = e.sampleRate / 50;
    std::unique_ptr<CEncBase> enc(
        e.create(e.sampleRate, e.channels, e.frameDuration, e.codec, e.defaultBitRate));
    ASSERT_TRUE(enc);
    // The encoder node's configuration of a stream without loss protection.
    enc->SetBitRate(e.defaultBitRate);
    enc->SetPacketSizeInband(1);
    enc->SetPacketLossPercentage(0);
    std::vector<std::vector<std::uint8_t>> packets;
    std::vector<std::int16_t> tone(static_cast<size_t>(frame));
    std::vector<std::uint8_t> coded(2000);
    for (int k = 0; k < 150; ++k) {
      for (int i = 0; i < frame; ++i) {
        // Time runs on from the start of the stream, not from the start of the frame, so the tone
        // has no jump in phase at frame borders that could raise a peak by itself.
        const double t = static_cast<double>(k * frame + i) / e.sampleRate;
        tone[static_cast<size_t>(i)] =
            static_cast<std::int16_t>(std::lround(kAmplitude * std::sin(2.0 * M_PI * 440.0 * t)));
      }
      CDatBuf* b = CodecBuffer(tone.data(), frame);
      enc->SetInput(b);
      b->Release();
      const int n = enc->GetEncoded(coded.data(), static_cast<int>(coded.size()), nullptr);
      // One packet per frame is required here, because the loops below use the packet index as the
      // frame index.
      ASSERT_GT(n, 0) << k;
      packets.emplace_back(coded.begin(), coded.begin() + n);
    }
    const int decRow = FindDecFormat(e.codec, e.sampleRate, e.channels, e.bitsPerSample);
    ASSERT_GE(decRow, 0);
    const DecFormatEntry& d = g_DecFormatTable[decRow];
    struct Start {
      int first;      // the first packet the decoder is given
      int lossPhase;  // packets with index % 10 == lossPhase are lost; -1 none
    };
    std::vector<Start> starts;
    // Starts 1 to 74 each decode 75 packets, so the last index used is 74 + 74 = 148, inside the
    // 150 encoded.
    for (int first = 1; first < 75; ++first) starts.push_back({first, -1});
    // Ten more runs start at packet 0, one for each loss position. Phase 0 loses the very first
    // packet, so that decoder has to begin with a loss.
    for (int phase = 0; phase < 10; ++phase) starts.push_back({0, phase});
    for (const Start& s : starts) {
      // A new decoder for each start, so that no state from an earlier run hides a bad beginning.
      std::unique_ptr<CDecBase> dec(d.create(d.sampleRate, d.channels, d.frameDuration, d.codec));
      ASSERT_TRUE(dec);
      std::vector<std::int16_t> pcm(static_cast<size_t>(frame));
      int loudest = 0, loudestAt = -1;
      double rmsSum = 0;
      int rmsFrames = 0;
      for (int k = s.first; k < s.first + 75; ++k) {
        // A loss phase of -1 matches no index, since k % 10 is not negative here.
        const bool lost = k % 10 == s.lossPhase;
        CDatBuf* c =
            CodedBuffer(lost ? std::vector<std::uint8_t>{} : packets[static_cast<size_t>(k)]);
        if (lost) c->m_uFlags |= DATBUF_FLAG_LOST;
        dec->SetInput(c);
        c->Release();
        // A lost packet must still give a full frame, so playback keeps its pace whether or not
        // data came.
        ASSERT_EQ(dec->GetDecoded(reinterpret_cast<std::uint8_t*>(pcm.data()), frame * 2, nullptr),
                  frame * 2);
        double energy = 0;
        for (std::int16_t v : pcm) {
          if (std::abs(v) > loudest) {
            loudest = std::abs(v);
            loudestAt = k - s.first;
          }
          energy += static_cast<double>(v) * v;
        }
        // The level is averaged from the 26th frame on, after half a second of settling, and
        // leaves out the frames made for lost packets. The peak check above covers those frames
        // too.
        if (k - s.first >= 25 && !lost) {
          rmsSum += std::sqrt(energy / frame);
          ++rmsFrames;
        }
      }
      SCOPED_TRACE("decoding from packet " + std::to_string(s.first) + ", loss phase " +
                   std::to_string(s.lossPhase));
      EXPECT_LE(loudest, loudLimit) << "frame " << loudestAt << " after the start";
      const double rms = rmsSum / std::max(rmsFrames, 1);
      // The level must lie within 3 dB either way, about 8192 to 16384 for a sent RMS of 11585.
      EXPECT_GE(rms, rmsSent / std::sqrt(2.0));
      EXPECT_LE(rms, rmsSent * std::sqrt(2.0));
    }
  }
  // Without this count, a table with no matching row would let the test pass with nothing checked.
  EXPECT_EQ(rows, 2) << "the SILK slot's two rows";
}

TEST_F(CodecsTest, AacBuffersWholeFramesAndFramesItsOutput) {
  peer::audio::Samples stereo;
  for (size_t i = 0; i < 960 * 4; ++i) stereo.insert(stereo.end(), 2, speech48_[i]);
  for (int codec : {0x100B, 0x100A}) {
    SCOPED_TRACE(codec);
    CFDKAACEnc enc(48000, 2, codec, 24000);
    ASSERT_TRUE(enc.IsOpen());
    // One AAC frame of input: 1024 samples * 2 channels * 2 bytes.
    EXPECT_EQ(enc.FrameBytesForTesting(), 4096);
    std::vector<std::uint8_t> coded(2000);
    std::int64_t sampleTime = -1;
    CDatBuf* b = CodecBuffer(stereo.data(), 1920);
    enc.SetInput(b);
    b->Release();
    // The first block brings 3840 bytes, less than the 4096 a frame needs, so nothing is encoded
    // yet.
    EXPECT_EQ(enc.GetEncoded(coded.data(), 2000, &sampleTime), 0);
    b = CodecBuffer(stereo.data() + 1920, 1920);
    enc.SetInput(b);
    b->Release();
    const int n = enc.GetEncoded(coded.data(), 2000, &sampleTime);
    // The second block makes 7680 bytes; one frame takes 4096 and 3584 wait for the next call.
    EXPECT_EQ(enc.BufferedBytesForTesting(), 3584);
    // The first byte describes the frame: the high four bits give the length of the config that
    // follows, the next three bits a code for the frame length, and the lowest bit is set for
    // stereo.
    const int asc = coded[0] >> 4;
    EXPECT_GE(asc, 2);
    EXPECT_GE(n, 1 + asc) << "descriptor and config even before the first access unit";
    EXPECT_EQ(coded[0] & 1, 1) << "stereo";
    EXPECT_EQ((coded[0] >> 1) & 7, 3) << "1024-sample frames";
    // The first five bits of an AudioSpecificConfig are the audio object type, so a shift by 3
    // leaves the type.
    EXPECT_EQ(coded[1] >> 3, 2) << "AAC-LC in the AudioSpecificConfig";
    // In whole milliseconds: 1024 * 1000 / 48000 is cut to 21, and 20 more give 41.
    EXPECT_EQ(enc.GetDelay(), 1024 * 1000 / 48000 + 20);
  }
  // A frame that does not fit the caller's area is not written.
  CFDKAACEnc enc(48000, 2, 0x100C, 24000);
  std::vector<std::uint8_t> tiny(2, 0xEE);
  std::int64_t sampleTime = 0;
  for (int k = 0; k < 3; ++k) {
    CDatBuf* b = CodecBuffer(stereo.data() + 1920 * k, 1920);
    enc.SetInput(b);
    b->Release();
    // The first 0 means that input is still being gathered. From the second block on a frame is
    // due, but one descriptor byte and a config of at least two bytes already exceed the room of
    // 2. The return value is the same in both cases, so GetLastError is what tells them apart.
    EXPECT_EQ(enc.GetEncoded(tiny.data(), 2, &sampleTime), 0);
  }
  EXPECT_EQ(tiny, std::vector<std::uint8_t>(2, 0xEE));
  EXPECT_NE(enc.GetLastError(), 0);
}

// An encoder closed before its first frame (the microphone turned on and off again): the codec
// library's closing line goes to the engine's log, not to the terminal.
TEST_F(CodecsTest, AacClosedUnusedWritesTheLibrarysLineToTheEngineLog) {
  {
    // The lock ends with this block, before the encoder is made, because its log lines come back
    // through CodecCapture and need the mutex.
    std::lock_guard<std::mutex> g(gCodecMu);
    gCodecLines.clear();
  }
  ::testing::internal::CaptureStderr();
  {
    // The inner scope destroys the encoder with no input given, and the library's closing line has
    // to be out before the captured output is read.
    CFDKAACEnc enc(48000, 1, 0x100C, 24000);
    ASSERT_TRUE(enc.IsOpen());
  }
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  std::lock_guard<std::mutex> g(gCodecMu);
  EXPECT_TRUE(std::any_of(gCodecLines.begin(), gCodecLines.end(),
                          [](const std::string& line) {
                            return line.find("[AUTOENC] codec: [aac @ ") != std::string::npos &&
                                   line.find("Qavg") != std::string::npos;
                          }))
      << gCodecLines.size() << " lines";
}

// An observer with the AAC raw-stream source on that keeps every record.
class RawStreamObserver final : public CObserverPort {
 public:
  void ReInitRingbufSize(int) override {}
  const char* FormatSrcStatLine(int) override { return ""; }
  // Turns on source 8 alone; the other sources stay off, so records come from the raw stream.
  bool IsSrcOn(int src) override { return src == 8; }
  int WriteRawRecord(const void* record, int bytes) override {
    const auto* p = static_cast<const std::uint8_t*>(record);
    // Copies the bytes, so a record stays readable after the call that delivered it.
    records.emplace_back(p, p + bytes);
    return 0;
  }
  std::vector<std::vector<std::uint8_t>> records;
};

TEST_F(CodecsTest, AacHeCodecWritesRawStreamRecordsToTheObserver) {
  RawStreamObserver observer;
  CObserverPort::SetInstance(&observer);
  peer::audio::Samples stereo;
  for (size_t i = 0; i < 960 * 6; ++i) stereo.insert(stereo.end(), 2, speech48_[i]);
  std::vector<std::uint8_t> coded(2000);
  std::vector<std::vector<std::uint8_t>> frames;
  // 0x100C runs first, so the check for an empty record list is made before 0x100A adds to it.
  for (int codec : {0x100C, 0x100A}) {
    CFDKAACEnc enc(48000, 2, codec, 24000);
    for (int k = 0; k < 6; ++k) {
      CDatBuf* b = CodecBuffer(stereo.data() + 1920 * k, 1920);
      // Each block is 20 ms, 200000 units of 100 ns, after the one before.
      b->m_llMediaTime = 1000000 + k * 200000;
      enc.SetInput(b);
      b->Release();
      std::int64_t sampleTime = 0;
      const int n = enc.GetEncoded(coded.data(), 2000, &sampleTime);
      if (n > 0 && codec == 0x100A) frames.emplace_back(coded.begin(), coded.begin() + n);
    }
    if (codec == 0x100C) EXPECT_TRUE(observer.records.empty()) << "only the HE codec id";
  }
  // Detached before the ASSERT lines, which can leave the test early; otherwise the engine would
  // keep a pointer to an observer that no longer exists.
  CObserverPort::SetInstance(nullptr);
  ASSERT_EQ(observer.records.size(), frames.size());
  ASSERT_FALSE(frames.empty());
  for (size_t i = 0; i < frames.size(); ++i) {
    const auto& r = observer.records[i];
    const int bytes = static_cast<int>(frames[i].size());
    ASSERT_EQ(static_cast<int>(r.size()), bytes + 44) << "the observer adds the length word";
    // The header is eleven 32-bit words, 44 bytes, and the coded frame follows it unchanged.
    std::int32_t w[11];
    std::memcpy(w, r.data(), sizeof(w));
    EXPECT_EQ(w[1], 40);
    EXPECT_EQ(w[2], 0x100A);
    EXPECT_EQ(w[3], 48000);
    EXPECT_EQ(w[4], 2);
    EXPECT_EQ(w[6], 1024);
    EXPECT_EQ(w[7], 1024 * 400000 / 1920);
    // The duration of 1024 samples at 48000 in units of 100 ns, cut to 213333.
    EXPECT_EQ(w[8], 1000000 + static_cast<int>(i + 1) * 200000 - w[7]) << "input time - duration";
    // The first block gives no frame, so frame i comes from block i + 1. For i = 0 that is 1000000
    // + 200000 - 213333 = 986667.
    EXPECT_EQ(w[10], bytes);
    EXPECT_TRUE(std::equal(frames[i].begin(), frames[i].end(), r.begin() + 44));
  }
}

TEST_F(CodecsTest, PlcKindTwoLeavesOnlyTheFirstLossOfARunToTheCodec) {
  CFDKAACEnc enc(48000, 2, 0x100C, 64000);
  std::vector<std::vector<std::uint8_t>> packets;
  std::vector<std::uint8_t> coded(2000);
  peer::audio::Samples stereo;
  // Skips the first 4800 samples, a tenth of a second of the recording.
  for (size_t i = 0; i < 960 * 12; ++i) stereo.insert(stereo.end(), 2, speech48_[i + 4800]);
  for (int k = 0; k < 12; ++k) {
    CDatBuf* b = CodecBuffer(stereo.data() + 1920 * k, 1920);
    enc.SetInput(b);
    b->Release();
    std::int64_t sampleTime = 0;
    const int n = enc.GetEncoded(coded.data(), 2000, &sampleTime);
    // Keeps a result only if it is longer than the descriptor byte and the config, so that each
    // stored packet carries coded audio.
    if (n > 1 + (coded[0] >> 4)) packets.emplace_back(coded.begin(), coded.begin() + n);
  }
  ASSERT_GE(packets.size(), 4u);
  for (int kind : {0, 2}) {
    SCOPED_TRACE(kind);
    // Set before the decoder is made, so the whole life of this decoder runs under one kind.
    m_memplckind = kind;
    gCodecLines.clear();
    CFDKAACDec dec(48000, 2);
    std::vector<std::uint8_t> pcm(3840);
    // A null payload stands for a lost packet and is sent as an empty buffer with the lost flag.
    auto feed = [&](const std::vector<std::uint8_t>* payload) {
      CDatBuf* in = CodedBuffer(payload != nullptr ? *payload : std::vector<std::uint8_t>{});
      if (payload == nullptr) in->m_uFlags |= DATBUF_FLAG_LOST;
      dec.SetInput(in);
      in->Release();
      DecFrameInfo info;
      return dec.GetDecoded(pcm.data(), 3840, &info);
    };
    for (int k = 0; k < 3; ++k) feed(&packets[static_cast<size_t>(k)]);
    for (int k = 0; k < 4; ++k) EXPECT_EQ(feed(nullptr), 3840);
    // All four losses give a full 3840 bytes. Under kind 0 the codec conceals each of them; under
    // kind 2 it does so for the first, and the other three frames are filled without it.
    EXPECT_EQ(dec.CodecConcealsForTesting(), kind == 2 ? 1 : 4);
    EXPECT_EQ(feed(&packets[3]), 3840);
    feed(nullptr);
    EXPECT_EQ(dec.CodecConcealsForTesting(), kind == 2 ? 2 : 5) << "a new run starts again";
    std::lock_guard<std::mutex> g(gCodecMu);
    int runLines = 0;
    for (const auto& l : gCodecLines) runLines += l.find(" PLC2 run!") != std::string::npos;
    // Two runs of losses have begun by now, one of four and one of a single packet, yet kind 2 has
    // written one line and kind 0 none.
    EXPECT_EQ(runLines, kind == 2 ? 1 : 0);
  }
  // The setting is global, so it goes back to 0 for the tests that run later in this process.
  m_memplckind = 0;
}

}  // namespace
