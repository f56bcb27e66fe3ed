// The Null, File and Loop backends: devices paced by a repeating timer on the backend's run-loop
// thread, on the process clock.
//
// WAV layout read (RIFF, little-endian): "RIFF" size "WAVE", then chunks of id (4), size (4) and
// data (size, padded to even). "fmt " (at least 16 bytes): format tag (2; 1 PCM, 3 IEEE float,
// 0xFFFE extensible with the tag in the first two bytes of the sub-format), channels (2), rate
// (4), byte rate (4), block align (2), bits (2). "data": the interleaved samples. Accepted:
// 16-bit PCM and 32-bit float; anything else, a short or inconsistent file, is refused.
// Written: 44-byte header of 16-bit PCM, sizes patched when the device stops.
//
// The output file holds what the run played: each join opens the device anew, and a device that
// finds the file as this process's last device of the same format left it carries on at its end.
// Any other device starts the file anew: the run's first replaces an earlier run's file; a later
// one (another format, the file changed or still being written, or full) first moves what this
// run wrote there to "<name>-<n><ext>" (n = 1, 2 … within the run), so no stay is lost.

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include "platform/Clock.h"
#include "platform/RunLoopThread.h"
#include "platform/audio/detail/Backends.h"

namespace platform::audio {
namespace detail {
namespace {

std::uint32_t le32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) |
         (std::uint32_t(p[3]) << 24);
}
std::uint16_t le16(const std::uint8_t* p) { return std::uint16_t(p[0] | (p[1] << 8)); }

// A WAV file's samples read as they are played: the header is checked at open, the data read a
// period at a time (a long input file costs nothing at open and holds no copy in memory).
class WavInput {
 public:
  WavInput() = default;
  WavInput(const WavInput&) = delete;
  WavInput& operator=(const WavInput&) = delete;
  ~WavInput() { close(); }

  // "" on success, else why the file was refused.
  std::string open(const std::string& path) {
    close();
    file_ = std::fopen(path.c_str(), "rb");
    if (file_ == nullptr) return "cannot open " + path;
    const std::string why = readHeader();
    if (!why.empty()) close();
    return why;
  }
  bool isOpen() const { return file_ != nullptr; }
  int rate() const { return rate_; }
  int channels() const { return channels_; }

  // After the data's last frame, reading goes on from its first (`loop`) or ends. The wrap
  // splits no frame: the data holds whole frames only, so a looped file whose data is a whole
  // number of its signal's periods plays on without a seam.
  void setLoop(bool loop) { loop_ = loop; }

  // Up to `frames` frames of interleaved samples into `out`; the frames read (0 at the end). A
  // looped file fills every frame asked for (a read across the end takes the data's tail, then
  // its head), unless its data is empty or cannot be read.
  std::size_t read(float* out, std::size_t frames) {
    std::size_t done = 0;
    while (done < frames && file_ != nullptr) {
      if (dataLeft_ < frameBytes() && !rewind()) break;
      const std::size_t got = readSome(out + done * std::size_t(channels_), frames - done);
      if (got == 0) break;
      done += got;
    }
    return done;
  }

  // Moves `frames` frames on without reading them, wrapping as `read` does.
  void skip(std::uint64_t frames) {
    if (file_ == nullptr) return;
    const std::uint64_t at = dataBytes_ - dataLeft_;
    const std::uint64_t bytes = frames * frameBytes();
    std::uint64_t to = 0;
    if (loop_ && dataBytes_ > 0) {
      to = (at + bytes % dataBytes_) % dataBytes_;
    } else {
      to = std::min(at + std::min(bytes, dataBytes_), dataBytes_);
    }
    dataLeft_ = std::fseek(file_, long(dataStart_ + to), SEEK_SET) == 0 ? dataBytes_ - to : 0;
  }

 private:
  void close() {
    if (file_ != nullptr) std::fclose(file_);
    file_ = nullptr;
  }

  std::size_t frameBytes() const { return std::size_t(channels_) * (pcm16_ ? 2 : 4); }

  // Back to the data's first frame: false when the file ends here (not looped, no data, or the
  // seek fails).
  bool rewind() {
    if (!loop_ || dataBytes_ == 0 || std::fseek(file_, long(dataStart_), SEEK_SET) != 0) {
      return false;
    }
    dataLeft_ = dataBytes_;
    return true;
  }

