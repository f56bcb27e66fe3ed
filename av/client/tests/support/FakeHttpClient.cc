#include "av/client/tests/support/FakeHttpClient.h"

namespace avclient_test {

bool FakeHttpClient::Download(const morvane::av::xp::strutf16& url,
                              const morvane::av::tagHttpTime* since) {
  std::string text;
  for (std::uint32_t i = 0; i < url.length(); ++i) text.push_back(static_cast<char>(url.data()[i]));
  std::lock_guard<std::mutex> g(log_->mu);
  log_->urls.push_back(text);
  log_->sinceGiven = since != nullptr;
  return true;
}

}  // namespace avclient_test
