#include "server.h"

#include <httplib.h>
#include <signal.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace labservice {
namespace {

// Sessions keep one connection for many requests, as browsers do with a PHP
// site; the library's default of 5 requests per connection would cut them.
constexpr size_t kRequestsPerConnection = 1000000;
// Every open keep-alive connection holds a worker while it waits.
constexpr size_t kWorkers = 64;
// Order texts and uploads are small; this bounds a runaway client.
constexpr size_t kMaxBody = 16 * 1024 * 1024;

std::mutex logMutex;
// The login behind the request a worker thread is serving, for its log line.
thread_local std::string currentLogin;

void logLine(const std::string& line) {
  std::lock_guard<std::mutex> lock(logMutex);
  std::fputs((localDateTime(std::time(nullptr)) + " " + line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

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

// The log's view of a request: who, method and target with secrets hidden.
// After a malformed request line the server library reads each following
// header line as a request of its own, so "Cookie: PHPSESSID=..." can arrive
// here as a method and a target: only a real method and path are shown.
std::string describe(const httplib::Request& req) {
  std::string who = (req.remote_addr.empty() ? "-" : req.remote_addr) + " " +
                    (currentLogin.empty() ? "-" : currentLogin);
  bool method = !req.method.empty() &&
                req.method.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ") == std::string::npos;
  if (!method || req.target.empty() || req.target[0] != '/') return who + " unreadable request";
  return who + " " + req.method + " " + redactTarget(req.target);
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

  Reply reply = service.handle(call);
  res.status = reply.status;
  if (!reply.location.empty()) res.set_header("Location", reply.location);
  if (!reply.setCookie.empty()) res.set_header("Set-Cookie", reply.setCookie);
  res.set_content(std::move(reply.body), reply.contentType.c_str());
  currentLogin = reply.login;
}

}  // namespace

int runServer(const ServerOptions& options, Service& service) {
  httplib::SSLServer server(options.certFile.c_str(), options.keyFile.c_str());
  if (!server.is_valid()) {
    std::fprintf(stderr, "tandrel-lab-service: cannot use certificate %s with key %s\n",
                 options.certFile.c_str(), options.keyFile.c_str());
    return 1;
  }
  server.new_task_queue = [] { return new httplib::ThreadPool(kWorkers); };
  server.set_keep_alive_max_count(kRequestsPerConnection);
  server.set_keep_alive_timeout(options.keepAliveSeconds);
  server.set_payload_max_length(kMaxBody);

  server.Get(".*", [&](const httplib::Request& req, httplib::Response& res) {
    serve(service, req, "", res);
  });
  server.Post(".*",
              httplib::Server::Handler([&](const httplib::Request& req, httplib::Response& res) {
                serve(service, req, req.body, res);
              }));
  // Reading the body ourselves keeps the server library from parsing it as a
  // form: clients send XML under the form content type, which it would refuse
  // past 8 KB.
  server.Post(".*", httplib::Server::HandlerWithContentReader(
                        [&](const httplib::Request& req, httplib::Response& res,
                            const httplib::ContentReader& reader) {
                          std::string body;
                          reader([&](const char* data, size_t length) {
                            body.append(data, length);
                            return true;
                          });
                          serve(service, req, std::move(body), res);
                        }));
  server.set_logger([](const httplib::Request& req, const httplib::Response& res) {
    logLine(describe(req) + " " + std::to_string(res.status) + " " +
            std::to_string(res.body.size()));
    currentLogin.clear();
  });
  server.set_error_handler(
      httplib::Server::HandlerWithResponse([](const httplib::Request&, httplib::Response& res) {
        // Answers the server library makes on its own (an unreadable request
        // line, an unknown method) get a body and a type like every other answer.
        if (!res.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
        res.set_content("<response><error>request refused with status " +
                            std::to_string(res.status) + "</error></response>",
                        "text/xml; charset=UTF-8");
        return httplib::Server::HandlerResponse::Handled;
      }));

  if (!server.bind_to_port(options.address, options.port)) {
    std::fprintf(stderr, "tandrel-lab-service: cannot listen on %s port %d\n",
                 options.address.c_str(), options.port);
    return 1;
  }
  logLine("listening on https://" + options.address + ":" + std::to_string(options.port));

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

  // Idle keep-alive connections end at their timeout; do not wait that long.
  std::unique_lock<std::mutex> lock(doneMutex);
  if (!doneSignal.wait_for(lock, std::chrono::seconds(3), [&] { return done; })) {
    // Every answer already given is committed to the state file, so leaving
    // now loses nothing; waiting for the workers could take a whole timeout.
    logLine("stopped with idle connections still open");
    std::fflush(stdout);
    std::_Exit(0);
  }
  lock.unlock();
  listener.join();
  logLine("stopped");
  return 0;
}

}  // namespace labservice