  // Up to `frames` frames from where the file stands, not past the data's end. A short read
  // (the file shrank since it was opened) ends the data where it stopped.
  std::size_t readSome(float* out, std::size_t frames) {
    const std::size_t frameBytes = this->frameBytes();
    frames = std::min<std::uint64_t>(frames, dataLeft_ / frameBytes);
    bytes_.resize(frames * frameBytes);
    const std::size_t got = std::fread(bytes_.data(), 1, bytes_.size(), file_) / frameBytes;
    dataLeft_ = got == frames ? dataLeft_ - got * frameBytes : 0;
    const std::size_t count = got * std::size_t(channels_);
    for (std::size_t i = 0; i < count; ++i) {
      if (pcm16_) {
        out[i] = s16ToFloat(std::int16_t(le16(bytes_.data() + 2 * i)));
      } else {
        const std::uint32_t u = le32(bytes_.data() + 4 * i);
        std::memcpy(&out[i], &u, 4);
      }
    }
    return got;
  }

  // Leaves the file at the start of the data chunk.
  std::string readHeader() {
    if (std::fseek(file_, 0, SEEK_END) != 0) return "cannot read";
    const long end = std::ftell(file_);
    if (end < 0 || std::fseek(file_, 0, SEEK_SET) != 0) return "cannot read";
    const std::uint64_t fileSize = std::uint64_t(end);
    std::uint8_t riff[12];
    if (std::fread(riff, 1, 12, file_) != 12 || std::memcmp(riff, "RIFF", 4) != 0 ||
        std::memcmp(riff + 8, "WAVE", 4) != 0) {
      return "not a RIFF WAVE file";
    }
    std::uint64_t pos = 12;
    int tag = 0, ch = 0, bits = 0, align = 0;
    std::uint32_t sr = 0;
    bool haveFmt = false;
    std::uint8_t head[8];
    while (pos + 8 <= fileSize && std::fread(head, 1, 8, file_) == 8) {
      const std::uint64_t size = le32(head + 4);
      pos += 8;
      if (size > fileSize - pos) return "chunk runs past the end";
      if (std::memcmp(head, "fmt ", 4) == 0) {
        if (size < 16) return "short fmt chunk";
        std::uint8_t body[26] = {};
        const std::size_t want = std::size_t(std::min<std::uint64_t>(size, sizeof body));
        if (std::fread(body, 1, want, file_) != want) return "chunk runs past the end";
        tag = le16(body);
        ch = le16(body + 2);
        sr = le32(body + 4);
        align = le16(body + 12);
        bits = le16(body + 14);
        if (tag == 0xFFFE) {
          if (size < 26) return "short extensible fmt chunk";
          tag = le16(body + 24);
        }
        haveFmt = true;
        if (std::fseek(file_, long(pos + size + (size & 1)), SEEK_SET) != 0) return "cannot read";
      } else if (std::memcmp(head, "data", 4) == 0) {
        if (!haveFmt) return "data before fmt";
        const bool pcm16 = tag == 1 && bits == 16;
        const bool f32 = tag == 3 && bits == 32;
        if (!pcm16 && !f32) return "only 16-bit PCM and 32-bit float are read";
        if (ch < 1 || ch > 8 || sr < 1000 || sr > 384000 || align != ch * bits / 8) {
          return "inconsistent format";
        }
        pcm16_ = pcm16;
        channels_ = ch;
        rate_ = int(sr);
        dataStart_ = pos;
        dataBytes_ = size / std::uint64_t(align) * std::uint64_t(align);
        dataLeft_ = dataBytes_;
        return "";
      } else if (std::fseek(file_, long(pos + size + (size & 1)), SEEK_SET) != 0) {
        return "cannot read";
      }
      pos += size + (size & 1);
    }
    return "no data chunk";
  }

  std::FILE* file_ = nullptr;
  bool pcm16_ = true;
  int channels_ = 1;
  int rate_ = 0;
  bool loop_ = false;
  std::uint64_t dataStart_ = 0;  // file offset of the data's first frame
  std::uint64_t dataBytes_ = 0;  // bytes of whole frames in the data
  std::uint64_t dataLeft_ = 0;   // of them, still to read before the end
  std::vector<std::uint8_t> bytes_;
};

void put16(std::uint8_t* p, std::uint16_t v) {
  p[0] = std::uint8_t(v);
  p[1] = std::uint8_t(v >> 8);
}
void put32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = std::uint8_t(v >> (8 * i));
}

void wavHeader(std::uint8_t* h, int rate, int channels, std::uint32_t dataBytes) {
  std::memcpy(h, "RIFF", 4);
  put32(h + 4, 36 + dataBytes);
  std::memcpy(h + 8, "WAVEfmt ", 8);
  put32(h + 16, 16);
  put16(h + 20, 1);
  put16(h + 22, std::uint16_t(channels));
  put32(h + 24, std::uint32_t(rate));
  put32(h + 28, std::uint32_t(rate * channels * 2));
  put16(h + 32, std::uint16_t(channels * 2));
  put16(h + 34, 16);
  std::memcpy(h + 36, "data", 4);
  put32(h + 40, dataBytes);
}

