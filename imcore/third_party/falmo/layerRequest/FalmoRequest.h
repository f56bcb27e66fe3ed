#pragma once
// One framed exchange with the transfer service, and its seven kinds:
//
//   kind  class                       command                      body               sends
//   0     DetectRequest               "IMFALMO.Detect"             none               10
//   1     HeartBeatRequest            "IMFALMO.Echo"               none               10
//   2     DataUpRequest               PicUp/FileUp/VideoUp/PttUp   the segment bytes  10
//   3     DataDownRequest             "IMFALMO.PicDown"            none               10
//   4     LogRequest                  "IMFALMO.LogUp"              report line + NUL  10
//   5     PassThroughRequest          the transfer's command       the payload        2
//   6     FalmoApplyDownloadRequest   "IMFALMO.ApplyDownload"      none (head only)   2
//
// A connection calls `prepareData` with its codec right before every write, so a resend carries
// its new send count. The frame is shared: the request keeps the latest one, and a pending write
// holds the one it was given, so re-encoding or destroying the request never frees bytes a write
// still reads. `prepareData` answers 0 with no frame when there is nothing to send.
//
// Life: created by the request worker → queued → handed to a connection (send-start stamped,
// encoded, written) → marked sent (connection id, send count + 1, send-done stamped) → write done
// (sent flag, send-done stamped again) → answered, timed out and resent, or dropped with its
// transfer. Times are the loop's milliseconds.
//
// Thread: the engine thread.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "imcore/third_party/falmo/layerFileTransaction/DataTransInfo.h"

namespace openfalmo {

class IRequestWorker;
class TcpCodec;

using FrameRef = std::shared_ptr<const std::vector<uint8_t>>;

enum RequestKind : uint32_t {
  kReqDetect = 0,
  kReqHeartBeat = 1,
  kReqDataUp = 2,
  kReqDataDown = 3,
  kReqLog = 4,
  kReqPassThrough = 5,
  kReqApplyDownload = 6,
};

inline constexpr int kErrNoSegment = -100;
inline constexpr int kErrEncode = -990;

class FalmoRequest {
 public:
  FalmoRequest(IRequestWorker* worker, std::string tinyId, uint32_t appId, std::string command,
               uint32_t busiId, uint32_t transId, uint32_t seq,
               std::unique_ptr<DataTransInfo> segment);
  virtual ~FalmoRequest();
  FalmoRequest(const FalmoRequest&) = delete;
  FalmoRequest& operator=(const FalmoRequest&) = delete;

  // Encodes the request with `codec`; `*frame` receives the frame, or nullptr when nothing is to
  // be sent. 0 or a negative code.
  virtual int prepareData(TcpCodec& codec, FrameRef* frame);
  virtual uint32_t maxRetryTimes() const { return 10; }

  uint32_t getKind() const { return kind_; }
  uint32_t getSendCount() const { return sendCount_; }
  void setSendCount(uint32_t n) { sendCount_ = n; }
  uint32_t getSeq() const { return seq_; }
  const std::string& getTinyId() const { return tinyId_; }
  uint32_t getAppId() const { return appId_; }
  const std::string& getCommand() const { return command_; }
  uint32_t getBusiId() const { return busiId_; }
  uint32_t getTransId() const { return transId_; }
  DataTransInfo* getSegment() const { return segment_.get(); }
  IRequestWorker* getWorker() const { return worker_; }
  bool isSent() const { return sent_; }
  void setSent(bool sent) { sent_ = sent; }
  uint32_t getConnectionId() const { return connectionId_; }
  void setConnectionId(uint32_t id) { connectionId_ = id; }
  uint64_t getSendStartTime() const { return sendStartTime_; }
  void setSendStartTime(uint64_t ms) { sendStartTime_ = ms; }
  uint64_t getSendDoneTime() const { return sendDoneTime_; }
  void setSendDoneTime(uint64_t ms) { sendDoneTime_ = ms; }
  uint64_t getResponseTime() const { return responseTime_; }
  void setResponseTime(uint64_t ms) { responseTime_ = ms; }

  // The latest frame (kept by the codec's encodePackage).
  const FrameRef& frame() const { return frame_; }
  void setFrame(FrameRef frame) { frame_ = std::move(frame); }

 protected:
  // Encodes with a body; logs `errorFormat` (one %d) and answers -990 when the encoder fails.
  int encodeBody(TcpCodec& codec, const uint8_t* body, size_t len, FrameRef* frame,
                 const char* source, const char* errorFormat);

  uint32_t kind_ = 0;

 private:
  uint32_t sendCount_ = 0;
  uint32_t seq_;
  std::string tinyId_;
  uint32_t appId_;
  std::string command_;
  uint32_t busiId_;
  FrameRef frame_;
  std::unique_ptr<DataTransInfo> segment_;
  IRequestWorker* worker_;
  bool sent_ = false;
  uint32_t connectionId_ = 0;
  uint32_t transId_;
  uint64_t sendStartTime_ = 0;
  uint64_t sendDoneTime_ = 0;
  uint64_t responseTime_ = 0;
};

#define FALMO_REQUEST_CTOR(Name, Kind)                                                           \
  Name(IRequestWorker* worker, std::string tinyId, uint32_t appId, std::string command,          \
       uint32_t busiId, uint32_t transId, uint32_t seq, std::unique_ptr<DataTransInfo> seg)      \
      : FalmoRequest(worker, std::move(tinyId), appId, std::move(command), busiId, transId, seq, \
                     std::move(seg)) {                                                           \
    kind_ = Kind;                                                                                \
  }

class DetectRequest : public FalmoRequest {
 public:
  FALMO_REQUEST_CTOR(DetectRequest, kReqDetect)
};

class HeartBeatRequest : public FalmoRequest {
 public:
  FALMO_REQUEST_CTOR(HeartBeatRequest, kReqHeartBeat)
};

class DataUpRequest : public FalmoRequest {
 public:
  FALMO_REQUEST_CTOR(DataUpRequest, kReqDataUp)
  int prepareData(TcpCodec& codec, FrameRef* frame) override;
};

class DataDownRequest : public FalmoRequest {
 public:
  FALMO_REQUEST_CTOR(DataDownRequest, kReqDataDown)
};

class LogRequest : public FalmoRequest {
 public:
  FALMO_REQUEST_CTOR(LogRequest, kReqLog)
  int prepareData(TcpCodec& codec, FrameRef* frame) override;
};

class PassThroughRequest : public FalmoRequest {
 public:
  FALMO_REQUEST_CTOR(PassThroughRequest, kReqPassThrough)
  int prepareData(TcpCodec& codec, FrameRef* frame) override;
  uint32_t maxRetryTimes() const override { return 2; }
};

class FalmoApplyDownloadRequest : public FalmoRequest {
 public:
  FALMO_REQUEST_CTOR(FalmoApplyDownloadRequest, kReqApplyDownload)
  int prepareData(TcpCodec& codec, FrameRef* frame) override;
  uint32_t maxRetryTimes() const override { return 2; }
};

#undef FALMO_REQUEST_CTOR

}  // namespace openfalmo
