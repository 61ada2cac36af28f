// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: The libTandrel authors
// A laboratory program's working day in C++: log in with the local pool of
// order numbers, read the catalogues, place an order and change it, look at
// the pending work, the results and today's orders, report the client's
// database version, save the order's reports as PDF files, delete an order
// placed by mistake and log out. It uses nothing but the public header and
// the shared library, the way a laboratory's program does.
//
// Usage: tandrel_cxx_caller user password [host[:port] [report-directory]]
// Reports are written into the report directory (a text that ends in the
// path separator), or else into the working directory; a pool session keeps
// its stock of order numbers in orders.db in the working directory.
#include <tandrel.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// A session that logs out when it goes out of scope. logout() both ends the
// session and releases the handle, so it is the deleter: deleting the handle
// as well would release it twice.
using Session = std::unique_ptr<VexalInterface, decltype(&logout)>;

// A returned text that is released with FreeString() when it goes out of scope.
using Text = std::unique_ptr<char, decltype(&FreeString)>;

Text take(char* text) { return Text(text, &FreeString); }

// The session's own words for its last failure.
std::string lastFailure(VexalInterface* session) {
  Text failure = take(GetLastFailure(session));
  return failure ? failure.get() : "(out of memory)";
}

// Prints an operation's outcome, its text shortened; true on success.
bool report(VexalInterface* session, const char* what, const Text& text, int code) {
  if (code != 0) {
    std::printf("%-22s failed with result code %d: %s\n", what, code,
                lastFailure(session).c_str());
    return false;
  }
  std::string shown = text ? text.get() : "";
  if (shown.size() > 120) shown = shown.substr(0, 120) + "...";
  std::printf("%-22s %s\n", what, shown.c_str());
  return true;
}

// How far the last answer came, as a window's progress bar would show it.
// The handler runs on the calling thread, inside the call; returning
// non-zero would stop the call with ERROR_ABORTED.
struct Progress {
  long long received = 0;
  long long expected = -1;  // -1: the service announced no length
  int reports = 0;
};

int onProgress(void* context, long long received, long long expected) {
  auto* progress = static_cast<Progress*>(context);
  progress->received = received;
  progress->expected = expected;
  ++progress->reports;
  return 0;
}

// A "Cancel" button for one call: a second thread that calls cancelCall()
// while the call runs, the one call another thread may make on a session.
// Here the button presses itself once `patience` has passed, as a user tired
// of waiting would; the call then ends with ERROR_ABORTED.
class CancelButton {
 public:
  CancelButton(VexalInterface* session, std::chrono::seconds patience)
      : thread_([this, session, patience] {
          std::unique_lock<std::mutex> lock(mutex_);
          if (!finished_.wait_for(lock, patience, [this] { return done_; })) cancelCall(session);
        }) {}
  // The call has returned: the button goes away unpressed.
  ~CancelButton() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      done_ = true;
    }
    finished_.notify_one();
    thread_.join();
  }

 private:
  std::mutex mutex_;
  std::condition_variable finished_;
  bool done_ = false;
  std::thread thread_;
};

