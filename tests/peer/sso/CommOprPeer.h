#pragma once
// The group-video service behind the relay's "tarsk.pbvideoinfo": the req_body is a
// common-operation frame (layout in orlet/CommOprFrame.h) whose 16-bit word at offset 10 is
// the sub-command. Sub-commands 0x140 (streams, SubReq_0x6) and 0x142 (recordings, SubReq_0x5)
// are decoded, recorded and answered with a reply frame: 16 arbitrary bytes, a 16-bit length
// and that many bytes (the S block), one byte, the head and body lengths, the head
// {8 result, 9 err_msg}, the body {6: SubRsp_0x6 | 5: SubRsp_0x5}, one closing byte. Raw mode
// answers canned bytes instead. Anything else is not handled (the relay echoes it).
//
//   SubRsp_0x6: 1 result, 2 repeated LiveUrl {1 type, 2 play_url, 3 rate_type}, 3 err_msg,
//               4 channel_id, 5 record_task_id
//   SubRsp_0x5: 1 result, 2 err_msg, 3 repeated result_items
//
// Thread safety: every method from any thread.

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tests/peer/sso/SpeedTestPeer.h"

namespace peer::sso {

class CommOprPeer {
 public:
  struct Request {
    std::uint16_t sequence = 0;
    std::uint16_t subCmd = 0;
    std::uint64_t tinyId = 0;
    std::string signature;
    std::uint32_t roomId = 0;
    bool wellFormed = false;  // "(" and ")" where expected, lengths inside the frame
    // Head: field number → varint value (1 body_cmd, 3, 4, 5 relation_id, 6 tiny_id, 10 app id).
    std::map<std::uint32_t, std::uint64_t> head;
    std::uint32_t bodyField = 0;  // the ReqBody field present (5 or 6)
    // Sub-request: field number → varint values in order; strings apart.
    std::map<std::uint32_t, std::vector<std::uint64_t>> numbers;
    std::map<std::uint32_t, std::vector<std::string>> strings;
  };
  struct LiveUrl {
    std::uint32_t type = 0;
    std::string playUrl;
    std::uint32_t rateType = 0;
  };
  struct Answer {
    std::uint32_t headResult = 0;
    std::string headErr;
    std::uint32_t result = 0;
    std::string errMsg;
    std::vector<LiveUrl> liveUrls;
    std::uint64_t channelId = 0;
    std::uint32_t recordTaskId = 0;
    std::vector<std::string> names;
    std::string sBlock = "peer";
  };

  // The rsp_body for `reqBody`, or nothing when it is not a stream or recording frame.
  std::optional<std::string> Handle(const std::string& reqBody);

  void SetAnswer(const Answer& answer);
  // Answer with these bytes as they stand (nullopt: back to built replies).
  void SetRaw(const std::optional<std::string>& raw);
  std::vector<Request> requests() const;
  // The speed-test services answered before the stream and recording frames.
  SpeedTestPeer& speedTest() { return speedTest_; }

  static bool ParseRequest(const std::string& frame, Request* out);
  static std::string BuildReply(std::uint16_t subCmd, const Answer& answer);

 private:
  mutable std::mutex mu_;
  Answer answer_;                   // guarded by mu_
  std::optional<std::string> raw_;  // guarded by mu_
  std::vector<Request> requests_;   // guarded by mu_
  SpeedTestPeer speedTest_;
};

}  // namespace peer::sso
