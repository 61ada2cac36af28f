// A small calling program: log in, fetch a catalogue, take an order number,
// place an order, read its results and log out. It uses nothing but the
// public header and the shared library, the way a laboratory's program does.
#include <tandrel.h>

#include <cstdio>
#include <string>

namespace {

// Prints an operation's outcome and releases its text.
bool report(const char* what, char* text, int code) {
  if (code != 0) {
    std::printf("%-22s failed with result code %d\n", what, code);
  } else {
    std::printf("%-22s %s\n", what, text != nullptr ? text : "");
  }
  FreeString(text);
  return code == 0;
}

}  // namespace

int runCaller(const char* user, const char* password) {
  int code = -1;
  VexalInterface* session = login(user, password, &code);
  if (code != 0) {
    std::printf("login failed with result code %d\n", code);
    logout(session);
    return 1;
  }
  std::printf("logged in as %s\n", user);

  char* text = GetDictionary(session, "tests", &code);
  report("tests catalogue:", text, code);
  text = GetDictionary(session, "colours", &code);
  report("unknown catalogue:", text, code);

  char* number = GetNextOrder(session, &code);
  std::string order = number != nullptr ? number : "";
  report("next order number:", number, code);

  std::string orderText = "<order orderno=\"" + order + "\"><test code=\"GLU\"/></order>";
  text = CreateOrder(session, orderText.c_str(), &code);
  report("create order:", text, code);
  text = GetResults(session, order.c_str(), &code);
  report("results:", text, code);
  text = GetPending(session, &code);
  report("pending:", text, code);
  std::printf("%-22s %d\n", "client info sent:", SendClientInfo(session, std::string("2026.12")));
  text = DeleteOrder(session, order.c_str(), &code);
  report("delete order:", text, code);

  logout(session);
  std::printf("logged out\n");
  return 0;
}
