// Runs the example caller against a small stand-in for the laboratory
// service: an HTTPS server on 127.0.0.1:443 inside a private network
// namespace, with a throwaway certificate authority that the library trusts.
#include <cstdio>
#include <string>

#include "sandbox.h"
#include "session_fixture.h"

int runCaller(const char* user, const char* password);

namespace {

using tandrel::test::http;
using tandrel::test::Received;
using tandrel::test::Reply;

bool has(const Received& r, const char* text) { return r.bytes.find(text) != std::string::npos; }

// Answers the requests the caller makes, the way the service would.
Reply answer(const Received& r) {
  if (has(r, "POST /login.php")) {
    return has(r, "password=demo") ? tandrel::test::loginOk()
                                   : http(200, "<form/>", {{"Content-Type", "text/html"}});
  }
  if (has(r, "catalog=tests")) {
    return http(200, "<tests><test code=\"GLU\" name=\"Glucose\"/><test code=\"HB\" "
                     "name=\"Haemoglobin\"/></tests>");
  }
  if (has(r, "act=free-orders")) return http(200, "<orders><orderno>2612160001</orderno></orders>");
  if (has(r, "act=request-add")) return http(200, "<created orderno=\"2612160001\"/>");
  if (has(r, "act=request-result")) {
    return http(200, "<results orderno=\"2612160001\"><test code=\"GLU\" value=\"5.4\" "
                     "unit=\"mmol/L\"/></results>");
  }
  if (has(r, "act=pending")) return http(200, "<pending><orderno>2612160001</orderno></pending>");
  if (has(r, "act=send-info")) return http(200, "");
  if (has(r, "act=request-delete")) return http(200, "<deleted orderno=\"2612160001\"/>");
  if (has(r, "GET /logout.php")) return tandrel::test::logoutOk();
  return http(404, "not found");
}

}  // namespace

int main() {
  // Line by line, so the caller's lines and the library's stand in order.
  setvbuf(stdout, nullptr, _IOLBF, 0);
  tandrel::test::Sandbox sandbox;
  if (!sandbox.enter()) return 1;
  tandrel::test::TestPeer service;
  service.handle(answer);
  std::printf("== a stand-in service listens on https://localhost:443 ==\n");
  int result = runCaller("lab01", "demo");
  std::fflush(stdout);
  service.waitForQuiet();
  std::printf("== the service received %zu requests ==\n", service.requests().size());
  return result;
}
