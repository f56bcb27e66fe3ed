/*
 * Finds the quantiser of a coded H.264 frame by parsing just enough of its headers. GetFrameQp
 * walks the start codes, UnescapeNal copies each unit into the context's buffer without its escape
 * bytes, and the unit type selects a parser. Parameter sets are stored by id in the context and
 * outlive the call, so they must arrive before the slices that name them. Fields have variable
 * length, so those of no interest must still be read exactly to reach the next one. The bit
 * reader's failure flag is sticky, which lets callers test it after several reads.
 */
#include "MediaEngine/VideoCtrl/H264Parse.h"

#include <cstring>

namespace {

constexpr int kParseNalPadding = 16;

// For these profiles the SPS carries chroma format, bit depth and scaling list fields; a profile
// wrongly left out would have everything after them read from the wrong bit.
bool IsHighProfileWithChromaInfo(int profile) {
  switch (profile) {
    case 100:
    case 110:
    case 122:
    case 244:
    case 44:
    case 83:
    case 86:
    case 118:
    case 128:
    case 138:
    case 139:
    case 134:
    case 135:
      return true;
    default:
      return false;
  }
}

bool SkipRefPicListModification(H264BitReader* r) {
  // A clear flag means no list commands follow.
  if (!r->ReadBit()) return !r->failed;
  for (;;) {
    uint32_t idc = r->ReadUe();
    if (r->failed || idc > 3) return false;
    // Command 3 ends the list; each of the others carries one value.
    if (idc == 3) return true;
    r->ReadUe();
    if (r->failed) return false;
  }
}

// ParseSliceHeader must have set the active SPS and the reference counts first, since they decide
// how many entries are present.
bool SkipPredWeightTable(H264BitReader* r, const H264ParseContext& ctx, bool bSlice) {
  int chromaArrayType = ctx.activeSps.separateColourPlane ? 0 : ctx.activeSps.chromaFormatIdc;
  r->ReadUe();
  if (chromaArrayType != 0) r->ReadUe();
  for (int list = 0; list < (bSlice ? 2 : 1); ++list) {
    for (int i = 0; i < ctx.numRefIdxActive[list]; ++i) {
      if (r->ReadBit()) {
        r->ReadSe();
        r->ReadSe();
      }
      if (chromaArrayType != 0 && r->ReadBit()) {
        // A weight and an offset for each of the two chroma planes.
        for (int j = 0; j < 4; ++j) r->ReadSe();
      }
      if (r->failed) return false;
    }
  }
  return !r->failed;
}

bool SkipDecRefPicMarking(H264BitReader* r, bool idr) {
  if (idr) {
    r->ReadBits(2);
    return !r->failed;
  }
  // A clear flag means there are no marking commands. Otherwise they run until command 0: command
  // 3 carries two values, command 5 none, and 1, 2, 4 and 6 one each.
  if (!r->ReadBit()) return !r->failed;
  for (;;) {
    uint32_t op = r->ReadUe();
    if (r->failed || op > 6) return false;
    if (op == 0) return true;
    if (op == 1 || op == 3) r->ReadUe();
    if (op == 2) r->ReadUe();
    if (op == 3 || op == 6) r->ReadUe();
    if (op == 4) r->ReadUe();
    if (r->failed) return false;
  }
}

// Smallest n with 2^n ≥ v: 1 gives 0, 3 gives 2 and 8 gives 3.
int CeilLog2(uint32_t v) {
  int n = 0;
  while ((1u << n) < v) ++n;
  return n;
}

}  // namespace

uint32_t H264BitReader::ReadBits(int n) {
  if (n == 0 || failed) return 0;
  // The last test is needed because the unsigned subtraction wraps when the position is already
  // past the end.
  if (n > 32 || bitEnd - bitPos < static_cast<uint32_t>(n) || bitPos > bitEnd) {
    failed = true;
    return 0;
  }
  uint64_t v = 0;
  for (int i = 0; i < n; ++i) {
    uint32_t byte = data[(bitPos + i) >> 3];
    // Bits are taken from the top of each byte down, so position 0 is bit 7 of the first byte.
    v = (v << 1) | ((byte >> (7 - ((bitPos + i) & 7))) & 1);
  }
  bitPos += n;
  return static_cast<uint32_t>(v);
}

