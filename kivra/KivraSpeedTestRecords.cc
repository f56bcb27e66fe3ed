/*
 * Turns one access point's probes and replies into round-trip, jitter, loss and ordering figures,
 * and supplies the small lookups that go with them. The statistics pass first walks the probes,
 * then derives loss and gap counts from the longest uplink sequence list any reply carried, and
 * last translates the location codes to names. Nothing here locks or keeps changing state between
 * calls; the name tables are built once on first use. Codes without a name come back as decimal
 * text, so a lookup always yields something to show.
 */
#include "kivra/KivraSpeedTestRecords.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <map>

#include "harl/net/HarlNetReachability.h"
#include "kivra/KivraDRPlatform.h"

namespace kivra {

std::string kivraDottedAddress(uint32_t a) {
  return std::to_string(a & 0xFF) + "." + std::to_string((a >> 8) & 0xFF) + "." +
         std::to_string((a >> 16) & 0xFF) + "." + std::to_string((a >> 24) & 0xFF);
}

void KivraTools::setUpConsLoss(int32_t length, SpeedTestResultItem& r) {
  // Duplicate sequence numbers produce a gap of -1, which must not reach the array index below.
  if (length < 0) return;
  uint32_t* counters[] = {&r.upConsLoss0, &r.upConsLoss1, &r.upConsLoss2, &r.upConsLoss3};
  ++*(length <= 3 ? counters[length] : &r.upConsLossb3);
}

void KivraTools::setDwConsLoss(int32_t length, SpeedTestResultItem& r) {
  if (length < 0) return;
  uint32_t* counters[] = {&r.dwConsLoss0, &r.dwConsLoss1, &r.dwConsLoss2, &r.dwConsLoss3};
  ++*(length <= 3 ? counters[length] : &r.dwConsLossb3);
}

// Counters are only incremented and the extremes start from zero, so the item has to arrive with
// its statistics zeroed; a second pass over the same item would count twice.
void KivraTools::statistics(const SpeedAccessInf& a, SpeedTestResultItem& r) {
  uint32_t sum = 0, count = 0, prevRtt = 0;
  const std::vector<uint32_t>* uplink = nullptr;
  for (const SpeedTestPbPkg& p : a.send_pkg_items) {
    if (!p.isRecv) continue;
    // Both stamps are cut to 32 bits and subtracted modulo 2^32, so the difference stays right
    // when the low half rolls over between send and reply.
    const uint32_t rtt =
        static_cast<uint32_t>(p.recv_timestamp) - static_cast<uint32_t>(p.send_timestamp);
    // Both extremes at zero stand for "no sample yet".
    if (r.maxRtt == 0 && r.minRtt == 0) r.maxRtt = r.minRtt = rtt;
    if (r.maxRtt < rtt) r.maxRtt = rtt;
    if (r.minRtt > rtt) r.minRtt = rtt;
    if (rtt < 50) {
      ++r.rtt0_50;
    } else if (rtt < 100) {
      ++r.rtt50_100;
    } else if (rtt < 200) {
      ++r.rtt100_200;
    } else if (rtt < 300) {
      ++r.rtt200_300;
    } else if (rtt < 700) {
      ++r.rtt300_700;
    } else if (rtt < 1000) {
      // The signed test leaves out a reply stamped before its send: -5 ms is held as 4294967291,
      // reads as negative and enters no bucket.
      ++r.rtt700_1000;
    } else if (static_cast<int32_t>(rtt) >= 1000) {
      ++r.rtt1000;
    }
    if (count > 0) {
      // Compares with the previous answered probe, skipping lost ones. From 80 to 50 ms the
      // unsigned difference wraps, the cast makes it -30, and the jitter is 30. The 64-bit type
      // keeps the negation from overflowing.
      const int64_t d = static_cast<int32_t>(rtt - prevRtt);
      const int64_t jitter = d < 0 ? -d : d;
      if (jitter < 20) {
        ++r.jitter0_20;
      } else if (jitter < 50) {
        ++r.jitter20_50;
      } else if (jitter < 100) {
        ++r.jitter50_100;
      } else if (jitter < 200) {
        ++r.jitter100_200;
      } else if (jitter < 300) {
        ++r.jitter200_300;
      } else if (jitter < 500) {
        ++r.jitter300_500;
      } else if (jitter < 800) {
        ++r.jitter500_800;
      } else {
        ++r.jitter800;
      }
    }
    prevRtt = rtt;
    sum += rtt;
    ++count;
    // The longest list wins, and on equal length the earlier probe's stays. The pointer refers
    // into the access point's own probes, which are not modified here.
    if (!uplink || p.up_seqs.size() > uplink->size()) uplink = &p.up_seqs;
  }
  // Without an answered probe the rest is skipped: losses, sequence lists and names keep what the
  // item already held.
  if (count == 0) {
    r.avgRtt = 0;
    return;
  }
  r.avgRtt = static_cast<uint32_t>(std::lround(static_cast<double>(sum) / count));
  const std::vector<uint32_t> U = uplink ? *uplink : std::vector<uint32_t>{};
  // In 1/10000, truncated: 8 planned probes with 6 uplink entries give 2 / 8 * 10000 = 2500.
  if (a.test_cnt != 0) {
    // More uplink entries than planned probes would be a negative loss: none.
    r.upLoss = U.size() > a.test_cnt
                   ? 0
                   : static_cast<uint32_t>(static_cast<double>(a.test_cnt - U.size()) /
                                           a.test_cnt * 10000);
  }
  // Measured against the probes that got through upward, not the planned ones, so uplink loss
  // isn't charged again: 8 uplink entries and 6 replies give 2500.
  if (!a.recv_pkg_seq.empty()) {
    const size_t received = a.recv_pkg_seq.size();
    r.dwLoss = U.empty() || received > U.size()
                   ? 0
                   : static_cast<uint32_t>(static_cast<double>(U.size() - received) / U.size() *
                                           10000);
  }
  // Counts drops between neighbours, not displaced entries: 0, 2, 1, 3 is one disorder. This needs
  // arrival order, so it runs on the unsorted lists.
  for (size_t i = 1; i < U.size(); ++i)
    if (static_cast<int32_t>(U[i - 1]) > static_cast<int32_t>(U[i])) ++r.upDisorder;
  for (size_t i = 1; i < a.recv_pkg_seq.size(); ++i)
    if (static_cast<int32_t>(a.recv_pkg_seq[i - 1]) > static_cast<int32_t>(a.recv_pkg_seq[i]))
      ++r.dwDisorder;

  std::vector<int32_t> S(U.begin(), U.end());
  std::sort(S.begin(), S.end());
  // Without any uplink list there are no gaps to count.
  if (!S.empty()) {
    // With 6 probes and uplink 0, 1, 4, the gaps between neighbours are 0 and 2, and the tail is 6
    // - 1 - 4 = 1. A zero gap or tail counts as a run of length 0, while a list starting at 0 adds
    // nothing for its front.
    for (size_t i = 1; i < S.size(); ++i) setUpConsLoss(S[i] - S[i - 1] - 1, r);
    if (S.front() != 0) setUpConsLoss(S.front(), r);
    setUpConsLoss(static_cast<int32_t>(a.send_pkg_items.size()) - 1 - S.back(), r);
  }
  std::vector<int32_t> D(a.recv_pkg_seq.begin(), a.recv_pkg_seq.end());
  std::sort(D.begin(), D.end());
  // Each run of unechoed entries is gathered on its last element, and the earlier ones become -1
  // so that a run counts once. Uplink 0 to 4 with replies 0 and 3 gives 0, -1, 2, 0, 1: two runs
  // of length 0, one of 2 and one of 1. The binary searches rely on the sorted replies.
  std::vector<int32_t> M(S.size(), 0);
  for (size_t i = 0; i < S.size(); ++i) {
    const bool echoed = std::binary_search(D.begin(), D.end(), S[i]);
    if (echoed) {
      M[i] = 0;
    } else if (i > 0 && !std::binary_search(D.begin(), D.end(), S[i - 1])) {
      M[i] = M[i - 1] + 1;
      M[i - 1] = -1;
    } else {
      M[i] = 1;
    }
  }
  for (int32_t m : M)
    if (m != -1) setDwConsLoss(m, r);
  // The item gets the lists in their received order; sorting was done on copies.
  r.upSeqs = U;
  r.dwSeqs = a.recv_pkg_seq;
  r.accessCountry = KivraCIISwitchManager::countrySwitchWithCode(static_cast<int32_t>(a.access_country));
  r.accessProv = KivraCIISwitchManager::idcSwitchWithCode(static_cast<int32_t>(a.access_prov));
  r.accessIsp = KivraCIISwitchManager::ispSwitchWithCode(static_cast<int32_t>(a.access_isp));
}

uint32_t KivraTools::getNetType() {
  uint32_t flags = 0;
  // Unreadable flags are reported like an unreachable network.
  if (!kivraReachabilityFlags(&flags)) return 0;
  const int status = harl::HarlNetReachability::networkStatusForFlags(flags);
  return status == harl::kNotReachable ? 0 : (status == 1 ? 1 : 255);
}

uint32_t KivraTools::getClientType() {
  // One byte is held back from the call, so the name stays terminated even if it is cut short.
  char name[256] = {0};
  if (gethostname(name, sizeof(name) - 1) != 0) return 0;
  const std::string n = name;
  if (n == "iPhone") return 3;
  if (n == "iPad") return 4;
  return 0;
}

std::string KivraTools::systemVersion() { return "Mac OS X" + kivraSystemVersion(); }

// The include is pasted inside the initializer, so it may hold only code and name pairs.
std::string KivraCIISwitchManager::countrySwitchWithCode(int32_t code) {
  // Never destroyed, as the provinces below.
  static const auto* const kCountries = new std::map<int32_t, const char*>{
#include "kivra/KivraCountryNames.inc"
  };
  auto it = kCountries->find(code);
  return it == kCountries->end() ? std::to_string(code) : it->second;
}

std::string KivraCIISwitchManager::idcSwitchWithCode(int32_t code) {
  // Never destroyed: the speed test's thread names its results while the process exits.
  static const auto* const kProvinces = new std::map<int32_t, const char*>{
      {11, "北京市"},           {12, "天津市"},         {13, "河北省"},
      {14, "山西省"},           {15, "内蒙古自治区"},   {21, "辽宁省"},
      {22, "吉林省"},           {23, "黑龙江省"},       {31, "上海市"},
      {32, "江苏省"},           {33, "浙江省"},         {34, "安徽省"},
      {35, "福建省"},           {36, "江西省"},         {37, "山东省"},
      {41, "河南省"},           {42, "湖北省"},         {43, "湖南省"},
      {44, "广东省"},           {45, "广西壮族自治区"}, {46, "海南省"},
      {50, "重庆市"},           {51, "四川省"},         {52, "贵州省"},
      {53, "云南省"},           {54, "西藏自治区"},     {61, "陕西省"},
      {62, "甘肃省"},           {63, "青海省"},         {64, "宁夏回族自治区"},
      {65, "新疆维吾尔自治区"}, {71, "台湾省"},         {91, "香港特别行政区"},
      {92, "澳门特别行政区"}};
  auto it = kProvinces->find(code);
  return it == kProvinces->end() ? std::to_string(code) : it->second;
}

std::string KivraCIISwitchManager::ispSwitchWithCode(int32_t code) {
  // The position is the code, so inserting or removing a name shifts those after it, and the bound
  // 40 below must match the number of entries.
  static const char* const kIsps[] = {
      "未识别", "电信", "网通", "教育", "移动", "联通", "铁通", "长宽", "电信通", "电讯盈科",
      "东方有线", "和记电讯", "城市电讯", "歌华有线", "方正宽带", "天威", "香港有线", "数码通",
      "大学", "咨询联网", "中信泰富", "新世界电讯", "恒通国际", "九仓电讯", "亚太环通", "第一线",
      "互联优势", "科盈电讯", "互联通", "新网络", "新力讯", "中国电信", "新电", "先达",
      "香港资讯科技", "南凌", "多通电信", "多通联通", "多通移动", "多通教育网"};
  if (code >= 0 && code < 40) return kIsps[code];
  return std::to_string(code);
}

}  // namespace kivra
