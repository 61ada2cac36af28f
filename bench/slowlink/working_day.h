// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: The libTandrel authors
// One working day of a laboratory's program against the service: log in
// (with the local pool of order numbers), read the catalogues, take two
// numbers, place an order and change it, look at the pending work and the
// order's results, save its report and all its reports, send the client's
// information, sit idle for longer than the service keeps a connection
// open, look at the pending work once more and log out.
//
// The day is walked twice over: through the library, as a program calls it,
// and with curl's command line making the same requests in one process on
// one kept connection (with --next between them), as the peer it is
// measured against. Each walk is timed without its idle pause, and checks
// every answer: a day with a failed step is not timed.
//
// Both run on the calling thread; the library's lines are sent to
// /dev/null while its day runs.
#ifndef TANDREL_BENCH_SLOWLINK_WORKING_DAY_H_
#define TANDREL_BENCH_SLOWLINK_WORKING_DAY_H_

#include <chrono>
#include <string>

#include "lab_service.h"

namespace tandrel::bench {

// The HTTP requests the day makes on the wire when the pool is stocked:
// login, five catalogues, create, edit, pending, results, one report, all
// reports, client information, pending after the pause, logout.
inline constexpr int kDayRequests = 15;
// The connections it needs at the least: one, and one more after the pause
// (the service has closed the first by then).
inline constexpr int kDayConnections = 2;

struct DayPlan {
  std::string login;
  std::string password;
  std::string host;       // as the library and curl name it
  std::string caFile;     // the authority that signed the service's certificate
  std::string reportDir;  // where reports are written, ending in '/'
  std::chrono::milliseconds pause{0};
};

struct DayResult {
  std::string error;         // empty when every step succeeded
  double seconds = 0;        // the day without its pause
  int callerReconnects = 0;  // times the caller had to call reconnect() after the pause
};

// The day through the library; the two numbers come from the pool.
DayResult walkOurDay(const DayPlan& plan);

// The same requests with curl, the order made with `number` (taken from the
// pool by the caller beforehand, as the library takes it: no request).
// `pause` serves the idle time.
DayResult walkCurlDay(const DayPlan& plan, const std::string& number, PauseListener& pause);

}  // namespace tandrel::bench

#endif  // TANDREL_BENCH_SLOWLINK_WORKING_DAY_H_
