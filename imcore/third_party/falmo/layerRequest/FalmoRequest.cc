/*
 * Turns a queued request into a frame just before it is written. Each prepareData clears the
 * caller's frame first, gathers the body its kind needs (segment bytes, a report line or nothing)
 * and hands it to the codec, mostly through encodeBody. A caller must look at both the return code
 * and the frame, because 0 with a null frame means there is nothing to send.
 */
#include "imcore/third_party/falmo/layerRequest/FalmoRequest.h"

#include "imcore/third_party/falmo/codec/TcpCodec.h"
#include "imcore/third_party/falmo/layerFileTransaction/DataTransInfo.h"
#include "imcore/third_party/falmo/utils/FalmoLog.h"
#include "imcore/third_party/falmo/utils/TransReport.h"

namespace openfalmo {
namespace {

constexpr char kDataUpSource[] = "imcore/third_party/falmo/layerRequest/dataUpRequest";
constexpr char kPassThroughSource[] = "imcore/third_party/falmo/layerRequest/passThroughRequest";
constexpr char kApplyDownloadSource[] =
    "imcore/third_party/falmo/layerRequest/falmoApplyDownloadRequest";
constexpr char kLogRequestSource[] = "imcore/third_party/falmo/layerRequest/logRequest";

}  // namespace

// Takes ownership of the segment, which is null for requests such as detects and heartbeats; the
// worker is only borrowed. The kind stays 0 until the subclass constructor's body sets it.
FalmoRequest::FalmoRequest(IRequestWorker* worker, std::string tinyId, uint32_t appId,
                           std::string command, uint32_t busiId, uint32_t transId, uint32_t seq,
                           std::unique_ptr<DataTransInfo> segment)
    : seq_(seq),
      tinyId_(std::move(tinyId)),
      appId_(appId),
      command_(std::move(command)),
      busiId_(busiId),
      segment_(std::move(segment)),
      worker_(worker),
      transId_(transId) {}

FalmoRequest::~FalmoRequest() = default;

// Serves the kinds that send no body and need no segment check. The codec's own code is returned
// as it is, not turned into kErrEncode.
int FalmoRequest::prepareData(TcpCodec& codec, FrameRef* frame) {
  if (frame) *frame = nullptr;
  return codec.encodePackage(this, nullptr, 0, frame);
}

// Folds any non-zero encoder result into kErrEncode; the original code survives only in the log
// line. The frame is cleared again on failure so that the caller cannot write a partial result.
int FalmoRequest::encodeBody(TcpCodec& codec, const uint8_t* body, size_t len, FrameRef* frame,
                             const char* source, const char* errorFormat) {
  const int r = codec.encodePackage(this, body, len, frame);
  if (r != 0) {
    if (logEnabled(1)) logLine(1, source, "prepareData", __LINE__, errorFormat, r);
    if (frame) *frame = nullptr;
    return kErrEncode;
  }
  return 0;
}

int DataUpRequest::prepareData(TcpCodec& codec, FrameRef* frame) {
  if (frame) *frame = nullptr;
  DataTransInfo* seg = getSegment();
  if (seg == nullptr) {
    FALMO_LOG(kDataUpSource, 1, "dataTransInfo is null for a dataup request.\n");
    return kErrNoSegment;
  }
  const uint8_t* data = nullptr;
  uint64_t len = 0;
  const int r = seg->getData(&data, &len);
  // With r = 0 and no bytes this returns 0 and leaves the frame null, so the caller sees nothing
  // to send, not an error.
  if (r < 0 || len == 0) {
    FALMO_LOG(kDataUpSource, 1, "get segment data error.\n");
    return r;
  }
  return encodeBody(codec, data, len, frame, kDataUpSource, "encode package error:%d\n");
}

int PassThroughRequest::prepareData(TcpCodec& codec, FrameRef* frame) {
  if (frame) *frame = nullptr;
  DataTransInfo* seg = getSegment();
  if (seg == nullptr) {
    FALMO_LOG(kPassThroughSource, 1, "dataTransInfo is null for a path through request.\n");
    return kErrNoSegment;
  }
  const uint8_t* data = nullptr;
  uint64_t len = 0;
  const int r = seg->getData(&data, &len);
  if (r < 0 || len == 0) {
    FALMO_LOG(kPassThroughSource, 1, "get path through segment data error.\n");
    return r;
  }
  return encodeBody(codec, data, len, frame, kPassThroughSource,
                    "encode path through package error:%d\n");
}

// The segment is only checked for presence; its bytes are not read, since the body is empty.
int FalmoApplyDownloadRequest::prepareData(TcpCodec& codec, FrameRef* frame) {
  if (frame) *frame = nullptr;
  if (getSegment() == nullptr) {
    FALMO_LOG(kApplyDownloadSource, 1, "dataTransInfo is null for a apply download request.\n");
    return kErrNoSegment;
  }
  return encodeBody(codec, nullptr, 0, frame, kApplyDownloadSource,
                    "encode apply download package error:%d\n");
}

int LogRequest::prepareData(TcpCodec& codec, FrameRef* frame) {
  if (frame) *frame = nullptr;
  // The line is read at encoding time, so the record must stay in the store until the upload is
  // answered or abandoned, and a resend carries whatever it holds by then.
  const std::string line = TransReportStore::instance().get(getTransId());
  // The body is the line and its terminating NUL.
  std::vector<uint8_t> body(line.begin(), line.end());
  body.push_back(0);
  FALMO_LOG(kLogRequestSource, 1, "get logRequest:%p length:%u to send, data:%s\n",
            static_cast<const void*>(body.data()), static_cast<unsigned>(body.size()),
            line.c_str());
  return encodeBody(codec, body.data(), body.size(), frame, kLogRequestSource,
                    "encode log request package error:%d\n");
}

}  // namespace openfalmo
