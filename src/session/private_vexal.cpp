#include "session/private_vexal.h"

#include <cstdlib>

#include "net/platform.h"
#include "net/service_host.h"
#include "requests/percent_encode.h"
#include "session/login_answer.h"

namespace tandrel {

PrivateVexal::PrivateVexal(const std::string& userLogin, const std::string& userPassword,
                           int* resultCode, bool withPool)
    : PrivateVexal(serviceHost(), userLogin, userPassword, resultCode, withPool) {}

PrivateVexal::PrivateVexal(const std::string& serviceHost, const std::string& userLogin,
                           const std::string& userPassword, int* resultCode, bool withPool)
    : host(serviceHost), shared(std::make_unique<SessionData>(userLogin, userPassword)) {
  *resultCode = openConnection(host, &connection);
  if (*resultCode != 0) return;
  *resultCode = authenticate(shared->userLogin, shared->userPassword);
  if (*resultCode == 0 && withPool) pool = OrderPool::start(*shared, host);
}

PrivateVexal::~PrivateVexal() {
  endSession();
  dropConnection();
  pool.reset();  // the refill thread has ended: the database can close
}

void PrivateVexal::dropConnection() {
  closeConnection(connection);
  connection = nullptr;
}

Outcome PrivateVexal::send(const Request& request) {
  if (!connected()) return Outcome();
  return exchange(connection, requestText(request, host, sessionCookie));
}

int PrivateVexal::authenticate(const std::string& userLogin, const std::string& userPassword) {
  // Both values are form-encoded so that a password holding "&", "=" or "%"
  // reaches the service as typed and cannot add form fields of its own.
  std::string body = "login=" + percentEncode(userLogin) + "&password=" +
                     percentEncode(userPassword);
  std::string text = "POST /login.php HTTP/1.1\r\nHost: " + host +
                     "\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length:" +
                     std::to_string(body.size()) + "\r\n\r\n" + body;
  return sessionCookieFrom(exchange(connection, text), &sessionCookie);
}

int PrivateVexal::reconnect(int* resultCode) {
  dropConnection();
  socketLayerCleanup();
  int code = openConnection(host, &connection);
  if (code == 0) code = authenticate(shared->userLogin, shared->userPassword);
  *resultCode = code;
  return code;
}

int PrivateVexal::endSession() {
  if (pool) pool->stop();
  if (!connected()) return 0;
  Outcome outcome = send(Request{"GET", "/logout.php", std::nullopt});
  if (outcome.stage == Outcome::kReadFailed) return outcome.readerCode;
  return outcome.stage == Outcome::kAnswered ? 0 : ERROR_COMMUNICATION;
}

void PrivateVexal::ReleaseString(char* text) { free(text); }

}  // namespace tandrel
