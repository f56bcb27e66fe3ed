// orlet-test-sender: a second user for the end-to-end tests, in a program of its own as the
// client logs in one user per process. It logs in against the loopback messaging service,
// joins a group (being a member already is fine) and sends one text to it:
//
//   orlet-test-sender <sso port> <home folder> <identifier> <user signature> <group> <text>
//
// Prints "succ" once the service took the message, else "fail <code> <text>"; exit code 0, 1
// on a failure, 2 on bad arguments.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "harl/HarlSDK/source/HarlSDK.h"
#include "harl/OMBRASDK/OmbraSDKProxy.h"
#include "imcore/src/tests/support/fake_parts.h"
#include "orlet/VixClassRegistry.h"
#include "orlet/VixConversation.h"
#include "orlet/VixElems.h"
#include "orlet/VixGroupManager.h"
#include "orlet/VixManager.h"
#include "orlet/VixMessage.h"
#include "orlet/tests/support/LoopbackRoad.h"
#include "platform/MainLoop.h"
#include "platform/ProcessEnd.h"

namespace {

constexpr int32_t kAlreadyMember = 10013;
constexpr auto kStepLimit = std::chrono::seconds(60);

int Fail(int32_t code, const std::string& text) {
  std::printf("fail %d %s\n", code, text.c_str());
  std::fflush(stdout);
  return 1;
}

int Run(int argc, char** argv) {
  if (argc != 7) {
    std::fprintf(stderr, "usage: %s <sso port> <home> <identifier> <user sig> <group> <text>\n",
                 argv[0]);
    return 2;
  }
  const long port = std::strtol(argv[1], nullptr, 10);
  if (port < 1 || port > 65535) return 2;
  const std::string home = argv[2], identifier = argv[3], sig = argv[4], group = argv[5],
                    text = argv[6];
  setenv("LANTREL_HOME", home.c_str(), 1);
  platform::MainLoop& main = platform::MainLoop::instance();
  main.setMainThread();
  orlet::testing::pointAccessLayerAt(static_cast<uint16_t>(port));
  imcore::testing::InstallFakeParts(false);
  orlet::registerOrletStartup();
  orlet::VixManager& m = orlet::VixManager::sharedInstance();
  m.initLogSettings(false, home + "/logs/");
  if (m.initSdk(1400000001, "36862") != 0) return Fail(-1, "init failed");
  auto sdk = harl::OmbraSDKProxy::sharedInstance().harlSDK();
  if (!sdk) return Fail(-1, "no access layer");
  sdk->assignSSOSvr("127.0.0.1", static_cast<uint16_t>(port), 0);

  bool done = false;
  int32_t code = -1;
  std::string err;
  auto succ = [&] { done = true, code = 0; };
  auto fail = [&](int32_t c, const std::string& t) { done = true, code = c, err = t; };
  m.login(identifier, sig, succ, fail);
  if (!main.runUntil([&] { return done; }, kStepLimit)) return Fail(-1, "login timed out");
  if (code != 0) return Fail(code, err);

  done = false;
  orlet::VixGroupManager::sharedInstance()->JoinGroup(group, std::nullopt, succ, fail);
  if (!main.runUntil([&] { return done; }, kStepLimit)) return Fail(-1, "join timed out");
  if (code != 0 && code != kAlreadyMember) return Fail(code, err);

  std::shared_ptr<orlet::VixConversation> conversation = m.getConversation(2, group);
  if (!conversation) return Fail(-1, "no conversation");
  auto msg = std::make_shared<orlet::VixMessage>();
  orlet::VixTextElem elem;
  elem.text = text;
  if (msg->addElem(&elem) != 0) return Fail(-1, "element refused");
  done = false;
  const int32_t started = conversation->sendMessage(msg, succ, fail);
  if (started != 0) return Fail(started, "send refused");
  if (!main.runUntil([&] { return done; }, kStepLimit)) return Fail(-1, "send timed out");
  if (code != 0) return Fail(code, err);
  std::printf("succ\n");
  std::fflush(stdout);
  return 0;
}

}  // namespace

// Ends as every program does: the process's end stops the SDK's, the core's and the access
// layer's threads before the static destructors.
int main(int argc, char** argv) { return platform::ProcessEnd::process().finish(Run(argc, argv)); }
