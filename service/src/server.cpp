// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: The libTandrel authors
#include "server.h"

#include <httplib.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <optional>
#include <thread>

#include "connections.h"
#include "limits.h"
#include "listen_socket.h"
#include "replies.h"

namespace labservice {
namespace {

// Sessions keep one connection for many requests, as browsers do with a PHP
// site; the library's default of 5 requests per connection would cut them.
constexpr size_t kRequestsPerConnection = 1000000;
// Every open connection holds a worker, also while it waits for its next
// request; idle ones give way when a new connection finds none free.
constexpr size_t kWorkers = 64;
// How often the listener looks at the workers again while no connection
// arrives, to make room for queued connections once idle ones are old enough.
constexpr time_t kIdleCheckMicroseconds = 100 * 1000;
// A connection refused before its body was read still takes (and drops) what
// the client sends for this long: closing with unread data would reset the
// connection, and the client could lose the answer before reading it.
constexpr std::chrono::milliseconds kLinger(2000);

// The server library, serving on a socket the service opened itself.
class LabServer : public httplib::SSLServer {
 public:
  using httplib::SSLServer::SSLServer;
  // REQUIRES: `fd` is a listening socket. The server closes it at stop().
  void adopt(int fd) { svr_sock_ = fd; }
};

std::mutex logMutex;

void logLine(const std::string& line) {
  std::lock_guard<std::mutex> lock(logMutex);
  std::fputs((localDateTime(std::time(nullptr)) + " " + line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

// What a worker thread knows of the request it is answering, for the log
// line and for the connection's end. Starts empty for each request and is
// emptied again after the request's log line.
struct Exchange {
  std::string login;   // who, when known
  std::string note;    // Reply::note
  bool close = false;  // the connection ends after the answer
};
thread_local Exchange current;

std::string sessionCookie(const httplib::Request& req) {
  std::string header = req.get_header_value("Cookie");
  size_t start = 0;
  while (start < header.size()) {
    size_t end = header.find(';', start);
    if (end == std::string::npos) end = header.size();
    size_t first = header.find_first_not_of(' ', start);
    if (first < end && header.compare(first, 10, "PHPSESSID=") == 0) {
      return header.substr(first + 10, end - first - 10);
    }
    start = end + 1;
  }
  return "";
}

// The log's view of a request: who, method and target with secrets hidden,
// every client-chosen byte escaped. Of an unreadable request only a real
// method and path are shown: a line such as "Cookie: PHPSESSID=..." must not
// pass for a method and a target.
std::string describe(const httplib::Request& req) {
  std::string who = (req.remote_addr.empty() ? "-" : req.remote_addr) + " " +
                    (current.login.empty() ? "-" : logEscape(current.login, false));
  bool method = !req.method.empty() &&
                req.method.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ") == std::string::npos;
  if (!method || req.target.empty() || req.target[0] != '/') return who + " unreadable request";
  return who + " " + req.method + " " + logEscape(redactTarget(req.target), false);
}

void answer(httplib::Response& res, Reply reply) {
  res.status = reply.status;
  if (!reply.location.empty()) res.set_header("Location", reply.location);
  if (!reply.setCookie.empty()) res.set_header("Set-Cookie", reply.setCookie);
  res.set_content(std::move(reply.body), reply.contentType.c_str());
  current.login = std::move(reply.login);
  current.note = std::move(reply.note);
}

// Refuses the request; with `close` the connection ends after the answer,
// for a request whose body was not read (whole).
void refuse(httplib::Response& res, int status, const std::string& message, bool close) {
  answer(res, errorReply(status, message));
  current.close = close;
}

bool hasBody(const httplib::Request& req) {
  return req.has_header("Transfer-Encoding") ||
         (req.has_header("Content-Length") && req.get_header_value("Content-Length") != "0");
}

// Refuses, from its headers alone, a body the service will not read: one over
// the size limit, in a form it does not take, or of an unreadable length.
// Returns false after refusing.
bool acceptBodyHeaders(const httplib::Request& req, httplib::Response& res) {
  std::string coding = req.get_header_value("Transfer-Encoding");
  if (!coding.empty() && strcasecmp(coding.c_str(), "chunked") != 0) {
    refuse(res, 501, "transfer coding '" + shown(coding) + "' is not supported", true);
    return false;
  }
  if (req.is_multipart_form_data()) {
    refuse(res, 415, "multipart bodies are not taken", true);
    return false;
  }
  if (!req.has_header("Content-Length")) return true;
  std::string length = req.get_header_value("Content-Length");
  if (length.empty() || length.size() > 18 ||
      length.find_first_not_of("0123456789") != std::string::npos) {
    refuse(res, 400, "Content-Length '" + shown(length) + "' is not a number", true);
    return false;
  }
  if (std::stoull(length) > kMaxBodyBytes) {
    refuse(res, 413,
           "a body of " + length + " bytes is over the limit of " + std::to_string(kMaxBodyBytes) +
               " bytes",
           true);
    return false;
  }
  return true;
}

// The body of a POST, or nullopt after refusing it.
std::optional<std::string> readBody(const httplib::Request& req, httplib::Response& res,
                                    const httplib::ContentReader& reader,
                                    Connections& connections) {
  if (!acceptBodyHeaders(req, res)) return std::nullopt;
  std::string body;
  // Without a length or chunks a request has no body; reading until the
  // client closes would hold the worker.
  if (!req.has_header("Content-Length") && !req.has_header("Transfer-Encoding")) return body;
  bool overLimit = false;
  bool complete = reader([&](const char* data, size_t length) {
    // Chunks (and a compressed body as it unpacks) can grow past any length
    // the headers announced: stop reading at the limit.
    overLimit = body.size() + length > kMaxBodyBytes;
    if (!overLimit) body.append(data, length);
    return !overLimit;
  });
  if (overLimit) {
    refuse(res, 413, "the body is over the limit of " + std::to_string(kMaxBodyBytes) + " bytes",
           true);
    return std::nullopt;
  }
  if (!complete) {
    std::string why = "the body ended before it was complete";
    if (connections.closedLate(Connections::ofThisThread())) {
      why = "the request took longer than " +
            std::to_string(connections.requestLimit().count() / 1000) + " seconds to arrive";
    }
    refuse(res, 400, why, true);
    return std::nullopt;
  }
  return body;
}

// Ends the connection of a refused body once its answer is written: sends
// the TLS close and the end of the stream, takes and drops what the client
// still sends until it closes (for kLinger at most), then makes the library's
// next read on the connection end it.
void closeAfterAnswer(SSL* ssl) {
  int fd = SSL_get_fd(ssl);
  SSL_shutdown(ssl);
  shutdown(fd, SHUT_WR);
  auto deadline = std::chrono::steady_clock::now() + kLinger;
  char dropped[16384];
  while (true) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd readable{fd, POLLIN, 0};
    if (left.count() <= 0 || poll(&readable, 1, static_cast<int>(left.count())) <= 0) break;
    if (recv(fd, dropped, sizeof dropped, MSG_DONTWAIT) <= 0) break;
  }
  shutdown(fd, SHUT_RD);
  SSL_set_shutdown(ssl, SSL_SENT_SHUTDOWN | SSL_RECEIVED_SHUTDOWN);
}

// The error text of an answer the server library made on its own.
std::string libraryRefusal(int status) {
  switch (status) {
    case 400:
      return "malformed request";
    case 414:
      return "request line longer than 8192 bytes";
    case 416:
      return "unreadable Range header";
    default:
      return "request refused with status " + std::to_string(status);
  }
}

void serve(Service& service, const httplib::Request& req, std::string body,
           httplib::Response& res) {
  Call call;
  call.method = req.method;
  call.path = req.path;
  size_t question = req.target.find('?');
  if (question != std::string::npos) call.query = parseFields(req.target.substr(question + 1));
  call.cookie = sessionCookie(req);
  call.body = std::move(body);
  answer(res, service.handle(call));
}

// The Service sorts the paths out itself. A decoded path may hold a line
// break, which "." would not match.
const char kEveryPath[] = R"([\s\S]*)";

void route(LabServer& server, Service& service, Connections& connections) {
  server.set_pre_routing_handler([&](const httplib::Request& req, httplib::Response& res) {
    current = Exchange{};
    // Only a POST's body is still to come; any other body is never read.
    if (req.method != "POST") connections.requestArrived(Connections::ofThisThread());
    if (req.method != "GET" && req.method != "HEAD" && req.method != "POST") {
      refuse(res, 405, "method " + req.method + " is not served here", hasBody(req));
      res.set_header("Allow", "GET, HEAD, POST");
      return httplib::Server::HandlerResponse::Handled;
    }
    if (req.method != "POST" && hasBody(req)) {
      refuse(res, 400, "a " + req.method + " request takes no body", true);
      return httplib::Server::HandlerResponse::Handled;
    }
    return httplib::Server::HandlerResponse::Unhandled;
  });
  // A client that waits for "100 Continue" before sending a large body is
  // refused before it sends any of it.
  server.set_expect_100_continue_handler([](const httplib::Request& req, httplib::Response& res) {
    current = Exchange{};
    return req.method != "POST" || acceptBodyHeaders(req, res) ? 100 : res.status;
  });
  server.Get(kEveryPath, [&](const httplib::Request& req, httplib::Response& res) {
    serve(service, req, "", res);
  });
  // Reading the body here keeps the server library from parsing it as a
  // form (clients send XML under the form content type, which it would
  // refuse past 8 KB) and bounds it while it arrives.
  server.Post(kEveryPath, httplib::Server::HandlerWithContentReader(
                              [&](const httplib::Request& req, httplib::Response& res,
                                  const httplib::ContentReader& reader) {
                                std::optional<std::string> body =
                                    readBody(req, res, reader, connections);
                                connections.requestArrived(Connections::ofThisThread());
                                if (body) serve(service, req, std::move(*body), res);
                              }));
  server.set_exception_handler(
      [](const httplib::Request&, httplib::Response& res, std::exception_ptr thrown) {
        std::string what = "unknown exception";
        try {
          std::rethrow_exception(thrown);
        } catch (const std::exception& e) {
          what = e.what();
        } catch (...) {
        }
        answer(res, errorReply(500, "internal error"));
        current.note = "failed: " + what;
      });
  server.set_error_handler(
      httplib::Server::HandlerWithResponse([](const httplib::Request&, httplib::Response& res) {
        // Answers the server library makes on its own (an unreadable request
        // line, a target too long) get a body and a type like every other.
        if (!res.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
        answer(res, errorReply(res.status, libraryRefusal(res.status)));
        // After an unreadable request the library would read each header
        // line that follows as a request of its own.
        current.close = res.status == 400 || res.status == 414;
        return httplib::Server::HandlerResponse::Handled;
      }));
  server.set_post_routing_handler([](const httplib::Request&, httplib::Response& res) {
    if (!current.close) return;
    res.headers.erase("Keep-Alive");
    res.set_header("Connection", "close");
  });
  server.set_logger([&](const httplib::Request& req, const httplib::Response& res) {
    std::string line =
        describe(req) + " " + std::to_string(res.status) + " " + std::to_string(res.body.size());
    if (!current.note.empty()) line += " " + logEscape(current.note, true);
    logLine(line);
    if (SSL* ssl = Connections::ofThisThread()) {
      if (current.close) {
        // Neither idle nor late while it lingers: its answer is on its way.
        connections.requestArrived(ssl);
        closeAfterAnswer(ssl);
      } else {
        connections.requestEnded(ssl);
      }
    }
    current = Exchange{};
  });
}

}  // namespace

int runServer(const ServerOptions& options, Service& service) {
  LabServer server(options.certFile.c_str(), options.keyFile.c_str());
  if (!server.is_valid()) {
    std::fprintf(stderr, "tandrel-lab-service: cannot use certificate %s with key %s\n",
                 options.certFile.c_str(), options.keyFile.c_str());
    return 1;
  }
  std::string error;
  int fd = listenExclusively(options.address, options.port, &error);
  if (fd < 0) {
    std::fprintf(stderr, "tandrel-lab-service: cannot listen on %s: %s\n",
                 hostAndPort(options.address, options.port).c_str(), error.c_str());
    return 1;
  }
  server.adopt(fd);

  Connections connections(server.ssl_context(), std::chrono::seconds(options.requestSeconds));
  server.new_task_queue = [&] { return new WorkerPool(kWorkers, connections, logLine); };
  server.set_idle_interval(0, kIdleCheckMicroseconds);
  server.set_keep_alive_max_count(kRequestsPerConnection);
  server.set_keep_alive_timeout(options.keepAliveSeconds);
  // The server library ends a TLS handshake, and a request under way, when
  // one of its waits for the client takes longer than its read timeout: five
  // seconds unless told. A client on a loaded machine, or under a memory
  // checker or an emulator, can take longer than that between two steps of
  // its handshake, and real servers wait a minute. The request limit already
  // bounds the whole arrival of a request (Connections::closeLate), so each
  // wait gets as long as that.
  server.set_read_timeout(std::chrono::seconds(options.requestSeconds));
  server.set_payload_max_length(kMaxBodyBytes);
  route(server, service, connections);
  logLine("listening on https://" + hostAndPort(options.address, options.port));

  std::mutex doneMutex;
  std::condition_variable doneSignal;
  bool done = false;
  std::thread listener([&] {
    server.listen_after_bind();
    std::lock_guard<std::mutex> lock(doneMutex);
    done = true;
    doneSignal.notify_all();
    // Wake the main thread too when the server ended on its own.
    kill(getpid(), SIGTERM);
  });

  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  int received = 0;
  sigwait(&signals, &received);
  logLine(std::string("stopping on ") + (received == SIGINT ? "SIGINT" : "SIGTERM"));
  server.stop();
  // Kept-alive connections would otherwise wait out their timeout; requests
  // in progress are answered first.
  connections.closeIdle(std::numeric_limits<size_t>::max(), std::chrono::milliseconds(0));

  // A connection still in its TLS handshake can take a read timeout to end.
  std::unique_lock<std::mutex> lock(doneMutex);
  if (!doneSignal.wait_for(lock, std::chrono::seconds(3), [&] { return done; })) {
    // Every answer already given is committed to the state file, so leaving
    // now loses nothing.
    logLine("stopped with connections still open");
    std::fflush(stdout);
    std::_Exit(0);
  }
  lock.unlock();
  listener.join();
  logLine("stopped");
  return 0;
}

}  // namespace labservice
