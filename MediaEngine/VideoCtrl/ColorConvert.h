#pragma once
// Colour-format converters of the media engine, BT.601 in fixed point.
//
// Layouts (width × height luma pixels, both even):
//   I420  Y plane, then U (w/2 × h/2), then V      YV12  Y, then V, then U
//   NV12  Y, then interleaved U,V (w × h/2)         NV21  Y, then interleaved V,U
//   RGB565 one uint16 per pixel, red in the high bits; RGB24/BGR24 3 bytes; RGBA/BGRA 4 bytes
//   YUVA32 4 bytes Y, U, V, x per pixel
// Coefficient sets: A (YUV→RGB, studio range, 16.16), B (YUV→RGB, full range, 8.8),
// C (RGB→YUV, studio range, 16.16 with rounding, chroma from each even row and column).
//
// Every converter does nothing for an absent pointer, a non-positive or odd size. The in-place
// ones do nothing when their temporary buffer cannot be allocated.

#include <cstdint>

void I420ToNV12InPlace(uint8_t* buf, int width, int height);
void I420ToNV21InPlace(uint8_t* buf, int width, int height);
void NV12ToI420InPlace(uint8_t* buf, int width, int height);
void NV21ToI420InPlace(uint8_t* buf, int width, int height);
void SwapNVChromaInPlace(uint8_t* buf, int width, int height);
void SwapPlanarChromaInPlace(uint8_t* buf, int width, int height);
void I420ToYV12Copy(const uint8_t* src, uint8_t* dst, int width, int height);
void I420ToNV21Copy(const uint8_t* src, uint8_t* dst, int width, int height);
void NV21ToI420Copy(const uint8_t* src, uint8_t* dst, int width, int height);
void I420ToRGBA32(const uint8_t* src, uint8_t* dst, int width, int height);
void I420ToBGRA32(const uint8_t* src, uint8_t* dst, int width, int height);
void I420ToRGB565(const uint8_t* src, uint16_t* dst, int width, int height);
void YV12ToRGB565(const uint8_t* src, uint16_t* dst, int width, int height);
void I420ToBGR24(const uint8_t* src, uint8_t* dst, int width, int height);
void RGB565ToI420(const uint16_t* src, uint8_t* dst, int width, int height);
void RGB565ToYV12(const uint16_t* src, uint8_t* dst, int width, int height);
void RGB24ToI420(const uint8_t* src, uint8_t* dst, int width, int height);
void YUVA32ToI420(const uint8_t* src, uint8_t* dst, int width, int height);
