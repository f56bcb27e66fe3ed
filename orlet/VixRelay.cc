#include "orlet/VixRelay.h"

#include <mutex>

#include "orlet/OrletErrors.h"
#include "orlet/VixInnerListener.h"
#include "orlet/VixSdkServices.h"

namespace orlet {

namespace {

constexpr size_t kPrefix = 4;

std::mutex gSenderMu;

// Guarded by gSenderMu; empty: the SDK's request class. Never destroyed: a relay may be sent from
// any thread while the process exits.
VixRelay::Sender& SenderSlot() {
  static auto* const sender = new VixRelay::Sender;
  return *sender;
}

VixRelay::Sender currentSender() {
  std::lock_guard<std::mutex> lock(gSenderMu);
  return SenderSlot();
}

}  // namespace

VixRelay& VixRelay::sharedInstance() {
  static VixRelay relay;
  return relay;
}

void VixRelay::setSenderForTesting(Sender sender) {
  std::lock_guard<std::mutex> lock(gSenderMu);
  SenderSlot() = std::move(sender);
}

std::string VixRelay::frame(const std::string& data) {
  const uint32_t total = static_cast<uint32_t>(data.size() + kPrefix);
  std::string body;
  body.reserve(total);
  body.push_back(static_cast<char>(total >> 24));
  body.push_back(static_cast<char>(total >> 16));
  body.push_back(static_cast<char>(total >> 8));
  body.push_back(static_cast<char>(total));
  body += data;
  return body;
}

int32_t VixRelay::send(const char* cmd, bool checkLogin, const std::optional<std::string>& data,
                       int32_t timeoutS, Succ succ, Fail fail) {
  if (!data) {
    if (fail) fail(err::kInvalidParam, err::kNilDataText);
    return 1;
  }
  if (timeoutS < 0) {
    if (fail) fail(err::kInvalidParam, err::kInvalidTimeoutText);
    return 1;
  }
  if (checkLogin) {
    std::shared_ptr<VixSdkServices> services = vixSdkServices();
    if (!services || !services->getLoginUser()) {
      if (fail) fail(err::kNotLogin, err::kNotLoginText);
      return 1;
    }
  }
  Succ strip = [succ, fail](const std::string& reply) {
    if (reply.size() < kPrefix) {
      if (fail) fail(err::kParseRsp, err::kParseRspText);
      return;
    }
    if (succ) succ(reply.substr(kPrefix));
  };
  Sender sender = currentSender();
  if (sender) {
    sender(cmd, frame(*data), timeoutS, std::move(strip), std::move(fail));
  } else {
    VixInnerRequest::request(cmd, frame(*data), timeoutS, std::move(strip), std::move(fail));
  }
  return 0;
}

int32_t VixRelay::SendDataWithEncryption(const std::optional<std::string>& data, int32_t timeoutS,
                                         Succ succ, Fail fail) {
  return send(kEncryptedCmd, true, data, timeoutS, std::move(succ), std::move(fail));
}

int32_t VixRelay::SendDataWithoutEncryption(const std::optional<std::string>& data,
                                            int32_t timeoutS, Succ succ, Fail fail) {
  return send(kPlainCmd, false, data, timeoutS, std::move(succ), std::move(fail));
}

}  // namespace orlet
