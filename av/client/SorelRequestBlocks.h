#pragma once
// The completions an API control keeps for the engine requests it made, one per accepted
// request. Each request is numbered and hands the engine a counted adapter of its own that
// carries the number back, so the engine's answer reaches the block of the request that asked
// for it whatever else is pending, and no request's block can take another's place. A request
// the engine refuses forgets its block (the caller has the refusal as the return value); the
// blocks still kept when the control goes are answered by the control.
//
// Thread: the main thread (engine completions reach the adapters there).

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "av/client/AVCallbackSafe.h"

namespace morvane::av {

template <typename Block>
class SorelRequestBlocks {
 public:
  // Keeps `block` (an empty one too, so the number stays unique) and answers its number.
  std::uint64_t Keep(Block block) {
    const std::uint64_t number = m_next++;
    m_blocks.emplace(number, std::move(block));
    return number;
  }
  // The block kept under `number`, forgotten; empty when that request was answered already.
  Block Take(std::uint64_t number) {
    auto it = m_blocks.find(number);
    if (it == m_blocks.end()) return Block();
    Block block = std::move(it->second);
    m_blocks.erase(it);
    return block;
  }
  // Every kept block, in request order, forgotten.
  std::vector<Block> TakeAll() {
    std::vector<Block> all;
    for (auto& [number, block] : m_blocks) all.push_back(std::move(block));
    m_blocks.clear();
    return all;
  }
  bool Empty() const { return m_blocks.empty(); }

 private:
  std::map<std::uint64_t, Block> m_blocks;
  std::uint64_t m_next = 1;
};

// An engine completion adapter for one request; `on` runs for each completion the engine
// delivers (the engine delivers one per accepted request). One reference, the creator's.
class SorelEnableAdapter final : public AVEnableCallbackSafe {
 public:
  explicit SorelEnableAdapter(std::function<void(bool enable, std::int32_t result)> on)
      : m_on(std::move(on)) {}
  void OnComplete(bool enable, std::int32_t result, const std::string&) override {
    if (m_on) m_on(enable, result);
  }

 private:
  std::function<void(bool, std::int32_t)> m_on;
};

class SorelSwitchAdapter final : public AVSwitchCallbackSafe {
 public:
  explicit SorelSwitchAdapter(std::function<void(std::int32_t cameraId, std::int32_t result)> on)
      : m_on(std::move(on)) {}
  void OnComplete(std::int32_t cameraId, std::int32_t result, const std::string&) override {
    if (m_on) m_on(cameraId, result);
  }

 private:
  std::function<void(std::int32_t, std::int32_t)> m_on;
};

}  // namespace morvane::av
