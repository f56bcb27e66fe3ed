/*
 * Fits the x264 wrapper to the general codec interface: Init translates the parameters into an
 * encoder block and opens it, DoCodec encodes one picture and Control passes keys through.
 */
#include "MediaEngine/VideoCtrl/CX264Enc.h"

CX264Enc::~CX264Enc() { UnInit(); }

int CX264Enc::Init(VCodecParam param) {
  // An open encoder is left as it is and the new parameters are ignored; UnInit must come first.
  if (control_.IsOpen()) return 1;
  X264EncoderBlock b;
  b.width = param.width;
  b.height = param.height;
  b.profile = param.codecType == 4 ? 1 : (param.codecType == 5 ? 2 : 0);
  b.maxQp = param.frameRate;
  b.minQp = param.maxQp;
  switch (param.minQp) {
    case 1:
    case 2:
    case 4:
      b.rcKind = param.minQp;
      break;
    case 6:
      b.rcKind = 5;
      break;
    default:
      b.rcKind = 0;
      break;
  }
  b.bufferLength = param.gopC;
  b.bitRate = 200;
  b.frameRate = 15;
  b.gopA = 15;
  b.gopB = 0;
  b.gopC = 0;
  b.speedLevel = 1;
  control_.block() = b;
  return control_.Open() ? 1 : 0;
}

int CX264Enc::UnInit() { return control_.Close() ? 1 : 0; }

int CX264Enc::DoCodec(const uint8_t* input, int length, uint8_t** output, int* outputLength) {
  if (!control_.IsOpen() || !input || !output || !outputLength) return 0;
  *output = nullptr;
  *outputLength = 0;
  uint8_t* out = nullptr;
  int size = 0;
  float qp = 0;
  if (!control_.Encode(input, length, &out, &size, &qp)) return 0;
  // A picture accepted without output still returns 1, with a null pointer and length 0.
  if (size > 0) {
    *output = out;
    *outputLength = size;
  }
  return 1;
}

int CX264Enc::Control(int key, void* value) { return control_.Control(key, value); }