// Reads an Exp-Golomb code: count the leading zeros, skip the one, then read as many bits as there
// were zeros. For 00101 that is two zeros and the bits 01, giving 3 + 1 = 4. A lone 1 gives 0.
uint32_t H264BitReader::ReadUe() {
  int zeros = 0;
  while (!failed && ReadBit() == 0) {
    if (failed) break;
    // With at most 31 zeros the largest result is 2^32 − 2, which still fits the return type.
    if (++zeros > 31) failed = true;
  }
  if (failed) return 0;
  uint32_t rest = ReadBits(zeros);
  if (failed) return 0;
  return static_cast<uint32_t>((uint64_t{1} << zeros) - 1 + rest);
}

int32_t H264BitReader::ReadSe() {
  uint32_t k = ReadUe();
  // Odd codes are positive and even ones negative or zero: 1, 2, 3, 4 become 1, −1, 2, −2.
  if (k & 1) return static_cast<int32_t>((static_cast<uint64_t>(k) + 1) / 2);
  return -static_cast<int32_t>(k / 2);
}

bool H264SkipScalingList(H264BitReader* r, int size) {
  int lastScale = 8;
  int nextScale = 8;
  for (int j = 0; j < size; ++j) {
    // Once the next scale becomes 0, the remaining entries repeat the last one and take no bits. A
    // first delta of −8 does this at once, as (8 − 8 + 256) % 256 is 0.
    if (nextScale != 0) {
      int32_t delta = r->ReadSe();
      if (r->failed || delta < -128 || delta > 127) return false;
      nextScale = (lastScale + delta + 256) % 256;
    }
    lastScale = nextScale == 0 ? lastScale : nextScale;
  }
  return !r->failed;
}

// Counts the stop bit and the zeros below it: 0x80 gives 8, 0x01 gives 1. A zero byte has no stop
// bit and gives 0.
int RbspTrailingBits(uint8_t lastByte) {
  if (lastByte == 0) return 0;
  int n = 1;
  while (!(lastByte & 1)) {
    lastByte >>= 1;
    ++n;
  }
  return n;
}

// Returns the payload after the header byte, held in the context's buffer and overwritten by the
// next call. `consumed` is the offset in `nal` where the unit ends.
uint8_t* UnescapeNal(H264ParseContext* ctx, const uint8_t* nal, int length, int* payloadLength,
                     int* consumed) {
  if (!ctx || !nal || length < 1 || !payloadLength || !consumed) return nullptr;
  if (static_cast<uint64_t>(length) + kParseNalPadding > 0x7FFFFFDFu) return nullptr;
  // Three bits remain here, including the top one that is not part of the reference value; the
  // slice parser masks it off.
  ctx->nalRefIdc = nal[0] >> 5;
  ctx->nalUnitType = nal[0] & 0x1F;
  std::vector<uint8_t>& out = ctx->nalBuffer;
  if (out.size() < static_cast<size_t>(length) + kParseNalPadding) {
    out.resize(static_cast<size_t>(length) + kParseNalPadding);
  }
  int n = 0;
  int zeros = 0;
  int end = length;
  for (int i = 1; i < length; ++i) {
    uint8_t b = nal[i];
    // After two zeros, a 3 is an escape byte to leave out, while 0, 1 or 2 ends the unit. For 65
    // 88 00 00 01 the payload is 88 and `consumed` is 2.
    if (zeros >= 2 && b <= 3) {
      if (b == 3) {
        zeros = 0;
        continue;
      }
      end = i - 2;  // the next start code begins with the two zeros already copied
      n -= 2;
      break;
    }
    out[n++] = b;
    zeros = b == 0 ? zeros + 1 : 0;
  }
  // At most length − 1 bytes were copied, so the padding fits; it also clears the two zeros taken
  // back above.
  std::memset(out.data() + n, 0, kParseNalPadding);
  *payloadLength = n;
  *consumed = end;
  return out.data();
}

