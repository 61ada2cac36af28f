// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: The libTandrel authors
#include "replies.h"

namespace labservice {

// Content types shared through replies.h; XML is used for answers and errors, HTML for the sign-in
// page and redirects.
const char kXml[] = "text/xml; charset=UTF-8";
const char kHtml[] = "text/html; charset=UTF-8";

Reply xmlReply(std::string body, int status) {
  Reply reply;
  reply.status = status;
  reply.contentType = kXml;
  reply.body = std::move(body);
  return reply;
}

// The body gets the message escaped for XML text, while the log note keeps it unescaped.
Reply errorReply(int status, const std::string& message) {
  Reply reply =
      xmlReply("<response><error>" + xmlEscapeText(message) + "</error></response>", status);
  // A 500 is the service's own failure; every other error status refuses
  // what the client asked.
  reply.note = (status == 500 ? "failed: " : "refused: ") + message;
  return reply;
}

// A 302 carrying the target as its location, with a small HTML link to the same target in the
// body.
Reply redirect(const std::string& location) {
  Reply reply;
  reply.status = 302;
  reply.contentType = kHtml;
  reply.location = location;
  reply.body = "<!DOCTYPE html>\n<html><body><a href=\"" + location + "\">" + location +
               "</a></body></html>\n";
  return reply;
}

Reply loginForm(bool failed) {
  // The status is left at Reply's default.
  Reply reply;
  reply.contentType = kHtml;
  reply.body =
      "<!DOCTYPE html>\n"
      "<html><head><meta charset=\"utf-8\"><title>Sign in - Tandrel Reference Laboratory</title>"
      "</head>\n<body>\n<h1>Sign in</h1>\n";
  if (failed) reply.body += "<p class=\"error\">Wrong login or password.</p>\n";
  reply.body +=
      "<form method=\"post\" action=\"/login.php\">\n"
      "<label>Login <input name=\"login\" autocomplete=\"username\"></label>\n"
      "<label>Password <input type=\"password\" name=\"password\" "
      "autocomplete=\"current-password\"></label>\n"
      "<button type=\"submit\">Sign in</button>\n</form>\n</body></html>\n";
  return reply;
}

}  // namespace labservice
