#pragma once
// The core's user-start callback: turns its single Done or Fail into a call of one of two
// blocks, then deletes itself. Either block may be absent.
//
// Thread: whichever thread the core reports on (the main loop).

#include <cstdint>
#include <functional>
#include <string>

#include "imcore/src/imcore_user.h"

namespace orlet {

class InitHandler final : public imcore::IInit {
 public:
  using Success = std::function<void()>;
  using Failure = std::function<void(int32_t code, const std::string& text)>;

  // Allocate with `new`: the handler deletes itself after its one call.
  InitHandler(Success success, Failure failure)
      : success_(std::move(success)), failure_(std::move(failure)) {}

  void Done() override;
  void Fail(int32_t code, const std::string& text) override;

 private:
  ~InitHandler() override = default;

  Success success_;
  Failure failure_;
};

}  // namespace orlet