// Builds the set in a local object and stores it only at the end, so a set that fails to parse
// leaves the earlier one of that id in place.
int ParseSequenceParameterSet(H264BitReader* r, H264ParseContext* ctx) {
  auto sps = std::make_unique<H264Sps>();
  sps->profileIdc = static_cast<int>(r->ReadBits(8));
  r->ReadBits(16);
  uint32_t id = r->ReadUe();
  if (r->failed || id > 31) return -1;
  if (IsHighProfileWithChromaInfo(sps->profileIdc)) {
    uint32_t chroma = r->ReadUe();
    if (r->failed || chroma > 3) return -1;
    sps->chromaFormatIdc = static_cast<int>(chroma);
    if (chroma == 3) sps->separateColourPlane = static_cast<int>(r->ReadBit());
    uint32_t depthLuma = r->ReadUe();
    uint32_t depthChroma = r->ReadUe();
    if (r->failed || depthLuma + 8 > 12 || depthChroma + 8 > 12) return -1;
    sps->bitDepthLuma = static_cast<int>(depthLuma) + 8;
    r->ReadBit();  // qpprime_y_zero_transform_bypass_flag
    if (r->ReadBit()) {
      int lists = chroma != 3 ? 8 : 12;
      for (int i = 0; i < lists; ++i) {
        if (r->ReadBit() && !H264SkipScalingList(r, i < 6 ? 16 : 64)) return -1;
      }
    }
    if (r->failed) return -1;
  }
  uint32_t log2FrameNum = r->ReadUe();
  if (r->failed || log2FrameNum > 12) return -1;
  // The stored value is the width in bits of the slice header's frame number, 4 to 16.
  sps->log2MaxFrameNum = static_cast<int>(log2FrameNum) + 4;
  uint32_t pocType = r->ReadUe();
  if (r->failed || pocType > 2) return -1;
  sps->picOrderCntType = static_cast<int>(pocType);
  if (pocType == 0) {
    uint32_t lsb = r->ReadUe();
    if (r->failed || lsb > 12) return -1;
    sps->log2MaxPicOrderCntLsb = static_cast<int>(lsb) + 4;
  } else if (pocType == 1) {
    sps->deltaPicOrderAlwaysZero = static_cast<int>(r->ReadBit());
    r->ReadSe();
    r->ReadSe();
    uint32_t cycle = r->ReadUe();
    if (r->failed || cycle > 255) return -1;
    for (uint32_t i = 0; i < cycle && !r->failed; ++i) r->ReadSe();
  }
  uint32_t refs = r->ReadUe();
  if (r->failed || refs > 16) return -1;
  r->ReadBit();
  uint32_t w = r->ReadUe();
  uint32_t h = r->ReadUe();
  if (r->failed || w >= (1u << 27) || h >= (1u << 27)) return -1;
  sps->frameMbsOnly = static_cast<int>(r->ReadBit());
  // The fields after this one are not read, as slice parsing does not need them.
  if (r->failed) return -1;
  ctx->sps[id] = std::move(sps);
  return 1;
}

