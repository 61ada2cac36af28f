// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: The libTandrel authors
#include "service.h"

#include "limits.h"
#include "replies.h"

namespace labservice {

Reply Service::handle(const Call& call) {
  if (call.path == "/login.php") return login(call);
  if (call.path == "/logout.php") return logout(call);

  std::optional<std::string> login;
  if (!call.cookie.empty()) login = store_.sessionLogin(call.cookie);
  if (!login) {
    Reply reply = redirect("/login.php");
    // Without a cookie this is a first visit; with one, the log tells why
    // a client that thought itself signed in was sent back.
    if (!call.cookie.empty()) reply.note = "refused: unknown or ended session";
    return reply;
  }

  Reply reply;
  if (call.path == "/plugins/index.php") {
    reply = plugin(call, *login);
  } else if (call.path == "/print.php") {
    reply = print(call, *login);
  } else if (call.path == "/index.php" || call.path == "/") {
    reply.contentType = kHtml;
    reply.body = "<!DOCTYPE html>\n<html><body><p>Signed in as " + xmlEscape(*login) +
                 ".</p><p><a href=\"/logout.php\">Sign out</a></p></body></html>\n";
  } else {
    reply = errorReply(404, "no such page: " + shown(call.path));
  }
  reply.login = *login;
  return reply;
}

// Why a login is refused, for the log only: the caller sees the same form
// again whatever the reason, so that it learns nothing about which logins
// exist. "" when the login is accepted.
std::string Service::loginRefusal(const std::string* login, const std::string* password) {
  if (!login || login->empty() || !password || password->empty()) {
    return "login without a name or a password";
  }
  if (characterCount(*login) > kMaxLoginCharacters) {
    return "login name longer than " + std::to_string(kMaxLoginCharacters) + " characters";
  }
  if (password->size() > kMaxPasswordBytes) {
    return "password longer than " + std::to_string(kMaxPasswordBytes) + " bytes";
  }
  switch (store_.checkAccount(*login, *password)) {
    case AccountCheck::kUnknownLogin:
      return "no account of that name";
    case AccountCheck::kWrongPassword:
      return "wrong password";
    case AccountCheck::kAccepted:
      break;
  }
  return "";
}

Reply Service::login(const Call& call) {
  if (call.method != "POST") return loginForm(false);
  Fields form = parseFields(call.body);
  const std::string* login = findField(form, "login");
  const std::string* password = findField(form, "password");
  std::string refusal = loginRefusal(login, password);
  if (!refusal.empty()) {
    Reply reply = loginForm(true);
    if (login) reply.login = shown(*login);
    reply.note = "refused: " + refusal;
    return reply;
  }
  std::string id = store_.openSession(*login);
  if (id.empty()) return errorReply(500, "the session could not be stored");
  Reply reply = redirect("/index.php");
  reply.setCookie = "PHPSESSID=" + id + "; path=/; HttpOnly";
  reply.login = *login;
  reply.note = "signed in";
  return reply;
}

Reply Service::logout(const Call& call) {
  Reply reply = redirect("/login.php");
  if (call.cookie.empty()) return reply;
  if (std::optional<std::string> login = store_.sessionLogin(call.cookie)) {
    reply.login = *login;
    reply.note = "signed out";
    store_.endSession(call.cookie);
  }
  return reply;
}

}  // namespace labservice
