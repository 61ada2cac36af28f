// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: The libTandrel authors
#include "session/private_vexal.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <new>
#include <optional>
#include <utility>

#include "log/console.h"
#include "log/one_line.h"
#include "log/secrets.h"
#include "net/proxy_tunnel.h"
#include "platform/platform.h"
#include "requests/percent_encode.h"
#include "session/login_answer.h"

namespace tandrel {
namespace {

// The most bytes of the service's own answer quoted in a failure.
constexpr size_t kQuotedAnswerBytes = 200;
// How a failure ends when a request that changes something was not carried
// to its answer after it had begun to go out.
constexpr char kMayHaveReached[] =
    "the request may or may not have reached the service, and it was not sent again";
// Bytes kept beyond those quoted, so that blanks that collapse into one
// still leave enough to quote.
constexpr size_t kCollapseSlack = 64;

// The start of an answer body as one line for people: line breaks and other
// control characters become blanks, runs of blanks one blank. "..." marks a
// text cut here or, with `moreFollows`, before.
std::string quoted(std::string_view body, bool moreFollows = false) {
  std::string line = oneLine(body.substr(0, kQuotedAnswerBytes));
  if (body.size() > kQuotedAnswerBytes || moreFollows) line += "...";
  return line;
}

}  // namespace

std::atomic<PrivateVexal*> PrivateVexal::leftAlone{nullptr};

PrivateVexal::PrivateVexal(const std::string& userLogin, const std::string& userPassword,
                           int* resultCode, bool withPool)
    : PrivateVexal(currentEndpoint(), userLogin, userPassword, resultCode, withPool) {}

PrivateVexal::PrivateVexal(const Endpoint& serviceEndpoint, const std::string& userLogin,
                           const std::string& userPassword, int* resultCode, bool withPool)
    : endpoint(serviceEndpoint),
      owner(currentProcessId()),
      shared(std::make_unique<SessionData>(userLogin, userPassword)) {
  try {
    *resultCode = openConnection(endpoint, &connection, &failure, &calls);
    if (*resultCode != 0) return;
    *resultCode = authenticate(shared->userLogin, shared->userPassword);
    if (*resultCode == 0 && withPool) pool = OrderPool::start(*shared, endpoint);
  } catch (const std::bad_alloc&) {
    // The session still exists, as after any failed login, and says why.
    noteOutOfMemory();
    *resultCode = ERROR_OUT_OF_MEMORY;
  }
}

PrivateVexal::~PrivateVexal() {
  try {
    if (!ended) endSession();
  } catch (const std::bad_alloc&) {
    // No memory for the logout request: the connection closes without it.
    if (pool) pool->stop();
  }
  dropConnection();
  pool.reset();  // the refill thread has ended: the database can close
}

void PrivateVexal::dropConnection() {
  closeConnection(connection);
  connection = nullptr;
  connectionUsed = false;
  reopenNext = false;
}

void PrivateVexal::closedByService() {
  dropConnection();
  reopenNext = true;
}

void PrivateVexal::noteFailure(std::string text) { failure = std::move(text); }

std::string PrivateVexal::withoutSecrets(std::string_view answer, bool* cut) const {
  // The password as typed and as the login form carries it; the proxy's
  // credentials as typed and as the Proxy-Authorization header carries them,
  // for a proxy that looks into the tunnel and answers in the service's stead.
  const std::string encodedPassword = percentEncode(shared->userPassword);
  const std::optional<Proxy>& proxy = endpoint.route.proxy;
  const std::string proxyPassword = proxy ? proxy->password : "";
  const std::string proxyPair = proxy ? proxyCredentials(*proxy) : "";
  return hideSecrets(
      answer, {sessionCookie, shared->userPassword, encodedPassword, proxyPassword, proxyPair},
      kQuotedAnswerBytes + kCollapseSlack, cut);
}

std::string PrivateVexal::statusLine(const Outcome& outcome) const {
  std::string line = std::to_string(outcome.status);
  if (!outcome.reason.empty()) line += " " + quoted(withoutSecrets(outcome.reason, nullptr));
  return line;
}

void PrivateVexal::noteOutOfMemory() {
  try {
    failure = "out of memory";
  } catch (const std::bad_alloc&) {
    failure.clear();
  }
}

int PrivateVexal::notConnected() {
  noteFailure("no connection to " + where() +
              ": an earlier failure closed it or it was never made; nothing was sent, "
              "reconnect first");
  return ERROR_COMMUNICATION;
}

bool PrivateVexal::closesSoon() const {
  // A margin of a second, or of half the time for a shorter one: the
  // service counts from when it sent the answer, which is a little before it
  // was read here, and a request takes a moment to arrive. A whole second
  // off a one-second keep-alive would leave nothing, and every request of a
  // busy day would pay for a new connection.
  using std::chrono::milliseconds;
  if (!keepAliveSeconds) return false;
  const milliseconds limit = std::chrono::seconds(*keepAliveSeconds);
  const milliseconds margin = std::min(milliseconds(1000), limit / 2);
  return std::chrono::steady_clock::now() - lastAnswerAt >= limit - margin;
}

bool PrivateVexal::readyToSend(bool again) {
  // Only a connection that has carried an answer can have been kept open
  // long enough for the service to close it.
  if (connection != nullptr && connectionUsed &&
      (closesSoon() || idleState(*connection) != IdleState::kOpen)) {
    // Closed, about to be, or holding bytes that answer nothing: either way
    // no request of ours is under way on it, so a new connection starts in
    // step.
    closedByService();
  }
  if (connection != nullptr) return true;
  if (!reopenNext) {
    notConnected();
    return false;
  }
  std::string why;
  if (openConnection(endpoint, &connection, &why, &calls) != 0) {
    if (calls.isStopped()) {
      noteFailure(why);  // the caller's own doing, told as such
      return false;
    }
    // The session keeps its cookie: the next call tries a new connection again.
    noteFailure(where() + " had closed the connection and a new one could not be made: " + why +
                (again ? "; the request was not sent again" : "; nothing was sent"));
    return false;
  }
  reopenNext = false;
  return true;
}

Outcome PrivateVexal::run(const std::string& text) {
  Outcome outcome;
  const bool opened = !connectionUsed;
  const auto started = std::chrono::steady_clock::now();
  try {
    outcome = exchange(connection, text);
  } catch (const std::bad_alloc&) {
    dropConnection();  // the answer was left half read
    throw;
  }
  if (debugWanted()) {
    logExchange(text, outcome,
                std::chrono::duration_cast<std::chrono::milliseconds>(
                    std::chrono::steady_clock::now() - started)
                    .count(),
                opened);
  }
  // An answer stopped or cut before its end is no answer: the caller could
  // not tell its status from one the service really gave.
  status = outcome.stage == Outcome::kAnswered ? static_cast<int>(outcome.status) : 0;
  switch (outcome.stage) {
    case Outcome::kNotConnected:
      notConnected();
      break;
    case Outcome::kWriteFailed:
      dropConnection();
      noteFailure("the request to " + where() + " could not be sent: " + outcome.failure);
      break;
    case Outcome::kReadFailed:
      // Nothing at all came back on a connection that had answered before:
      // the service closed it in step, as the request went out.
      if (outcome.unanswered && connectionUsed) {
        closedByService();
      } else {
        dropConnection();
      }
      noteFailure("the answer of " + where() + " could not be read: " + outcome.failure);
      break;
    case Outcome::kAborted:
      // Part of the request or of the answer may still be under way.
      dropConnection();
      noteFailure(outcome.failure);
      break;
    case Outcome::kAnswered:
      connectionUsed = true;
      lastAnswerAt = std::chrono::steady_clock::now();
      keepAliveSeconds = keepAliveTimeout(outcome.headers);
      if (!outcome.keepsConnection) closedByService();
      if (outcome.status != 200) {
        bool cut = false;
        std::string said = withoutSecrets(outcome.body.view(), &cut);
        said = quoted(said, cut);
        noteFailure(where() + " answered " + statusLine(outcome) +
                    (said.empty() ? "" : ": " + said));
      }
      break;
  }
  return outcome;
}

void PrivateVexal::logExchange(const std::string& text, const Outcome& outcome,
                               long long milliseconds, bool newConnection) const {
  // The request line alone: method and target. The target holds order
  // numbers at most; the login form, the cookie and any body stay out.
  std::string_view line(text);
  line = line.substr(0, line.find("\r\n"));
  line = line.substr(0, line.rfind(" HTTP/1.1"));
  std::string status;
  switch (outcome.stage) {
    case Outcome::kAnswered: status = std::to_string(outcome.status); break;
    case Outcome::kAborted: status = "stopped by the caller"; break;
    case Outcome::kNotConnected: status = "not sent, no connection"; break;
    case Outcome::kWriteFailed: status = "request not sent whole"; break;
    case Outcome::kReadFailed: status = "answer unreadable"; break;
  }
  const size_t sent = outcome.stage == Outcome::kNotConnected ? 0 : text.size();
  debugLine(std::string(line) + " -> " + status + ", " + std::to_string(sent) + " bytes out, " +
            std::to_string(outcome.bytesIn) + " bytes in, " + std::to_string(milliseconds) +
            " ms, " + endpoint.address.display() +
            (newConnection ? ", new connection" : ", open connection"));
}

Outcome PrivateVexal::unsent() const {
  Outcome outcome;
  // A call stopped while it opened a new connection ends as stopped.
  if (calls.isStopped()) {
    outcome.stage = Outcome::kAborted;
    outcome.failure = failure;
  }
  return outcome;
}

Outcome PrivateVexal::send(const Request& request) {
  const std::string text = requestText(request, endpoint.address.authority(), sessionCookie);
  if (!readyToSend()) return unsent();
  const bool reused = connectionUsed;
  Outcome outcome = run(text);
  // The service closed a connection it had kept open in the very instant
  // the request went out; it may or may not have taken the request first.
  const bool closedAsSent = reused && outcome.stage == Outcome::kReadFailed && outcome.unanswered;
  if (request.effect != Effect::kReadsOnly) {
    // Whoever ends a changing request once it has begun to go out leaves
    // the caller unsure whether the service carried it out: the caller must
    // look before it sends the request once more, or it may do it twice.
    if (closedAsSent) {
      noteFailure(where() + " closed the connection without answering: " + kMayHaveReached);
    } else if (outcome.stoppedAfterSending()) {
      noteFailure(failure + "; " + kMayHaveReached);
    }
    return outcome;
  }
  if (!closedAsSent) return outcome;
  // Reading twice changes nothing: the request goes once more, on a new
  // connection, as browsers do.
  clearFailure();
  if (!readyToSend(true)) return unsent();
  return run(text);
}

int PrivateVexal::authenticate(const std::string& userLogin, const std::string& userPassword) {
  // Both values are form-encoded so that a password holding "&", "=" or "%"
  // reaches the service as typed and cannot add form fields of its own.
  std::string body = "login=" + percentEncode(userLogin) + "&password=" +
                     percentEncode(userPassword);
  std::string text = "POST /login.php HTTP/1.1\r\nHost: " + endpoint.address.authority() +
                     "\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length:" +
                     std::to_string(body.size()) + "\r\n\r\n" + body;
  Outcome outcome = run(text);
  int code = sessionCookieFrom(outcome, &sessionCookie);
  if (code == 0) {
    failure.clear();  // the redirection that run() took for a refusal is the way in
  } else if (code == ERROR_LOGIN) {
    // Only the status is quoted: a login page may echo what was typed.
    noteFailure("the service at " + endpoint.address.display() + " refused the login (status " +
                statusLine(outcome) + ")");
  } else if (outcome.stage == Outcome::kAnswered) {
    // A 5xx: the service (or the server in front of it) is out of order and
    // never judged the login. Only the status is quoted, as above.
    noteFailure("the service at " + endpoint.address.display() +
                " could not be reached: the login was answered with " + statusLine(outcome) +
                ", a failure of the service or of a server in front of it");
  }
  return code;
}

int PrivateVexal::reconnect(int* resultCode) {
  dropConnection();
  socketLayerCleanup();
  int code = openConnection(endpoint, &connection, &failure, &calls);
  if (code == 0) code = authenticate(shared->userLogin, shared->userPassword);
  *resultCode = code;
  return code;
}

int PrivateVexal::endSession() {
  if (pool) pool->stop();
  if (!connected()) {
    // Never logged in: there is no session on the service to end.
    if (sessionCookie.empty()) return 0;
    // A failure or a cancel left the connection out of step, but the
    // session lives on at the service until it expires there: a new
    // connection carries the logout. The service may just have stalled a
    // call, so no wait of this one is allowed the stall limit; the connect
    // limit bounds each.
    std::string why;
    if (openConnection(endpoint, &connection, &why, &calls) != 0) {
      noteFailure(why);
      return calls.isStopped() ? ERROR_ABORTED : ERROR_COMMUNICATION;
    }
    const int connectMs = endpoint.limits.connectMs;
    if (connectMs > 0 && (connection->stallMs == 0 || connection->stallMs > connectMs)) {
      connection->stallMs = connectMs;
    }
  }
  Outcome outcome = send(Request{"GET", "/logout.php", std::nullopt, Effect::kChanges});
  if (outcome.stage == Outcome::kReadFailed) return outcome.readerCode;
  if (outcome.stage == Outcome::kAborted) return ERROR_ABORTED;
  return outcome.stage == Outcome::kAnswered ? 0 : ERROR_COMMUNICATION;
}

int PrivateVexal::logOut() {
  ended = true;
  return endSession();
}

void PrivateVexal::abandon() {
  // Closing a copied descriptor leaves the creator's own open: its
  // connection carries on, and it alone ever closes it for the service.
  // Nothing else is touched: the TLS state, the pool's database and thread,
  // the mutexes all stand as the creator's threads left them at the fork.
  if (connection != nullptr) closeSocket(connection->socket);
  // Kept reachable, so that a leak checker at the end of the process does
  // not count what was left alone on purpose; a list without allocation or
  // lock, since this process may hold neither safely.
  nextLeftAlone = leftAlone.load(std::memory_order_relaxed);
  while (!leftAlone.compare_exchange_weak(nextLeftAlone, this, std::memory_order_release,
                                          std::memory_order_relaxed)) {
  }
}

void PrivateVexal::ReleaseString(char* text) { free(text); }

}  // namespace tandrel