// The largest data chunk a WAV's 32-bit sizes can tell.
constexpr std::uint32_t kMaxWavDataBytes = 0xFFFFFFFFu - 36;

// The output files this process wrote, by path, as their last device left them. Process-wide:
// the engine makes a new backend for each join.
struct OutFileRecord {
  int rate = 0;
  int channels = 0;
  std::uint32_t dataBytes = 0;
  std::uint64_t writer = 0;  // the device writing it now (0: none)
  int moved = 0;             // earlier recordings of this run moved aside
};
std::mutex& outFilesMutex() {
  static auto* m = new std::mutex;
  return *m;
}
// Guarded by outFilesMutex().
std::map<std::string, OutFileRecord>& outFiles() {
  static auto* files = new std::map<std::string, OutFileRecord>;
  return *files;
}
std::uint64_t nextOutWriter() {
  static std::atomic<std::uint64_t> next{1};
  return next.fetch_add(1);
}

// "<name>-<n><ext>" beside `path` ("speaker.wav" → "speaker-2.wav").
std::string numberedPath(const std::string& path, int n) {
  const std::size_t slash = path.find_last_of('/');
  const std::size_t dot = path.find_last_of('.');
  const bool hasExt = dot != std::string::npos && (slash == std::string::npos || dot > slash + 1);
  const std::size_t at = hasExt ? dot : path.size();
  return path.substr(0, at) + "-" + std::to_string(n) + path.substr(at);
}

class VirtualBackend;

// Lives on the backend's loop thread between start and stop; its buffers are sized at open.
class VirtualDevice final : public Device {
 public:
  VirtualDevice(VirtualBackend* backend, const DeviceRequest& request)
      : backend_(backend), request_(request) {
    if (request.input) inBuf_.resize(request.inFormat.periodFrames() * request.inFormat.channels);
    if (request.output) {
      outBuf_.resize(request.outFormat.periodFrames() * request.outFormat.channels);
      outPcm_.resize(outBuf_.size() * 2);
    }
    monoBuf_.resize(std::max(request.inFormat.periodFrames(), request.outFormat.periodFrames()));
  }
  ~VirtualDevice() override;

  int openFiles(const Config& config);
  bool openOutFile(const std::string& path);
  int start() override;
  int stop() override;
  bool hasInput() const override { return request_.input; }
  bool hasOutput() const override { return request_.output; }

 private:
  void tick(std::int64_t skipped);
  void passSkipped(std::int64_t skipped);
  void fillInput();
  void sinkOutput();
  void patchOutHeader();
  void finishOutFile();

  VirtualBackend* const backend_;
  const DeviceRequest request_;
  RunLoopThread::TimerId timer_ = 0;
  std::vector<float> inBuf_, outBuf_, monoBuf_;
  std::vector<std::uint8_t> outPcm_;
  // File backend.
  WavInput inFile_;
  std::vector<float> inFileBuf_;
  std::FILE* outFile_ = nullptr;
  std::uint32_t outFileBytes_ = 0;
  std::string outPath_;
  std::uint64_t outWriter_ = 0;
};

class VirtualBackend final : public Backend {
 public:
  explicit VirtualBackend(const Config& config)
      : config_(config), loop_("audio-device", &Clock::process()) {
    path_ = config.loopPath;
  }
  ~VirtualBackend() override { loop_.shutdown(); }

  std::unique_ptr<Device> open(const DeviceRequest& request, int* status) override {
    int dummy;
    if (status == nullptr) status = &dummy;
    if ((!request.input && !request.output) || request.callbacks == nullptr ||
        (request.input && !valid(request.inFormat)) ||
        (request.output && !valid(request.outFormat))) {
      *status = kStatusUnknown;
      return nullptr;
    }
    if (config_.backend == BackendKind::kLoop && !path_) {
      const int rate = request.output ? request.outFormat.sampleRate : request.inFormat.sampleRate;
      path_ = makeDelayGainPath(rate, config_.loopDelayMs, config_.loopGainDb);
    }
    auto device = std::make_unique<VirtualDevice>(this, request);
    if (config_.backend == BackendKind::kFile) {
      *status = device->openFiles(config_);
      if (*status != 0) return nullptr;
    }
    *status = 0;
    return device;
  }
  BackendKind kind() const override { return config_.backend; }
  void flushForTesting() override {
    loop_.postAndWait([] {});
  }

