// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: The libTandrel authors
// What the laboratory service answers, independent of the HTTP server that
// carries it: the login form and its post, logout, the plugin actions and the
// report downloads. A request comes in as a plain record and leaves as a
// Reply, so the server glue only copies fields.
//
// Every path but /login.php and /logout.php needs the cookie of a live
// session, else it is redirected to the login page as a PHP site does.
// Safe from any thread: state lives in the Store.
#ifndef TANDREL_SERVICE_SERVICE_H_
#define TANDREL_SERVICE_SERVICE_H_

#include <string>

#include "catalogue.h"
#include "store.h"
#include "text.h"

namespace labservice {

struct Call {
  std::string method;  // "GET" or "POST"
  std::string path;    // without the query
  Fields query;        // decoded query fields, in order
  std::string cookie;  // the PHPSESSID cookie value, "" when absent
  std::string body;
};

struct Reply {
  int status = 200;
  std::string contentType;
  std::string body;
  std::string location;   // a Location header when not empty
  std::string setCookie;  // a Set-Cookie header when not empty
  std::string login;      // who made the call, for the log; "" when unknown
  // For the log: why the call was refused or failed ("refused: ...",
  // "failed: ..."), or what it did ("signed in"); "" for an ordinary answer.
  // Never holds a password or a session id.
  std::string note;
};

class Service {
 public:
  Service(Store& store, const Catalogue& catalogue) : store_(store), catalogue_(catalogue) {}
  Reply handle(const Call& call);

 private:
  Reply login(const Call& call);
  std::string loginRefusal(const std::string* login, const std::string* password);
  Reply logout(const Call& call);
  Reply plugin(const Call& call, const std::string& login);
  Reply print(const Call& call, const std::string& login);

  // The plugin actions, one per act=.
  Reply catalog(const Call& call, const std::string& login);
  Reply consumablesDict(const Call& call, const std::string& login);
  Reply freeOrders(const Call& call, const std::string& login);
  Reply add(const Call& call, const std::string& login);
  Reply edit(const Call& call, const std::string& login);
  Reply addOrEdit(const Call& call, const std::string& login, bool add);
  Reply remove(const Call& call, const std::string& login);
  Reply results(const Call& call, const std::string& login);
  Reply pending(const Call& call, const std::string& login);
  Reply ordersOfDates(const Call& call, const std::string& login);
  Reply consumables(const Call& call, const std::string& login);
  Reply clientInfo(const Call& call, const std::string& login);

  Store& store_;
  const Catalogue& catalogue_;
};

}  // namespace labservice

#endif  // TANDREL_SERVICE_SERVICE_H_
