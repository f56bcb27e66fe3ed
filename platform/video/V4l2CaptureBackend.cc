/*
 * Streams camera pictures from a V4L2 node into pooled NV12 buffers. start() lists the nodes,
 * Open() negotiates a format and maps the driver's buffers, and a reader thread copies each
 * accepted picture and posts it to the serial queue, where the handler runs. The mutex guards
 * starting, stopping and settings, but the reader takes no lock: it uses the descriptor, mappings
 * and handler freely because stop() joins it before Close() releases them. Two atomics link the
 * threads, one ending the read loop and one marking a picture still waiting on the queue.
 */
#include "platform/video/V4l2CaptureBackend.h"

#include <dirent.h>
#include <fcntl.h>
#include <libyuv.h>
#include <linux/videodev2.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/Clock.h"
#include "platform/RunningThreads.h"

namespace platform::video {

namespace {

// A signal can interrupt an ioctl before it has done its work, so EINTR means try again and other
// errors go to the caller.
int V4l2Ioctl(int fd, unsigned long request, void* arg) {
  int r;
  do {
    r = ioctl(fd, request, arg);
  } while (r == -1 && errno == EINTR);
  return r;
}

// A node that captures video by streaming; its card name in `*name`.
bool V4l2IsCaptureDevice(int fd, std::string* name) {
  v4l2_capability cap{};
  if (V4l2Ioctl(fd, VIDIOC_QUERYCAP, &cap) != 0) return false;
  // With V4L2_CAP_DEVICE_CAPS set, device_caps describes this node alone, while capabilities
  // covers the whole device, whose other nodes may be the ones that capture.
  const std::uint32_t caps =
      (cap.capabilities & V4L2_CAP_DEVICE_CAPS) != 0 ? cap.device_caps : cap.capabilities;
  if ((caps & V4L2_CAP_VIDEO_CAPTURE) == 0 || (caps & V4L2_CAP_STREAMING) == 0) return false;
  // The card name is a fixed-size array, so the length is bounded by the array instead of relying
  // on a terminator.
  name->assign(reinterpret_cast<const char*>(cap.card),
               strnlen(reinterpret_cast<const char*>(cap.card), sizeof cap.card));
  return true;
}

// V4L2 takes the rate as a time per frame, so 15 fps is sent as 1/15 s.
void V4l2SetRate(int fd, int fps) {
  if (fps <= 0) return;
  v4l2_streamparm parm{};
  parm.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  parm.parm.capture.timeperframe.numerator = 1;
  parm.parm.capture.timeperframe.denominator = static_cast<std::uint32_t>(fps);
  V4l2Ioctl(fd, VIDIOC_S_PARM, &parm);  // a driver without rate control keeps its own
}

}  // namespace

void Yuy2ToNv12(const std::uint8_t* yuy2, int stride, PixelBuffer& out) {
  libyuv::YUY2ToNV12(yuy2, stride, out.plane(0), out.pitch(0), out.plane(1), out.pitch(1),
                     out.width(), out.height());
}

V4l2CaptureBackend::V4l2CaptureBackend(std::string folder)
    : folder_(std::move(folder)), queue_("cameraProcessingQueue", &Clock::process()) {}

V4l2CaptureBackend::~V4l2CaptureBackend() {
  // stop() still posts to the queue, so the queue is shut down only after it.
  stop();
  queue_.shutdown();
}

std::vector<std::string> V4l2CaptureBackend::DevicePaths() {
  std::vector<std::string> names;
  if (DIR* dir = opendir(folder_.c_str())) {
    while (dirent* entry = readdir(dir)) {
      if (std::strncmp(entry->d_name, "video", 5) == 0) names.emplace_back(entry->d_name);
    }
    closedir(dir);
  }
  // video2 before video10.
  std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    return a.size() != b.size() ? a.size() < b.size() : a < b;
  });
  std::vector<std::string> paths;
  for (const std::string& name : names) {
    const std::string path = folder_ + "/" + name;
    // Non-blocking, so that neither the open nor a later dequeue can hang on a device with nothing
    // to deliver.
    const int fd = open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    std::string card;
    if (V4l2IsCaptureDevice(fd, &card)) paths.push_back(path);
    close(fd);
  }
  return paths;
}

