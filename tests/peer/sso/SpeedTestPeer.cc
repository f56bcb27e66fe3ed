#include "tests/peer/sso/SpeedTestPeer.h"

namespace peer::sso {

namespace {

// Big-endian cursor; a read past the end sets `bad` and yields 0.
struct SpeedPeerCursor {
  const std::string& d;
  std::size_t at = 0;
  bool bad = false;
  std::uint64_t take(int n) {
    if (bad || d.size() - at < static_cast<std::size_t>(n)) {
      bad = true;
      return 0;
    }
    std::uint64_t v = 0;
    for (int i = 0; i < n; ++i) v = (v << 8) | static_cast<unsigned char>(d[at++]);
    return v;
  }
  void skip(std::size_t n) {
    if (bad || d.size() - at < n) {
      bad = true;
      return;
    }
    at += n;
  }
};

void SpeedPeerPut(std::string* out, std::uint64_t v, int n) {
  for (int i = n - 1; i >= 0; --i) out->push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// The CLD and long-connection heads; false when they do not fit.
bool SpeedPeerHeads(SpeedPeerCursor& c, SpeedTestPeer::PlanRequest* out) {
  c.take(2);
  c.take(2);
  out->seq = static_cast<std::int16_t>(c.take(2));
  c.take(4);
  out->subCmd = static_cast<std::int16_t>(c.take(2));
  out->account = static_cast<std::int64_t>(c.take(8));
  c.skip(c.take(1));
  c.take(4);
  return !c.bad;
}

}  // namespace

std::string SpeedTestPeer::BuildPlan(const Plan& p) {
  std::string out;
  SpeedPeerPut(&out, p.taskType, 1);
  SpeedPeerPut(&out, p.clientIp, 4);
  SpeedPeerPut(&out, p.clientIsp, 1);
  SpeedPeerPut(&out, p.country, 2);
  SpeedPeerPut(&out, p.province, 2);
  SpeedPeerPut(&out, p.interval, 4);
  SpeedPeerPut(&out, p.timeOut, 4);
  SpeedPeerPut(&out, p.sendPkgNum, 4);
  SpeedPeerPut(&out, p.payload.size(), 4);
  out += p.payload;
  SpeedPeerPut(&out, 0, 1);
  SpeedPeerPut(&out, p.machines.size(), 1);
  for (const Machine& m : p.machines) {
    SpeedPeerPut(&out, m.ip, 4);
    SpeedPeerPut(&out, m.port, 2);
    SpeedPeerPut(&out, m.idc, 1);
    SpeedPeerPut(&out, m.isp, 1);
  }
  SpeedPeerPut(&out, 0, 2);
  SpeedPeerPut(&out, 0, 2);
  return out;
}

std::optional<std::string> SpeedTestPeer::Handle(const std::string& reqBody) {
  if (reqBody.size() < 12) return std::nullopt;
  const std::uint16_t word = static_cast<std::uint16_t>(
      (static_cast<unsigned char>(reqBody[10]) << 8) | static_cast<unsigned char>(reqBody[11]));
  if (word == 0x144 || word == 0x146) {
    CommOprHandler handler;
    {
      std::lock_guard<std::mutex> lock(mu_);
      handler = commOpr_;
    }
    return handler ? handler(word, reqBody) : std::nullopt;
  }
  if (word != 0xD0 && word != 0xD2) return std::nullopt;
  SpeedPeerCursor c{reqBody};
  PlanRequest req;
  req.size = reqBody.size();
  SpeedPeerHeads(c, &req);
  if (word == 0xD0) {
    req.clientType = static_cast<std::uint8_t>(c.take(1));
    req.taskType = static_cast<std::uint16_t>(c.take(2));
    req.bussType = static_cast<std::uint16_t>(c.take(2));
    req.authType = static_cast<std::uint16_t>(c.take(2));
    req.sdkAppId = static_cast<std::uint32_t>(c.take(4));
    req.groupUin = static_cast<std::uint32_t>(c.take(4));
    std::lock_guard<std::mutex> lock(mu_);
    planRequests_.push_back(req);
    if (rawPlan_) return *rawPlan_;
    std::string head(18, '\0');
    for (int i = 0; i < 18; ++i) head[i] = static_cast<char>(0xB0 + i);
    return head + BuildPlan(plan_);
  }
  Report rep;
  rep.raw = reqBody;
  rep.head = req;
  c.take(1);
  c.take(1);
  rep.head.bussType = static_cast<std::uint16_t>(c.take(2));
  rep.head.authType = static_cast<std::uint16_t>(c.take(2));
  rep.head.sdkAppId = static_cast<std::uint32_t>(c.take(4));
  rep.head.groupUin = static_cast<std::uint32_t>(c.take(4));
  c.take(4);
  rep.reportNum = static_cast<std::uint8_t>(c.take(1));
  for (int i = 0; i < rep.reportNum && !c.bad; ++i) {
    ReportItem it;
    it.ip = static_cast<std::uint32_t>(c.take(4));
    it.port = static_cast<std::uint16_t>(c.take(2));
    it.idc = static_cast<std::uint8_t>(c.take(1));
    it.isp = static_cast<std::uint8_t>(c.take(1));
    it.clientIp = static_cast<std::uint32_t>(c.take(4));
    it.sent = static_cast<std::uint32_t>(c.take(4));
    it.received = static_cast<std::uint32_t>(c.take(4));
    it.delay = static_cast<std::uint32_t>(c.take(4));
    c.take(4);
    c.skip(c.take(2));
    if (!c.bad) rep.items.push_back(it);
  }
  std::lock_guard<std::mutex> lock(mu_);
  reports_.push_back(rep);
  return std::string(4, '\0');
}

void SpeedTestPeer::SetPlan(const Plan& plan) {
  std::lock_guard<std::mutex> lock(mu_);
  plan_ = plan;
}

void SpeedTestPeer::SetRawPlanAnswer(const std::optional<std::string>& raw) {
  std::lock_guard<std::mutex> lock(mu_);
  rawPlan_ = raw;
}

void SpeedTestPeer::SetCommOprHandler(CommOprHandler handler) {
  std::lock_guard<std::mutex> lock(mu_);
  commOpr_ = std::move(handler);
}

std::vector<SpeedTestPeer::PlanRequest> SpeedTestPeer::planRequests() const {
  std::lock_guard<std::mutex> lock(mu_);
  return planRequests_;
}

std::vector<SpeedTestPeer::Report> SpeedTestPeer::reports() const {
  std::lock_guard<std::mutex> lock(mu_);
  return reports_;
}

}  // namespace peer::sso
