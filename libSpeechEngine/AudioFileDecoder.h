#pragma once
// Audio file decoding for the accompaniment player: any file FFmpeg opens, read as 16-bit stereo
// PCM at a requested rate. `VELMAudioDecoder` is the platform-side reader (libavformat,
// libavcodec and libswresample stand in for the platform's extended audio file service);
// `CiOSAudioFileDecoder` is the engine-side wrapper behind `CAudioFileDecoder`, its output rate
// fixed at 48000 Hz.
//
// Reads come in frames of the client format (non-interleaved, two 38400-byte channel buffers,
// so at most 19200 frames a read); `readFile(out, size)` interleaves them. The end of the file
// is a read that returns no frame. A failed open leaves nothing open. Nothing logs here.
//
// Threads: one owner thread.

#include <cstdint>
#include <memory>

namespace VELM_AACLIB_SDK {

class VELMAudioDecoder {
 public:
  VELMAudioDecoder();
  ~VELMAudioDecoder();
  VELMAudioDecoder(const VELMAudioDecoder&) = delete;
  VELMAudioDecoder& operator=(const VELMAudioDecoder&) = delete;

  // Closes what is open, then opens `path` for output at `sampleRate`; false (nothing open) on
  // a missing path or any failure.
  bool openFile(const char* path, int sampleRate);
  void closeFile();
  // Up to *frames frames (at most 19200); *frames becomes the frames read and the two pointers
  // the channel buffers. False on an error or when no frame comes back.
  bool readFile(int* frames, const std::int16_t** left, const std::int16_t** right);
  // size / 4 frames interleaved into `out`; at the end of the file only the front is written.
  bool readFile(std::int16_t* out, int size, int* framesRead = nullptr);
  int getKBitRate() const;
  int getTotalFrames() const;
  int getRealTotalFrames() const;
  bool seekToFrameOffset(std::int64_t frame);
  int getFileSampleRate() const;
  int getFileChannels() const;
  int getFileBits() const;
  int getClientSampleRate() const;
  int getClientChannels() const;
  int getClientBits() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> m_impl;
};

class CAudioFileDecoder {
 public:
  virtual ~CAudioFileDecoder() = default;
  // 0, or -1.
  virtual int OpenFile(const char* path) = 0;
  virtual int CloseFile() = 0;
  virtual int GetKBitRate() = 0;
  virtual int GetTotalFrames() = 0;
  virtual int GetRealTotalFrames() = 0;
  // 1 success, 0 failure, -1 without a reader.
  virtual int SeekToFrameOffset(std::int64_t frame) = 0;
  // The byte count on success, else 0.
  virtual int ReadFile(std::int16_t* out, int bytes) = 0;
  virtual void GetClientFormat(int* rate, int* channels, int* bits) = 0;
  virtual void GetFileFormat(int* rate, int* channels, int* bits) = 0;
  virtual int SetIndex(int index) = 0;
  virtual int Reserved() = 0;
};

class CiOSAudioFileDecoder final : public CAudioFileDecoder {
 public:
  static constexpr int kOutputRate = 48000;

  CiOSAudioFileDecoder() = default;
  ~CiOSAudioFileDecoder() override = default;

  int OpenFile(const char* path) override;
  int CloseFile() override;
  int GetKBitRate() override;
  int GetTotalFrames() override;
  int GetRealTotalFrames() override;
  int SeekToFrameOffset(std::int64_t frame) override;
  int ReadFile(std::int16_t* out, int bytes) override;
  void GetClientFormat(int* rate, int* channels, int* bits) override;
  void GetFileFormat(int* rate, int* channels, int* bits) override;
  int SetIndex(int) override { return 0; }
  int Reserved() override { return 0; }

 private:
  std::unique_ptr<VELMAudioDecoder> m_pReader;
};

}  // namespace VELM_AACLIB_SDK