  RunLoopThread& loop() { return loop_; }
  LoopPath* path() { return config_.backend == BackendKind::kLoop ? path_.get() : nullptr; }

 private:
  static bool valid(const StreamFormat& f) {
    return f.sampleRate >= 1000 && f.sampleRate <= 384000 && f.channels >= 1 && f.channels <= 8 &&
           f.periodMs >= 1 && f.periodMs <= 1000 && f.periodFrames() > 0;
  }

  const Config config_;
  std::shared_ptr<LoopPath> path_;  // used on the loop thread only, after open
  RunLoopThread loop_;
};

VirtualDevice::~VirtualDevice() {
  stop();
  finishOutFile();
}

int VirtualDevice::openFiles(const Config& config) {
  if (request_.input && !config.inFile.empty()) {
    inFile_.setLoop(config.inLoop);
    const std::string why = inFile_.open(config.inFile);
    if (!why.empty()) {
      log("input file " + config.inFile + ": " + why);
      return kStatusCannotOpen;
    }
    if (inFile_.rate() != request_.inFormat.sampleRate) {
      log("input file " + config.inFile + " runs at " + std::to_string(inFile_.rate()) +
          " Hz, not " + std::to_string(request_.inFormat.sampleRate));
      return kStatusCannotOpen;
    }
  }
  if (request_.output && !config.outFile.empty() && !openOutFile(config.outFile)) {
    log("cannot write output file " + config.outFile);
    return kStatusCannotOpen;
  }
  return 0;
}

bool VirtualDevice::openOutFile(const std::string& path) {
  const int rate = request_.outFormat.sampleRate;
  const int channels = request_.outFormat.channels;
  std::lock_guard<std::mutex> lock(outFilesMutex());
  const auto found = outFiles().find(path);
  OutFileRecord record = found != outFiles().end() ? found->second : OutFileRecord{};
  const std::uint32_t room = kMaxWavDataBytes - std::uint32_t(outPcm_.size());
  if (found != outFiles().end() && record.writer == 0 && record.rate == rate &&
      record.channels == channels && record.dataBytes <= room) {
    std::FILE* f = std::fopen(path.c_str(), "r+b");
    if (f != nullptr && std::fseek(f, 0, SEEK_END) == 0 &&
        std::ftell(f) == long(44 + std::uint64_t(record.dataBytes))) {
      outFile_ = f;
      outFileBytes_ = record.dataBytes;
    } else if (f != nullptr) {
      std::fclose(f);
    }
  }
  if (outFile_ == nullptr) {
    // This run's recording there cannot be carried on: it is kept under the next number.
    if (found != outFiles().end() &&
        std::rename(path.c_str(), numberedPath(path, record.moved + 1).c_str()) == 0) {
      ++record.moved;
    }
    outFile_ = std::fopen(path.c_str(), "wb");
    if (outFile_ == nullptr) return false;
    std::uint8_t h[44];
    wavHeader(h, rate, channels, 0);
    std::fwrite(h, 1, sizeof h, outFile_);
    outFileBytes_ = 0;
  }
  outPath_ = path;
  outWriter_ = nextOutWriter();
  record.rate = rate;
  record.channels = channels;
  record.dataBytes = outFileBytes_;
  record.writer = outWriter_;
  outFiles()[path] = record;
  return true;
}

int VirtualDevice::start() {
  if (timer_ != 0) return 0;
  const int periodMs = request_.input ? request_.inFormat.periodMs : request_.outFormat.periodMs;
  timer_ = backend_->loop().addRepeatingTimer(std::chrono::milliseconds(periodMs),
                                              [this](std::int64_t skipped) { tick(skipped); });
  return timer_ != 0 ? 0 : kStatusCannotOpen;
}

int VirtualDevice::stop() {
  if (timer_ == 0) return 0;
  backend_->loop().cancelTimer(timer_);
  timer_ = 0;
  // A tick running on the loop thread right now ends before this returns.
  backend_->loop().postAndWait([] {});
  patchOutHeader();
  return 0;
}

void VirtualDevice::tick(std::int64_t skipped) {
  if (skipped > 0) passSkipped(skipped);
  if (request_.input) {
    fillInput();
    request_.callbacks->OnInput(inBuf_.data(), request_.inFormat.periodFrames());
  }
  if (request_.output) {
    std::fill(outBuf_.begin(), outBuf_.end(), 0.0f);
    request_.callbacks->OnRender(outBuf_.data(), request_.outFormat.periodFrames());
    sinkOutput();
  }
}