int ParsePictureParameterSet(H264BitReader* r, H264ParseContext* ctx) {
  auto pps = std::make_unique<H264Pps>();
  uint32_t id = r->ReadUe();
  if (r->failed || id > 255) return -1;
  uint32_t spsId = r->ReadUe();
  // The SPS must already be known, otherwise the PPS is refused.
  if (r->failed || spsId >= 32 || !ctx->sps[spsId]) return -1;
  pps->spsId = static_cast<int>(spsId);
  pps->entropyCodingMode = static_cast<int>(r->ReadBit());
  pps->bottomFieldPicOrderInFramePresent = static_cast<int>(r->ReadBit());
  uint32_t groupsMinus1 = r->ReadUe();
  if (r->failed || groupsMinus1 > 7) return -1;
  if (groupsMinus1 > 0) {
    uint32_t mapType = r->ReadUe();
    if (r->failed || mapType > 6) return -1;
    if (mapType == 0) {
      for (uint32_t g = 0; g <= groupsMinus1; ++g) r->ReadUe();
    } else if (mapType == 2) {
      // One pair per group except the last, hence < here and <= for type 0.
      for (uint32_t g = 0; g < groupsMinus1; ++g) {
        r->ReadUe();
        r->ReadUe();
      }
    } else if (mapType >= 3 && mapType <= 5) {
      r->ReadBit();
      r->ReadUe();
    } else if (mapType == 6) {
      uint32_t units = r->ReadUe();
      // Three groups need 2 bits per id.
      int bits = CeilLog2(groupsMinus1 + 1);
      // Each id takes at least one bit, so the payload's end bounds the loop.
      for (uint64_t i = 0; i <= units && !r->failed; ++i) r->ReadBits(bits);
    }
    if (r->failed) return -1;
  }
  uint32_t l0 = r->ReadUe();
  uint32_t l1 = r->ReadUe();
  if (r->failed || l0 >= 32 || l1 >= 32) return -1;
  pps->numRefIdxL0DefaultActive = static_cast<int>(l0) + 1;
  pps->numRefIdxL1DefaultActive = static_cast<int>(l1) + 1;
  pps->weightedPred = static_cast<int>(r->ReadBit());
  pps->weightedBipredIdc = static_cast<int>(r->ReadBits(2));
  int32_t initQp = r->ReadSe();
  // The accepted range −62 to 25 makes the initial QP −36 to 51.
  if (r->failed || initQp < -26 - 6 * 6 || initQp > 25) return -1;
  pps->picInitQp = 26 + initQp;
  r->ReadSe();
  r->ReadSe();
  r->ReadBits(2);
  pps->redundantPicCntPresent = static_cast<int>(r->ReadBit());
  if (r->failed) return -1;
  // Copied before the move below, which leaves `pps` null.
  ctx->activePps = *pps;
  ctx->pps[id] = std::move(pps);
  return 1;
}

