/*
 * Carries requests over the access layer's SSO link and turns raw reply bytes back into calls on
 * the caller's blocks. The relay and the two conversions build a protobuf body, frame it behind a
 * 4-byte length and pass it to `VixInnerRequest::avRequest` with one closure for a reply and one
 * for a transport failure. Their reply closure parses first, then looks at the server's own error
 * code, and only then calls the ok block, so a delivered reply can still end in errBlock. The raw
 * request skips protobuf and returns whatever follows the prefix.
 */
#include "orlet/OrletInt.h"

#include <cinttypes>
#include <memory>

#include "orlet/OMCustomLogger.h"
#include "orlet/OrletIntWire.h"
#include "orlet/VixInnerListener.h"
#include "orlet/VixManager.h"
#include "proto/imcore/tinyid_to_userid.pb.h"
#include "proto/imcore/userid_to_tinyid.pb.h"
#include "proto/orlet/relay.pb.h"

namespace orlet {

namespace {

using orletint_wire::frameMessage;
using orletint_wire::parseReply;
namespace pbc = morvane::im::im_service::im_open::common;

OMErrResp errResp(int32_t code, const std::string& text) {
  OMErrResp e;
  e.seq = 0;
  e.errCode = code;
  e.errTips = text;
  return e;
}

// The transport failure of a relay or conversion: logged, then errBlock.
VixFail relayFail(const std::string& cmd, OrletInt::ErrBlock errBlock) {
  // The closure owns copies of `cmd` and errBlock because it runs when the sending method and its
  // locals are gone.
  return [cmd, errBlock = std::move(errBlock)](int32_t code, const std::string& text) {
    VixLogf(3, "Response %s Failed: code=%d, err=%s", cmd.c_str(), code, text.c_str());
    if (errBlock) errBlock(errResp(code, text));
  };
}

// `std::any_cast` matches the exact stored type only, so every accepted width is tried in turn;
// the last two casts catch whichever 64-bit type is not the platform's `uint64_t` or `int64_t`.
// Signed values are sign-extended: an `int32_t` of -1 becomes 18446744073709551615. For other
// types, such as `short` or a string, the result is false and `*out` stays untouched.
bool readInteger(const std::any& a, uint64_t* out) {
  if (const auto* v = std::any_cast<uint64_t>(&a)) return *out = *v, true;
  if (const auto* v = std::any_cast<int64_t>(&a)) return *out = static_cast<uint64_t>(*v), true;
  if (const auto* v = std::any_cast<uint32_t>(&a)) return *out = *v, true;
  if (const auto* v = std::any_cast<int32_t>(&a)) return *out = static_cast<uint64_t>(*v), true;
  if (const auto* v = std::any_cast<unsigned long long>(&a)) return *out = *v, true;
  if (const auto* v = std::any_cast<long long>(&a)) return *out = static_cast<uint64_t>(*v), true;
  return false;
}

// The users of a conversion reply, in reply order.
template <typename Rsp>
void answerUsers(const std::string& cmd, const std::string& d,
                 const OrletInt::UserIdOkBlock& okBlock, const OrletInt::ErrBlock& errBlock) {
  VixLogf(3, "Response %s Succ", cmd.c_str());
  // `Rsp` is the reply class of one of the two conversions; they are unrelated types that share
  // these accessor names, hence the template.
  Rsp rsp;
  if (!parseReply(d, &rsp)) {
    if (errBlock) errBlock(errResp(orletint_err::kParseFail, orletint_err::kParseFailText));
    return;
  }
  // An error record holding code 0 still means success, so presence alone does not decide.
  if (rsp.has_msg_cmd_error_code() && rsp.msg_cmd_error_code().uint32_err_code() != 0) {
    const auto& e = rsp.msg_cmd_error_code();
    if (errBlock) errBlock(errResp(static_cast<int32_t>(e.uint32_err_code()), e.bytes_err_msg()));
    return;
  }
  VixLogf(3, "recv %s Succ, %u", cmd.c_str(), static_cast<unsigned>(rsp.rpt_msg_user_id_size()));
  OMUserIdResp out;
  // Only sets the starting capacity; a longer reply still fits.
  out.userList.reserve(50);
  for (const pbc::VixUserId& u : rsp.rpt_msg_user_id()) {
    IMUserId id;
    id.uidtype = u.bytes_account_type();
    id.userappid = u.uint32_app_id();
    id.userid = u.bytes_identifier();
    id.tinyid = u.uint64_tinyid();
    id.uin = u.uint64_field5();
    VixLogf(3, "%s: uintype=%s, userappid=%u, userid=%s, tinyid=%" PRIu64 ", uin=%" PRIu64,
            cmd.c_str(), id.uidtype.c_str(), id.userappid, id.userid.c_str(), id.tinyid, id.uin);
    // Moved last, since the log line above still reads the strings of `id`.
    out.userList.push_back(std::move(id));
  }
  if (okBlock) okBlock(out);
}

}  // namespace

// The static is initialised once even when threads race here. The object lives on the heap and is
// not destroyed at exit, so reply closures that captured `this` do not outlive it.
OrletInt& OrletInt::sharedInstance() {
  static OrletInt* instance = new OrletInt();
  return *instance;
}

uint64_t OrletInt::getTinyId() const {
  if (!VixManager::sharedInstance().getLoginUser()) return 0;
  return VixManager::sharedInstance().getCurrentUser().tinyId;
}

// The relay copies this value into its body unchecked, so a request built while logged out carries
// application id 0.
int32_t OrletInt::getSdkAppId() const {
  if (!VixManager::sharedInstance().getLoginUser()) return 0;
  return VixManager::sharedInstance().getCurrentUser().sdkAppId;
}

// The length counts itself: a 10-byte message gets the prefix 14, an empty one gets 4. The four
// zero bytes are laid down first so that `putBE32` has room to write into.
std::string OrletInt::frame(const std::string& message) {
  std::string out(4, '\0');
  orletint_wire::putBE32(&out, 0, static_cast<uint32_t>(message.size() + 4));
  return out + message;
}

int32_t OrletInt::requestTarskRelay(const std::string& suffix, const std::string& req,
                                    OkBlock okBlock, ErrBlock errBlock) {
  morvane::im::im_service::im_open::relay::ReqBody body;
  body.set_req_body(req);
  body.mutable_sdk_data()->set_uint32_sdk_app_id(static_cast<uint32_t>(getSdkAppId()));
  std::string framed;
  // Returning here leaves both blocks uncalled, so a caller that promises an answer has to give it
  // itself, as `sendCommOpr` does.
  if (relayRefuses_.load() || !frameMessage(body, &framed)) return -1;
  const std::string cmd = "tarsk." + suffix;
  // Takes copies of the blocks, because errBlock is moved into the transport failure closure
  // further down and either path may need it.
  auto succ = [cmd, okBlock, errBlock](const std::string& d) {
    VixLogf(3, "Response %s Succ", cmd.c_str());
    morvane::im::im_service::im_open::relay::RspBody rsp;
    if (!parseReply(d, &rsp)) {
      if (errBlock) errBlock(errResp(orletint_err::kParseFail, orletint_err::kParseFailText));
      return;
    }
    if (rsp.has_error() && rsp.error().uint32_err_code() != 0) {
      if (errBlock)
        errBlock(errResp(static_cast<int32_t>(rsp.error().uint32_err_code()),
                         rsp.error().bytes_err_msg()));
      return;
    }
    VixLogf(3, "recv %s Succ, code=%d", cmd.c_str(), 0);
    OMCommandResp out;
    out.rspbody = rsp.rsp_body();
    if (okBlock) okBlock(out);
  };
  VixInnerRequest::avRequest(cmd, framed, reqTimeout(), std::move(succ),
                             relayFail(cmd, std::move(errBlock)));
  return 0;
}

int32_t OrletInt::userIdToTinyId(const OrletAnyList& users, UserIdOkBlock okBlock,
                                 ErrBlock errBlock) {
  VixLogf(3, "Array Size: %d", static_cast<int>(users.size()));
  morvane::im::im_service::im_open::userid_to_tinyid::ReqBody body;
  for (const std::any& a : users) {
    const auto* u = std::any_cast<IMUserId>(&a);
    // The pointer form of `any_cast` gives null for another type instead of throwing. Skipped
    // elements make the request shorter than the size logged above, and a list without any
    // `IMUserId` still goes on to framing.
    if (!u) continue;
    pbc::VixUserId* out = body.add_rpt_msg_user_id();
    out->set_bytes_account_type(u->uidtype);
    out->set_uint32_app_id(u->userappid);
    out->set_bytes_identifier(u->userid);
  }
  std::string framed;
  if (!frameMessage(body, &framed)) return -1;
  const std::string cmd = "tarsk.pbuseridtotinyid";
  auto succ = [cmd, okBlock, errBlock](const std::string& d) {
    answerUsers<morvane::im::im_service::im_open::userid_to_tinyid::RspBody>(cmd, d, okBlock,
                                                                            errBlock);
  };
  VixInnerRequest::avRequest(cmd, framed, reqTimeout(), std::move(succ),
                             relayFail(cmd, std::move(errBlock)));
  return 0;
}

int32_t OrletInt::tinyIdToUserId(const OrletAnyList& tinyIds, UserIdOkBlock okBlock,
                                 ErrBlock errBlock) {
  VixLogf(3, "Array Size: %u", static_cast<unsigned>(tinyIds.size()));
  morvane::im::im_service::im_open::tinyid_to_userid::ReqBody body;
  for (const std::any& a : tinyIds) {
    uint64_t v = 0;
    // `v` is added only after a successful read, so an unreadable element does not turn into tiny
    // id 0.
    if (readInteger(a, &v)) body.add_rpt_uint64_tinyid(v);
  }
  std::string framed;
  if (!frameMessage(body, &framed)) return -1;
  const std::string cmd = "tarsk.pbtinyidtouserid";
  auto succ = [cmd, okBlock, errBlock](const std::string& d) {
    answerUsers<morvane::im::im_service::im_open::tinyid_to_userid::RspBody>(cmd, d, okBlock,
                                                                            errBlock);
  };
  VixInnerRequest::avRequest(cmd, framed, reqTimeout(), std::move(succ),
                             relayFail(cmd, std::move(errBlock)));
  return 0;
}

int32_t OrletInt::request(const std::string& cmd, const std::string& body, DataSucc succ,
                          CodeFail fail) {
  auto onReply = [cmd, succ, fail](const std::string& d) {
    VixLogf(3, "Response %s Succ", cmd.c_str());
    // Four bytes are enough: they give an empty payload to `succ`, while three bytes end in code
    // 7000. The length in the prefix is only logged; the payload is whatever bytes really follow
    // it.
    if (d.size() > 3) {
      VixLogf(3, "recv request %s Succ: datalen=%d, reallen=%d", cmd.c_str(),
              static_cast<int>(d.size()), static_cast<int>(orletint_wire::readBE32(d)));
      if (succ) succ(d.substr(4));
    } else {
      VixLogf(3, "recv request %s Succ: datalen=%d", cmd.c_str(), static_cast<int>(d.size()));
      if (fail) fail(orletint_err::kUnknown, orletint_err::kUnknownText);
    }
  };
  auto onFail = [cmd, fail](int32_t code, const std::string& text) {
    VixLogf(3, "Response %s Failed: code=%d, err=%s", cmd.c_str(), code, text.c_str());
    if (fail) fail(code, text);
  };
  // `frame` has no failure result, unlike `frameMessage`, which is why this method has no -1 path.
  VixInnerRequest::avRequest(cmd, frame(body), reqTimeout(), std::move(onReply),
                             std::move(onFail));
  return 0;
}

void OrletInt::resetForTesting() {
  reqtimeout_.store(0);
  relayRefuses_.store(false);
  // The two values above are atomic and need no lock; the listeners do. A callback that copied its
  // listener earlier can still call it after this reset.
  std::lock_guard<std::mutex> lock(mu_);
  pushSucc_ = rspSucc_ = nullptr;
  pushErr_ = rspErr_ = nullptr;
}

}  // namespace orlet
