// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: The libTandrel authors
// Building the service's answers: XML, HTML pages and redirects.
#ifndef TANDREL_SERVICE_REPLIES_H_
#define TANDREL_SERVICE_REPLIES_H_

#include <string>

#include "service.h"

namespace labservice {

extern const char kXml[];
extern const char kHtml[];

Reply xmlReply(std::string body, int status = 200);
// <response><error>message</error></response> with the given status; the
// message is the log's note too.
Reply errorReply(int status, const std::string& message);
Reply redirect(const std::string& location);
// The sign-in page; `failed` adds the line about a wrong login or password.
Reply loginForm(bool failed);

}  // namespace labservice

#endif  // TANDREL_SERVICE_REPLIES_H_