// The device's clock does not stop for a late loop: the periods its timer passed over went by
// unheard and unplayed, as a sound card's overrun and underrun do. The files keep that
// timeline: the microphone's file moves past those periods (the latest one is heard) and the
// speaker's file holds silence for them. No callback runs for them: pulling them all at once
// would drain in a burst what the engine holds for the periods to come.
void VirtualDevice::passSkipped(std::int64_t skipped) {
  if (backend_->path() != nullptr) return;
  if (request_.input && inFile_.isOpen()) {
    inFile_.skip(std::uint64_t(skipped) * request_.inFormat.periodFrames());
  }
  if (request_.output && outFile_ != nullptr) {
    std::fill(outPcm_.begin(), outPcm_.end(), std::uint8_t(0));
    for (std::int64_t i = 0; i < skipped; ++i) {
      if (outFileBytes_ > kMaxWavDataBytes - outPcm_.size()) break;
      if (std::fwrite(outPcm_.data(), 1, outPcm_.size(), outFile_) != outPcm_.size()) break;
      outFileBytes_ += std::uint32_t(outPcm_.size());
    }
  }
}

void VirtualDevice::fillInput() {
  const std::size_t frames = request_.inFormat.periodFrames();
  const int ch = request_.inFormat.channels;
  if (LoopPath* path = backend_->path()) {
    path->capture(monoBuf_.data(), frames);
    for (std::size_t i = 0; i < frames; ++i) {
      for (int c = 0; c < ch; ++c) inBuf_[i * ch + c] = monoBuf_[i];
    }
    return;
  }
  std::fill(inBuf_.begin(), inBuf_.end(), 0.0f);
  if (!inFile_.isOpen()) return;
  // Channels map one to one; a mono file feeds every channel, extra file channels are dropped.
  const int fileCh = inFile_.channels();
  inFileBuf_.resize(frames * std::size_t(fileCh));
  const std::size_t got = inFile_.read(inFileBuf_.data(), frames);
  for (std::size_t i = 0; i < got; ++i) {
    for (int c = 0; c < ch; ++c) {
      const int from = fileCh == 1 ? 0 : std::min(c, fileCh - 1);
      inBuf_[i * ch + c] = inFileBuf_[i * std::size_t(fileCh) + std::size_t(from)];
    }
  }
}

void VirtualDevice::sinkOutput() {
  const std::size_t frames = request_.outFormat.periodFrames();
  const int ch = request_.outFormat.channels;
  if (LoopPath* path = backend_->path()) {
    for (std::size_t i = 0; i < frames; ++i) {
      float sum = 0;
      for (int c = 0; c < ch; ++c) sum += outBuf_[i * ch + c];
      monoBuf_[i] = sum / float(ch);
    }
    path->render(monoBuf_.data(), frames);
    return;
  }
  // A full file keeps what it holds: its sizes could not tell more.
  if (outFile_ == nullptr || outFileBytes_ > kMaxWavDataBytes - outPcm_.size()) return;
  for (std::size_t i = 0; i < outBuf_.size(); ++i) {
    put16(&outPcm_[2 * i], std::uint16_t(floatToS16(outBuf_[i])));
  }
  if (std::fwrite(outPcm_.data(), 1, outPcm_.size(), outFile_) == outPcm_.size()) {
    outFileBytes_ += std::uint32_t(outPcm_.size());
  }
}

// The file stays a valid WAV of what was played at every stop.
void VirtualDevice::patchOutHeader() {
  if (outFile_ == nullptr) return;
  std::uint8_t h[44];
  wavHeader(h, request_.outFormat.sampleRate, request_.outFormat.channels, outFileBytes_);
  std::fseek(outFile_, 0, SEEK_SET);
  std::fwrite(h, 1, sizeof h, outFile_);
  std::fseek(outFile_, 0, SEEK_END);
  std::fflush(outFile_);
}

void VirtualDevice::finishOutFile() {
  if (outFile_ == nullptr) return;
  patchOutHeader();
  std::fclose(outFile_);
  outFile_ = nullptr;
  // What the next device of the run carries on from, unless another took the file meanwhile.
  std::lock_guard<std::mutex> lock(outFilesMutex());
  const auto found = outFiles().find(outPath_);
  if (found != outFiles().end() && found->second.writer == outWriter_) {
    found->second.dataBytes = outFileBytes_;
    found->second.writer = 0;
  }
}

}  // namespace

std::unique_ptr<Backend> makeVirtualBackend(const Config& config) {
  return std::make_unique<VirtualBackend>(config);
}

}  // namespace detail
}  // namespace platform::audio
