// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: The libTandrel authors
// The answer of an all-reports download: a JSON document whose top-level
// member "data" is an array of reports, each an object whose member "pdf" is
// the report file as Base64 text. Every other member is ignored.
//
// Pure function; safe from any thread.
#ifndef TANDREL_REPORTS_REPORT_LIST_H_
#define TANDREL_REPORTS_REPORT_LIST_H_

#include <string>
#include <string_view>
#include <vector>

namespace tandrel {

// Reads the JSON text in `json` and collects the "pdf" text of every element
// of "data", in document order, with JSON escapes resolved.
//
// The document is read in place: escapes are resolved where they stand and
// the texts point into `json`, so that a 50 MB answer needs no second copy.
// `json` is a writable C text; it must outlive `texts` and holds no useful
// text afterwards.
//
// Returns false with a message in `error`, and `texts` empty, when the text
// is not JSON, has no array "data", or an element of "data" has no string
// "pdf".
bool readReportTexts(char* json, std::vector<std::string_view>* texts, std::string* error);

}  // namespace tandrel

#endif  // TANDREL_REPORTS_REPORT_LIST_H_
