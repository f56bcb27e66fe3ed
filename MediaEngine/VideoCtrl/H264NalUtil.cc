#include "MediaEngine/VideoCtrl/H264NalUtil.h"

#include "MediaEngine/VideoCtrl/H264Parse.h"

// Skips the zero bytes at the cursor, which must then hold 00 00 01 (at least two zeros). The
// unit runs from after the 01 to before the next 00 00 01, without its trailing zero bytes; when
// the data ends first it runs to the end only for the last unit. The cursor moves to the next
// start code's zeros, or becomes empty when fewer than two bytes follow that start code's 01.
int NextNalUnit(const uint8_t** cursor, int* remaining, const uint8_t** start, int* length,
                bool lastUnit) {
  if (!cursor || !*cursor || !remaining || !start || !length || *remaining <= 0) return -1;
  const uint8_t* p = *cursor;
  int n = *remaining;
  int i = 0;
  while (i < n && p[i] == 0) ++i;
  if (i < 2 || i >= n || p[i] != 1) return -1;
  int begin = i + 1;
  int next = -1;
  for (int j = begin; j + 2 < n; ++j) {
    if (p[j] == 0 && p[j + 1] == 0 && p[j + 2] == 1) {
      next = j;
      break;
    }
  }
  int end;
  if (next < 0) {
    if (!lastUnit) return -1;
    end = n;
  } else {
    end = next;
  }
  int unitEnd = end;
  while (unitEnd > begin && p[unitEnd - 1] == 0) --unitEnd;
  *start = p + begin;
  *length = unitEnd - begin;
  if (next < 0 || n - (next + 3) < 2) {
    *cursor = p + n;
    *remaining = 0;
  } else {
    // Back to the first of the start code's zeros (a 4-byte code's leading zero included).
    int z = next;
    while (z > unitEnd && p[z - 1] == 0) --z;
    *cursor = p + z;
    *remaining = n - z;
  }
  return 0;
}

NalUnitRecord FindNalUnit(const uint8_t* buffer, int length, int nalType) {
  NalUnitRecord record;
  if (!buffer || length <= 0) return record;
  const uint8_t* cursor = buffer;
  int remaining = length;
  const uint8_t* start = nullptr;
  int n = 0;
  while (remaining > 0 && NextNalUnit(&cursor, &remaining, &start, &n, true) == 0) {
    if (n > 0 && (start[0] & 0x1F) == nalType) {
      record.data = start;
      record.length = n;
      return record;
    }
  }
  return record;
}

int GetSpsCodedSize(const NalUnitRecord& sps, int* width, int* height) {
  if (!sps.data || sps.length < 2 || (sps.data[0] & 0x1F) != 7 || !width || !height) return 0;
  H264BitReader r(sps.data + 1, static_cast<uint32_t>(sps.length - 1) * 8);
  int profile = static_cast<int>(r.ReadBits(8));
  r.ReadBits(16);
  r.ReadUe();
  int chroma = 1;
  if (profile == 100 || profile == 110 || profile == 122 || profile == 244 || profile == 44 ||
      profile == 83 || profile == 86) {
    chroma = static_cast<int>(r.ReadUe());
    if (chroma > 3) return 0;
    if (chroma == 3) r.ReadBit();
    r.ReadUe();
    r.ReadUe();
    r.ReadBit();
    if (r.ReadBit()) {
      for (int i = 0; i < (chroma != 3 ? 8 : 12); ++i) {
        if (r.ReadBit() && !H264SkipScalingList(&r, i < 6 ? 16 : 64)) return 0;
      }
    }
  }
  r.ReadUe();
  uint32_t pocType = r.ReadUe();
  if (pocType == 0) {
    r.ReadUe();
  } else if (pocType == 1) {
    r.ReadBit();
    r.ReadSe();
    r.ReadSe();
    uint32_t cycle = r.ReadUe();
    for (uint32_t i = 0; i < cycle && !r.failed; ++i) r.ReadSe();
  }
  r.ReadUe();
  r.ReadBit();
  uint32_t w = r.ReadUe();
  uint32_t h = r.ReadUe();
  int frameMbsOnly = static_cast<int>(r.ReadBit());
  if (!frameMbsOnly) r.ReadBit();
  r.ReadBit();
  int cropping = static_cast<int>(r.ReadBit());
  uint32_t left = 0, right = 0, top = 0, bottom = 0;
  if (cropping) {
    left = r.ReadUe();
    right = r.ReadUe();
    top = r.ReadUe();
    bottom = r.ReadUe();
  }
  if (r.failed || w >= (1u << 16) || h >= (1u << 16)) return 0;
  int64_t cw = (static_cast<int64_t>(w) + 1) * 16;
  int64_t ch = (static_cast<int64_t>(h) + 1) * 16 * (2 - frameMbsOnly);
  int64_t cropX = (chroma == 1 || chroma == 2) ? 2 : 1;
  int64_t cropY = chroma == 1 ? 2 * (2 - frameMbsOnly) : (2 - frameMbsOnly);
  cw -= cropX * (static_cast<int64_t>(left) + right);
  ch -= cropY * (static_cast<int64_t>(top) + bottom);
  if (cw <= 0 || ch <= 0) return 0;
  *width = static_cast<int>(cw);
  *height = static_cast<int>(ch);
  return 1;
}