std::vector<CaptureDeviceInfo> V4l2CaptureBackend::devices() {
  std::vector<CaptureDeviceInfo> out;
  for (const std::string& path : DevicePaths()) {
    CaptureDeviceInfo info;
    const int fd = open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    V4l2IsCaptureDevice(fd, &info.name);
    close(fd);
    out.push_back(info);
  }
  return out;
}

bool V4l2CaptureBackend::start(int index, int width, int height, int fps, FrameHandler handler) {
  if (!handler) return false;
  // Called before the lock is taken, because stop() locks the same non-recursive mutex.
  stop();
  const std::vector<std::string> paths = DevicePaths();
  if (index < 0 || index >= static_cast<int>(paths.size())) return false;
  std::lock_guard<std::mutex> g(mu_);
  if (!Open(paths[index], width, height, fps)) {
    // Open() can fail halfway, with a descriptor and some mappings already held; Close() releases
    // whatever exists.
    Close();
    return false;
  }
  index_ = index;
  handler_ = std::move(handler);
  // Set before the thread exists, otherwise ReadLoop() could see false and end at once.
  running_.store(true);
  reader_ = std::thread([this] {
    platform::RunningThread running("camera reader");
    ReadLoop();
  });
  return true;
}

bool V4l2CaptureBackend::Open(const std::string& path, int width, int height, int fps) {
  fd_ = open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (fd_ < 0) return false;
  v4l2_format fmt{};
  // NV12 is tried first since it needs only a copy. A driver may answer success with a different
  // format, so the returned one is compared too; zero after the loop means neither was accepted.
  for (std::uint32_t pixel : {V4L2_PIX_FMT_NV12, V4L2_PIX_FMT_YUYV}) {
    fmt = v4l2_format{};
    fmt.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    fmt.fmt.pix.width = static_cast<std::uint32_t>(width);
    fmt.fmt.pix.height = static_cast<std::uint32_t>(height);
    fmt.fmt.pix.pixelformat = pixel;
    fmt.fmt.pix.field = V4L2_FIELD_NONE;
    if (V4l2Ioctl(fd_, VIDIOC_S_FMT, &fmt) == 0 && fmt.fmt.pix.pixelformat == pixel) break;
    fmt.fmt.pix.pixelformat = 0;
  }
  if (fmt.fmt.pix.pixelformat == 0) return false;
  pixelFormat_ = fmt.fmt.pix.pixelformat;
  // Rounded down to even because the pool refuses odd sizes: a driver's 641 becomes 640.
  width_ = static_cast<int>(fmt.fmt.pix.width) & ~1;
  height_ = static_cast<int>(fmt.fmt.pix.height) & ~1;
  stride_ = static_cast<int>(fmt.fmt.pix.bytesperline);
  // YUYV takes two bytes per pixel, so 640 pixels need rows of at least 1280 bytes; a smaller
  // reported stride is raised to that.
  const int minStride = pixelFormat_ == V4L2_PIX_FMT_YUYV ? width_ * 2 : width_;
  if (stride_ < minStride) stride_ = minStride;
  pool_ = PixelBufferPool::Create(width_, height_, PixelFormat::kNV12);
  if (pool_ == nullptr) return false;
  fps_ = fps;
  V4l2SetRate(fd_, fps);

  v4l2_requestbuffers req{};
  req.count = 4;
  req.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  req.memory = V4L2_MEMORY_MMAP;
  if (V4l2Ioctl(fd_, VIDIOC_REQBUFS, &req) != 0 || req.count == 0) return false;
  // The driver may grant another count than the four asked for, so the loop follows its answer.
  // Every buffer is mapped and queued before streaming starts.
  for (std::uint32_t i = 0; i < req.count; ++i) {
    v4l2_buffer buf{};
    buf.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    buf.memory = V4L2_MEMORY_MMAP;
    buf.index = i;
    if (V4l2Ioctl(fd_, VIDIOC_QUERYBUF, &buf) != 0) return false;
    void* data = mmap(nullptr, buf.length, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, buf.m.offset);
    if (data == MAP_FAILED) return false;
    // Recorded before queueing, so that Close() unmaps it if the next call fails.
    buffers_.push_back({data, buf.length});
    if (V4l2Ioctl(fd_, VIDIOC_QBUF, &buf) != 0) return false;
  }
  v4l2_buf_type type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  return V4l2Ioctl(fd_, VIDIOC_STREAMON, &type) == 0;
}

