#pragma once
// Annex B helpers of the hardware codecs: finding NAL units and reading the coded picture size
// from a sequence parameter set.
//
// All of them take the data's length and never read past it; an SPS that ends before its fields
// do is a failure, not a guess.

#include <cstdint>

struct NalUnitRecord {
  const uint8_t* data = nullptr;  // the NAL header byte
  int length = 0;
  int bitPos = 0;
};

// Next unit after the cursor's start code (see the .cc for the exact cursor rules). 0 with a
// unit, −1 when there is none; advances the cursor and the remaining length.
int NextNalUnit(const uint8_t** cursor, int* remaining, const uint8_t** start, int* length,
                bool lastUnit);
// The first unit of this type (low five bits of its header); all zero when none.
NalUnitRecord FindNalUnit(const uint8_t* buffer, int length, int nalType);
// 1 with the size, 0 when the unit is no SPS or ends before the size fields do.
int GetSpsCodedSize(const NalUnitRecord& sps, int* width, int* height);
