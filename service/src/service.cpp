#include "service.h"

#include "replies.h"

namespace labservice {

Reply Service::handle(const Call& call) {
  if (call.path == "/login.php") return login(call);
  if (call.path == "/logout.php") return logout(call);

  std::optional<std::string> login;
  if (!call.cookie.empty()) login = store_.sessionLogin(call.cookie);
  if (!login) return redirect("/login.php");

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
    reply = errorReply(404, "no such page: " + call.path);
  }
  reply.login = *login;
  return reply;
}

Reply Service::login(const Call& call) {
  if (call.method != "POST") return loginForm(false);
  Fields form = parseFields(call.body);
  const std::string* login = findField(form, "login");
  const std::string* password = findField(form, "password");
  if (!login || !password || login->empty() || !store_.checkAccount(*login, *password)) {
    Reply reply = loginForm(true);
    if (login) reply.login = *login;
    return reply;
  }
  std::string id = store_.openSession(*login);
  if (id.empty()) return errorReply(500, "the session could not be stored");
  Reply reply = redirect("/index.php");
  reply.setCookie = "PHPSESSID=" + id + "; path=/; HttpOnly";
  reply.login = *login;
  return reply;
}

Reply Service::logout(const Call& call) {
  Reply reply = redirect("/login.php");
  if (call.cookie.empty()) return reply;
  if (std::optional<std::string> login = store_.sessionLogin(call.cookie)) {
    reply.login = *login;
    store_.endSession(call.cookie);
  }
  return reply;
}

}  // namespace labservice