std::string orderText(const std::string& number, const char* action, const char* tests) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><request><order orderno=\"" + number +
         "\" action=\"" + action +
         "\"><patient id=\"P-1042\" name=\"Jane Doe\" birthdate=\"1984-03-07\" sex=\"F\"/>" +
         tests + "</order></request>";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s user password [host[:port] [report-directory]]\n", argv[0]);
    return 2;
  }
  const char* user = argv[1];
  const char* directory = argc > 4 ? argv[4] : "";
  if (argc > 3 && setServiceHost(argv[3]) != 0) {
    std::printf("not a service host: %s\n", argv[3]);
    return 2;
  }

  // 1. Log in with the pool. A session comes back whatever happened (null
  //    only when memory ran out, or for a null login or password); the
  //    Session logs it out in every case.
  int code = -1;
  Session session(login2(user, argv[2], &code), &logout);
  if (!session) {
    std::printf("login failed with result code %d\n", code);
    return 1;
  }
  if (code != 0) {
    std::printf("login failed with result code %d: %s\n", code, lastFailure(session.get()).c_str());
    return 1;
  }
  VexalInterface* s = session.get();
  std::printf("logged in as %s\n", user);

  // 2. The catalogues the order is made from, large answers whose progress
  //    a program would show.
  Progress progress;
  setProgressHandler(s, onProgress, &progress);
  for (const char* name : {"tests", "panels", "containertypes", "bio"}) {
    Text catalogue = take(GetDictionary(s, name, &code));
    report(s, (std::string(name) + " catalogue:").c_str(), catalogue, code);
  }
  std::printf("%-22s %lld of %lld bytes\n", "last catalogue:", progress.received,
              progress.expected);
  setProgressHandler(s, nullptr, nullptr);
  Text consumables = take(GetDictionaryConsumables(s, &code));
  report(s, "consumables:", consumables, code);

  // 3. Two order numbers from the local pool: one for the day's order, one
  //    for an order placed by mistake.
  std::vector<std::string> numbers;
  for (int i = 0; i < 2; ++i) {
    Text number = take(GetNextOrder(s, &code));
    if (!report(s, "next order number:", number, code)) return 1;
    numbers.push_back(number.get());
  }

  // 4. The order, then a test more. A failed call leaves the session
  //    usable; one whose exchange broke off needs reconnect() first.
  Text placed = take(CreateOrder(s, orderText(numbers[0], "add", "<test code=\"GLU\"/>").c_str(), &code));
  if (!report(s, "create order:", placed, code)) return 1;
  Text edited = take(EditOrder(
      s, orderText(numbers[0], "edit", "<test code=\"GLU\"/><test code=\"CRP\"/>").c_str(), &code));
  report(s, "edit order:", edited, code);

  // 5. Pending work, the order's results and today's orders (GetOrders is
  //    reached through the session's interface: it has no export).
  //    The pending work may take long: a Cancel button stands by, and a
  //    cancelled call leaves the session to reconnect().
  Text pending(nullptr, &FreeString);
  {
    CancelButton button(s, std::chrono::seconds(60));
    pending = take(GetPending(s, &code));
  }
  report(s, "pending:", pending, code);
  if (code == ERROR_ABORTED) reconnect(s, &code);
  Text results = take(GetResults(s, numbers[0].c_str(), &code));
  report(s, "results:", results, code);
  time32 now = static_cast<time32>(std::time(nullptr));
  Text today = take(s->GetOrders(now, now, &code));
  report(s, "today's orders:", today, code);

  // 6. The client's database version and when it was last updated.
  std::printf("%-22s %d\n", "client info sent:", SendClientInfoC(s, "2026.12", "2026-12-16 08:00"));

  // 7. The order's result report, and every report of it, as PDF files.
  int saved = GetPrintResult(s, numbers[0].c_str(), directory);
  std::printf("%-22s %d\n", "report saved:", saved);
  std::vector<std::string> files = GetPrintResultAll(s, numbers[0].c_str(), directory, &code);
  std::printf("%-22s %zu files, result code %d\n", "all reports saved:", files.size(), code);
  for (const std::string& file : files) std::printf("  %s%s\n", directory, file.c_str());

  // 8. The order placed by mistake is deleted; one the service does not
  //    know is refused in its own words.
  Text mistake = take(CreateOrder(s, orderText(numbers[1], "add", "<test code=\"TSH\"/>").c_str(), &code));
  report(s, "create order:", mistake, code);
  Text deleted = take(DeleteOrder(s, numbers[1].c_str(), &code));
  report(s, "delete order:", deleted, code);
  Text again = take(GetResults(s, numbers[1].c_str(), &code));
  report(s, "deleted order results:", again, code);

  // 9. The Session logs out as it goes out of scope.
  std::printf("logging out\n");
  return 0;
}