// Works on a fully open, half-open or closed device, and may be repeated: streaming ends first,
// then the mappings go, then the descriptor. Callers hold the mutex and have already joined the
// reader.
void V4l2CaptureBackend::Close() {
  if (fd_ >= 0) {
    v4l2_buf_type type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    V4l2Ioctl(fd_, VIDIOC_STREAMOFF, &type);
  }
  for (const Mapped& m : buffers_) munmap(m.data, m.length);
  buffers_.clear();
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  index_ = -1;
  pool_.reset();
}

// May be called from the handler itself: waiting for the queue from its own thread would never
// return, so that wait is skipped there.
void V4l2CaptureBackend::stop() {
  std::thread reader;
  {
    std::lock_guard<std::mutex> g(mu_);
    running_.store(false);
    // Moved out under the lock, so of two concurrent calls only one gets a joinable thread.
    reader = std::move(reader_);
  }
  if (reader.joinable()) reader.join();
  // A picture already on the queue finishes before the device goes.
  if (!queue_.isCurrent()) queue_.postAndWait([] {});
  std::lock_guard<std::mutex> g(mu_);
  Close();
  handler_ = nullptr;
}

bool V4l2CaptureBackend::isRunning() { return running_.load(); }

void V4l2CaptureBackend::setRate(int fps) {
  std::lock_guard<std::mutex> g(mu_);
  if (fps <= 0 || fd_ < 0) return;
  fps_ = fps;
  V4l2SetRate(fd_, fps);
}

void V4l2CaptureBackend::setSize(int width, int height) {
  int index, fps;
  FrameHandler handler;
  {
    std::lock_guard<std::mutex> g(mu_);
    if (fd_ < 0) return;
    // Copied out because start() takes the lock itself, and its stop() clears the stored handler
    // and index.
    index = index_;
    fps = fps_;
    handler = handler_;
  }
  // The driver takes a new size only between streams.
  start(index, width, height, fps, std::move(handler));
}

void V4l2CaptureBackend::ReadLoop() {
  while (running_.load()) {
    pollfd p{fd_, POLLIN, 0};
    // The 100 ms limit lets the loop notice a stop even when the camera delivers nothing.
    if (poll(&p, 1, 100) <= 0) continue;
    v4l2_buffer buf{};
    buf.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    buf.memory = V4L2_MEMORY_MMAP;
    if (V4l2Ioctl(fd_, VIDIOC_DQBUF, &buf) != 0) continue;
    const Mapped& m = buffers_[buf.index];
    // Bytes a full picture takes: 640 × 480 needs 1280 × 480 = 614400 as YUYV, or 640 × 480 × 3 /
    // 2 = 460800 as NV12. Shorter buffers are dropped, so the copy stays inside the mapping.
    const std::size_t needed = pixelFormat_ == V4L2_PIX_FMT_YUYV
                                   ? static_cast<std::size_t>(stride_) * height_
                                   : static_cast<std::size_t>(stride_) * height_ * 3 / 2;
    std::shared_ptr<PixelBuffer> picture;
    if (!pending_.load() && buf.bytesused >= needed && m.length >= needed) {
      picture = pool_->Take();
      const auto* src = static_cast<const std::uint8_t*>(m.data);
      if (pixelFormat_ == V4L2_PIX_FMT_YUYV) {
        Yuy2ToNv12(src, stride_, *picture);
      } else {
        libyuv::NV12Copy(src, stride_, src + static_cast<std::size_t>(stride_) * height_, stride_,
                         picture->plane(0), picture->pitch(0), picture->plane(1), picture->pitch(1),
                         width_, height_);
      }
    }
    // Returned to the driver whether or not a picture was taken, or it would run out of buffers.
    // The pixels are already copied by now.
    V4l2Ioctl(fd_, VIDIOC_QBUF, &buf);
    if (picture == nullptr) continue;
    // Set before posting: the other way round, the task could clear the flag first, and the late
    // store would leave it set and drop every later picture.
    pending_.store(true);
    FrameHandler handler = handler_;
    queue_.post([this, picture, handler] {
      // Cleared before the handler runs, so one new picture can wait while the handler is busy
      // with this one.
      pending_.store(false);
      handler(picture);
    });
  }
}

}  // namespace platform::video
