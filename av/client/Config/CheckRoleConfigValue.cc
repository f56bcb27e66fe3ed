#include "av/client/Config/CheckRoleConfigValue.h"

#include <initializer_list>
#include <vector>

#include "MediaEngine/include/LogWriter.h"
#include "av/client/Config/AVConfigValue.h"

namespace morvane::av {

namespace {

enum class RuleKind { kOneOf, kRange, kNotBelow, kPair };

struct RoleRule {
  const char* section;
  const char* first;
  const char* second;  // rules over two members
  RuleKind kind;
  std::vector<int> values;  // one of: the values; range: low, high; pair: width, then heights
  const char* format;
};

constexpr char kFixPair[] = "CHECK error format_fix_width(%d) and format_fix_height(%d)";
constexpr char kMaxPair[] = "CHECK error format_max_width(%d) and format_max_height(%d)";

// clang-format off
const std::vector<RoleRule>& Rules() {
  static const std::vector<RoleRule>* rules = new std::vector<RoleRule>{
      {"audio", "aec", nullptr, RuleKind::kOneOf, {-1, 0, 1}, "CHECK error aec(%d)"},
      {"audio", "agc", nullptr, RuleKind::kOneOf, {-1, 0, 1}, "CHECK error agc(%d)"},
      {"audio", "ans", nullptr, RuleKind::kOneOf, {-1, 0, 1}, "CHECK error ans(%d)"},
      {"audio", "anti_dropout", nullptr, RuleKind::kOneOf, {-1, 0, 1},
       "CHECK error anti_dropout(%d)"},
      {"audio", "au_scheme", nullptr, RuleKind::kOneOf, {1, 2}, "CHECK error au_scheme(%d)"},
      {"audio", "channel", nullptr, RuleKind::kOneOf, {1, 2}, "CHECK error channel(%d)"},
      {"audio", "codec_prof", nullptr, RuleKind::kOneOf, {4106, 4102, 4107, 4108},
       "CHECK error codec_prof(%d)"},
      {"audio", "frame", nullptr, RuleKind::kOneOf, {-1, 40, 80}, "CHECK error frame(%d)"},
      {"audio", "kbps", nullptr, RuleKind::kRange, {10, 64}, "CHECK error kbps(%d)"},
      {"audio", "sample_rate", nullptr, RuleKind::kOneOf, {48000}, "CHECK error sample_rate(%d)"},
      {"audio", "silence_detect", nullptr, RuleKind::kOneOf, {0, 1},
       "CHECK error silence_detect(%d)"},
      {"video", "anti_dropout", nullptr, RuleKind::kOneOf, {-1, 0, 1},
       "CHECK error anti_dropout(%d)"},
      {"video", "codec_prof", nullptr, RuleKind::kOneOf, {-1, 5}, "CHECK error codec_prof(%d)"},
      {"video", "fps", nullptr, RuleKind::kRange, {1, 30}, "CHECK error fps(%d)"},
      {"video", "fqueue_time", nullptr, RuleKind::kRange, {1, 5}, "CHECK error fqueue_time(%d)"},
      {"video", "maxkbps", nullptr, RuleKind::kRange, {30, 8000}, "CHECK error maxkbps(%d)"},
      {"video", "minkbps", nullptr, RuleKind::kRange, {30, 8000}, "CHECK error minkbps(%d)"},
      {"video", "maxkbps", "minkbps", RuleKind::kNotBelow, {}, "CHECK maxkbps(%d) < minkbps(%d)"},
      {"video", "format_fix_width", nullptr, RuleKind::kOneOf, {-1, 320, 480, 640, 960, 1280},
       "CHECK error format_fix_width(%d)"},
      {"video", "format_fix_height", nullptr, RuleKind::kOneOf, {-1, 240, 360, 368, 480, 540, 720},
       "CHECK error format_fix_height(%d)"},
      {"video", "format_max_width", nullptr, RuleKind::kOneOf, {-1, 320, 480, 640, 960, 1280},
       "CHECK error format_max_width(%d)"},
      {"video", "format_max_height", nullptr, RuleKind::kOneOf, {-1, 240, 360, 368, 480, 540, 720},
       "CHECK error format_max_height(%d)"},
      {"video", "format_fix_width", "format_fix_height", RuleKind::kPair, {320, 240}, kFixPair},
      {"video", "format_fix_width", "format_fix_height", RuleKind::kPair, {480, 360}, kFixPair},
      {"video", "format_fix_width", "format_fix_height", RuleKind::kPair, {640, 480, 368},
       kFixPair},
      {"video", "format_fix_width", "format_fix_height", RuleKind::kPair, {960, 540}, kFixPair},
      {"video", "format_fix_width", "format_fix_height", RuleKind::kPair, {1280, 720}, kFixPair},
      {"video", "format_max_width", "format_max_height", RuleKind::kPair, {320, 240}, kMaxPair},
      {"video", "format_max_width", "format_max_height", RuleKind::kPair, {480, 360}, kMaxPair},
      {"video", "format_max_width", "format_max_height", RuleKind::kPair, {640, 480, 368},
       kMaxPair},
      {"video", "format_max_width", "format_max_height", RuleKind::kPair, {960, 540}, kMaxPair},
      {"video", "format_max_width", "format_max_height", RuleKind::kPair, {1280, 720}, kMaxPair},
      {"video", "maxqp", nullptr, RuleKind::kRange, {10, 51}, "CHECK error maxqp(%d)"},
      {"video", "minqp", nullptr, RuleKind::kRange, {10, 51}, "CHECK error minqp(%d)"},
      {"video", "maxqp", "minqp", RuleKind::kNotBelow, {}, "CHECK maxqp(%d) < minqp(%d)"},
      {"video", "live_adapt", nullptr, RuleKind::kOneOf, {-1, 0, 1}, "CHECK error live_adapt(%d)"},
      {"video", "qclear", nullptr, RuleKind::kOneOf, {-1, 0, 1}, "CHECK error qclear(%d)"},
      {"video", "small_video_upload", nullptr, RuleKind::kOneOf, {0},
       "CHECK error small_video_upload(%d)"},
      {"net", "rc_anti_dropout", nullptr, RuleKind::kOneOf, {-1, 0, 1},
       "CHECK error rc_anti_dropout(%d)"},
      {"net", "rc_init_delay", nullptr, RuleKind::kRange, {0, 10000},
       "CHECK error rc_init_delay(%d)"},
      {"net", "rc_max_delay", nullptr, RuleKind::kRange, {0, 10000},
       "CHECK error rc_max_delay(%d)"},
  };
  return *rules;
}
// clang-format on

// The indices (0-based) before which the two writes run.
constexpr std::size_t kW1Before = 11;
constexpr std::size_t kW2Before = 32;

bool IsInt(AVConfigValue& v) { return v.GetType() == AVConfigValueType_Int32; }

bool Contains(const std::vector<int>& values, std::size_t from, int v) {
  for (std::size_t i = from; i < values.size(); ++i)
    if (values[i] == v) return true;
  return false;
}

bool Passes(const RoleRule& rule, AVConfigValue& section) {
  AVConfigValue& a = section[rule.first];
  switch (rule.kind) {
    case RuleKind::kOneOf:
      return IsInt(a) && Contains(rule.values, 0, a.AsInt32());
    case RuleKind::kRange:
      return IsInt(a) && (a.AsInt32() == -1 ||
                          (a.AsInt32() >= rule.values[0] && a.AsInt32() <= rule.values[1]));
    case RuleKind::kNotBelow: {
      AVConfigValue& b = section[rule.second];
      return a.AsInt32() >= b.AsInt32();
    }
    case RuleKind::kPair: {
      AVConfigValue& b = section[rule.second];
      if (!IsInt(a) || a.AsInt32() != rule.values[0]) return true;
      return IsInt(b) && Contains(rule.values, 1, b.AsInt32());
    }
  }
  return false;
}

void FailLine(const RoleRule& rule, AVConfigValue& section) {
  LogWriter* writer = LogWriter::Current();
  if (writer == nullptr) return;
  const int first = section[rule.first].AsInt32();
  if (rule.second == nullptr) {
    writer->Write(1, "Client", __FILE__, __LINE__, "CheckRoleConfigValue", rule.format, first);
  } else {
    const int second = section[rule.second].AsInt32();
    writer->Write(1, "Client", __FILE__, __LINE__, "CheckRoleConfigValue", rule.format, first,
                  second);
  }
}

}  // namespace

bool CheckRoleConfigValue(AVConfigValue& entry) {
  if (entry.GetType() != AVConfigValueType_Object) return false;
  for (const char* name : {"audio", "video", "net"}) {
    if (entry[name].GetType() != AVConfigValueType_Object) return false;
  }
  const std::vector<RoleRule>& rules = Rules();
  for (std::size_t i = 0; i < rules.size(); ++i) {
    if (i == kW1Before) {
      AVConfigValue& audio = entry["audio"];
      audio["max_antishake_max"] = 1000;
      audio["max_antishake_min"] = 400;
      audio["min_antishake"] = 120;
    }
    if (i == kW2Before) {
      AVConfigValue& video = entry["video"];
      AVConfigValue& fix = video["format_fix_width"];
      if (IsInt(fix) && Contains({320, 480, 640, 960, 1280}, 0, fix.AsInt32())) {
        video["format_max_width"] = -1;
        video["format_max_height"] = -1;
      }
    }
    AVConfigValue& section = entry[rules[i].section];
    if (!Passes(rules[i], section)) {
      FailLine(rules[i], section);
      return false;
    }
  }
  return true;
}

}  // namespace morvane::av
