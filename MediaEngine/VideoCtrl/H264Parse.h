#pragma once
// Reading received H.264 far enough to learn the QP of its slices.
//
// `GetFrameQp` splits an Annex B frame into NAL units (start code 00 00 01, which also ends a
// 4-byte start code), removes emulation-prevention bytes, keeps the sequence and picture
// parameter sets it meets, and parses slice headers up to slice_qp_delta (H.264 7.3.2.1,
// 7.3.2.2 with the full slice-group syntax, 7.3.3, 9.1).
//
// Bytes come from the network: every read goes through a bit reader bounded by the payload's
// bit length (8 × payload bytes − the RBSP trailing bits); reading past it, an Exp-Golomb code
// of more than 31 leading zeros, or a value out of its range is a syntax error (−1) that leaves
// the stored QP and parameter-set slots as they were.
//
// One context per decoded stream; it lives on its caller's thread and reuses one NAL buffer.

#include <cstdint>
#include <memory>
#include <vector>

struct H264Sps {
  int profileIdc = 0;
  int chromaFormatIdc = 1;
  int separateColourPlane = 0;
  int bitDepthLuma = 8;
  int log2MaxFrameNum = 4;
  int picOrderCntType = 0;
  int log2MaxPicOrderCntLsb = 4;
  int deltaPicOrderAlwaysZero = 0;
  int frameMbsOnly = 1;
};

struct H264Pps {
  int spsId = 0;
  int entropyCodingMode = 0;
  int bottomFieldPicOrderInFramePresent = 0;
  int numRefIdxL0DefaultActive = 1;
  int numRefIdxL1DefaultActive = 1;
  int weightedPred = 0;
  int weightedBipredIdc = 0;
  int picInitQp = 26;
  int redundantPicCntPresent = 0;
};

struct H264ParseContext {
  int nalRefIdc = 0;  // with the forbidden bit: the three bits above nal_unit_type
  int nalUnitType = 0;
  std::unique_ptr<H264Sps> sps[32];
  std::unique_ptr<H264Pps> pps[256];
  H264Sps activeSps;
  H264Pps activePps;
  int fieldPic = 0;
  int bottomField = 0;
  int numRefIdxActive[2] = {1, 1};
  int weightMode = 0;
  int32_t lastQp = 0;
  std::vector<uint8_t> nalBuffer;  // reused by UnescapeNal; 16 zero bytes follow the payload
};

// A bounded most-significant-bit-first reader.
struct H264BitReader {
  const uint8_t* data = nullptr;
  uint32_t bitPos = 0;
  uint32_t bitEnd = 0;  // readable bits
  bool failed = false;

  H264BitReader(const uint8_t* d, uint32_t bits) : data(d), bitEnd(bits) {}
  uint32_t ReadBits(int n);  // n ≤ 32; 0 and `failed` past the end
  uint32_t ReadBit() { return ReadBits(1); }
  uint32_t ReadUe();  // 9.1; `failed` on > 31 leading zeros or past the end
  int32_t ReadSe();
};

// Skips one scaling list of `size` entries (7.3.2.1.1.1). A delta_scale outside −128..127 is a
// syntax error (false), as is running out of bits.
bool H264SkipScalingList(H264BitReader* r, int size);

// QP (0..51 at 8 bits; outside is a syntax error) of the last slice header parsed from the
// frame; −1 for an empty frame or a NAL that cannot be unescaped; the previous QP when the frame
// holds no (valid) slice.
int GetFrameQp(H264ParseContext* ctx, const uint8_t* frame, int length);

// Unescapes the NAL starting at its header byte into ctx->nalBuffer and returns the payload, or
// null. `consumed` counts the input bytes of the NAL including the header.
uint8_t* UnescapeNal(H264ParseContext* ctx, const uint8_t* nal, int length, int* payloadLength,
                     int* consumed);

// Position of the stop bit counted from the least significant bit (1..8), 0 for a zero byte.
int RbspTrailingBits(uint8_t lastByte);

// 0 or 1 on success, −1 on a syntax error.
int ParseSequenceParameterSet(H264BitReader* reader, H264ParseContext* ctx);
int ParsePictureParameterSet(H264BitReader* reader, H264ParseContext* ctx);
int ParseSliceHeader(H264BitReader* reader, H264ParseContext* ctx);