// Walks the slice header as far as the QP delta and records the resulting QP. Each optional field
// depends on the PPS, the SPS, the unit type or an earlier field. On failure lastQp keeps its old
// value, though other context fields may already have changed.
int ParseSliceHeader(H264BitReader* r, H264ParseContext* ctx) {
  r->ReadUe();  // first_mb_in_slice
  uint32_t sliceType = r->ReadUe();
  if (r->failed || sliceType > 9) return -1;
  sliceType %= 5;  // 0 P, 1 B, 2 I, 3 SP, 4 SI
  uint32_t ppsId = r->ReadUe();
  if (r->failed || ppsId > 255 || !ctx->pps[ppsId]) return -1;
  const H264Pps& pps = *ctx->pps[ppsId];
  if (pps.spsId >= 32 || !ctx->sps[pps.spsId]) return -1;
  ctx->activePps = pps;
  ctx->activeSps = *ctx->sps[pps.spsId];
  const H264Sps& sps = ctx->activeSps;
  bool idr = ctx->nalUnitType == 5;

  if (sps.separateColourPlane) r->ReadBits(2);
  r->ReadBits(sps.log2MaxFrameNum);
  ctx->fieldPic = 0;
  ctx->bottomField = 0;
  if (!sps.frameMbsOnly) {
    ctx->fieldPic = static_cast<int>(r->ReadBit());
    if (ctx->fieldPic) ctx->bottomField = static_cast<int>(r->ReadBit());
  }
  if (idr) r->ReadUe();
  if (sps.picOrderCntType == 0) {
    r->ReadBits(sps.log2MaxPicOrderCntLsb);
    if (pps.bottomFieldPicOrderInFramePresent && !ctx->fieldPic) r->ReadSe();
  }
  if (sps.picOrderCntType == 1 && !sps.deltaPicOrderAlwaysZero) {
    r->ReadSe();
    if (pps.bottomFieldPicOrderInFramePresent && !ctx->fieldPic) r->ReadSe();
  }
  if (pps.redundantPicCntPresent) r->ReadUe();
  bool bSlice = sliceType == 1;
  bool pOrSp = sliceType == 0 || sliceType == 3;
  if (bSlice) r->ReadBit();
  if (r->failed) return -1;
  ctx->numRefIdxActive[0] = pps.numRefIdxL0DefaultActive;
  ctx->numRefIdxActive[1] = pps.numRefIdxL1DefaultActive;
  if (pOrSp || bSlice) {
    if (r->ReadBit()) {
      // A field picture may use twice as many references as a frame.
      uint32_t limit = ctx->fieldPic ? 32 : 16;
      uint32_t l0 = r->ReadUe() + 1;
      if (r->failed || l0 > limit) return -1;
      ctx->numRefIdxActive[0] = static_cast<int>(l0);
      if (bSlice) {
        uint32_t l1 = r->ReadUe() + 1;
        if (r->failed || l1 > limit) return -1;
        ctx->numRefIdxActive[1] = static_cast<int>(l1);
      }
    }
    if (!SkipRefPicListModification(r)) return -1;
    if (bSlice && !SkipRefPicListModification(r)) return -1;
  }
  ctx->weightMode = 0;
  if ((pps.weightedPred && pOrSp) || (pps.weightedBipredIdc == 1 && bSlice)) {
    ctx->weightMode = 1;
    if (!SkipPredWeightTable(r, *ctx, bSlice)) return -1;
  }
  // Only units with a non-zero reference value carry marking commands.
  if ((ctx->nalRefIdc & 3) != 0 && !SkipDecRefPicMarking(r, idr)) return -1;
  if (pps.entropyCodingMode && sliceType != 2 && sliceType != 4) {
    uint32_t init = r->ReadUe();
    if (r->failed || init > 2) return -1;
  }
  int32_t delta = r->ReadSe();
  if (r->failed) return -1;
  // Widened to 64 bits because a corrupt delta can be near the 32-bit limits. At 8-bit depth the
  // accepted range is 0 to 51, at 10-bit −12 to 63; an initial 26 with delta 4 gives 30.
  int64_t qp = static_cast<int64_t>(pps.picInitQp) + delta;
  // Below −QpBdOffsetY is as invalid as above 51 + QpBdOffsetY (and would read as an error code).
  if (qp > 6 * sps.bitDepthLuma + 3 || qp < -6 * (sps.bitDepthLuma - 8)) return -1;
  ctx->lastQp = static_cast<int32_t>(qp);
  return 1;
}

// Returns the QP of the last slice whose header parsed. Parser failures are ignored, so when no
// slice succeeds the result is the value already in the context.
int GetFrameQp(H264ParseContext* ctx, const uint8_t* frame, int length) {
  if (!ctx || !frame || length <= 0) return -1;
  int pos = 0;
  while (pos + 3 <= length) {
    int start = -1;
    for (int i = pos; i + 3 <= length; ++i) {
      if (frame[i] == 0 && frame[i + 1] == 0 && frame[i + 2] == 1) {
        start = i + 3;
        break;
      }
    }
    // A start code with no header byte after it ends the search.
    if (start < 0 || start >= length) break;
    int payloadLength = 0;
    int consumed = 0;
    uint8_t* payload = UnescapeNal(ctx, frame + start, length - start, &payloadLength, &consumed);
    if (!payload) return -1;
    // This lands on the zeros of the next start code, so the search above finds it.
    pos = start + (consumed > 0 ? consumed : 1);
    uint32_t bits = 0;
    if (payloadLength > 0) {
      // Leaves out the stop bit and padding: three bytes ending in 0x80 give 24 − 8 = 16 bits. An
      // empty payload keeps 0 bits, and its first read fails.
      bits = static_cast<uint32_t>(payloadLength) * 8 -
             static_cast<uint32_t>(RbspTrailingBits(payload[payloadLength - 1]));
    }
    H264BitReader reader(payload, bits);
    switch (ctx->nalUnitType) {
      case 1:
      case 2:
      case 5:
        ParseSliceHeader(&reader, ctx);
        break;
      case 7:
        ParseSequenceParameterSet(&reader, ctx);
        break;
      case 8:
        ParsePictureParameterSet(&reader, ctx);
        break;
      default:
        break;
    }
  }
  return ctx->lastQp;
}
