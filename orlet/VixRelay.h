#pragma once
// Pass-through of opaque bytes between the host application and its own back-end through the
// messaging service. The relay frames the data and sends it as an SSO request; it enciphers
// nothing: the two forms differ in their command and in the early login check of the first.
//
// Request body, integers big-endian:
//   offset 0   4 bytes   total length of the body (data length + 4)
//   offset 4   n bytes   the caller's data, unchanged
// Reply body: a 4-byte prefix (not checked) followed by the back-end's data; a reply shorter
// than the prefix fails with 6001 "parse rsp failed".
//
// Threads: any caller thread; the relay holds no state. Parameter errors are answered on the
// calling thread before anything is sent (result 1); the rest as the request class answers
// (the main loop).

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace orlet {

class VixRelay {
 public:
  static constexpr const char* kEncryptedCmd = "imopen_passthrough.callback";
  static constexpr const char* kPlainCmd = "imopen_passthrough.callback_emp";

  using Succ = std::function<void(const std::string& data)>;
  using Fail = std::function<void(int32_t code, const std::string& msg)>;
  // How a framed request leaves (the SDK's request class by default).
  using Sender = std::function<void(const std::string& cmd, const std::string& body,
                                    int32_t timeoutS, Succ succ, Fail fail)>;

  static VixRelay& sharedInstance();

  // 0 when handed on, 1 when refused at once. An absent `data` is refused.
  int32_t SendDataWithEncryption(const std::optional<std::string>& data, int32_t timeoutS,
                                 Succ succ, Fail fail);
  int32_t SendDataWithEncryption(const std::optional<std::string>& data, Succ succ, Fail fail) {
    return SendDataWithEncryption(data, 0, std::move(succ), std::move(fail));
  }
  int32_t SendDataWithoutEncryption(const std::optional<std::string>& data, int32_t timeoutS,
                                    Succ succ, Fail fail);
  int32_t SendDataWithoutEncryption(const std::optional<std::string>& data, Succ succ, Fail fail) {
    return SendDataWithoutEncryption(data, 0, std::move(succ), std::move(fail));
  }

  static std::string frame(const std::string& data);
  void setSenderForTesting(Sender sender);

 private:
  int32_t send(const char* cmd, bool checkLogin, const std::optional<std::string>& data,
               int32_t timeoutS, Succ succ, Fail fail);
};

}  // namespace orlet
