// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: The libTandrel authors
// Every operation against every way its answer can break: the server hangs up
// at each byte offset of a small valid answer, sends bytes that are not HTTP,
// or ends the answer with a TLS alert halfway through. Each case checks the
// code and result that the operation's own mapping of an unreadable answer
// gives, the exact lines it writes, and that after reconnect the same call
// works again. An operation that only reads and meets the end of its
// connection before a byte of answer is sent once more on a new connection
// instead, and succeeds there. The cases are computed from one small
// description per operation; one runner plays them all on one session per
// operation.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <iostream>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "operation_table.h"
#include "reports/report_table.h"
#include "session/private_vexal.h"
#include "session_fixture.h"

namespace tandrel::test {
namespace {

// What an operation makes of an answer it could not read.
enum class Mapping {
  kReaderCodeEmptyText,  // the reader's code (100 or 102) and an empty heap text
  kReaderCodeNull,       // the reader's code and null
  kReaderCode,           // int result: the reader's code
  kReaderCodeNoNames,    // the reader's code and an empty list of names
  kCommunicationNull,    // ERROR_COMMUNICATION and null, whatever the reader said
  kCommunication,        // int result: ERROR_COMMUNICATION, whatever the reader said
};

// What a call gave; a list of names is kept as its names one per line.
CallResult expectedFailure(Mapping mapping, int readerCode) {
  switch (mapping) {
    case Mapping::kReaderCodeEmptyText:
    case Mapping::kReaderCodeNoNames:
      return {readerCode, ""};
    case Mapping::kReaderCodeNull:
    case Mapping::kReaderCode:
      return {readerCode, std::nullopt};
    case Mapping::kCommunicationNull:
    case Mapping::kCommunication:
      break;
  }
  return {ERROR_COMMUNICATION, std::nullopt};
}

// One operation, enough to derive every fault case from it.
struct Operation {
  std::string name;
  std::function<CallResult(PrivateVexal&)> call;
  Mapping mapping;
  Reply answer;          // a small valid answer, one record
  std::string out, err;  // lines written by a call whose answer breaks
  CallResult recovered;  // the call once the whole answer arrives
  std::string recoveredOut;
  std::string file = "";  // the report file it then writes, if any
  std::string fileBytes = "";
};

// The valid bytes every fault is cut from.
const std::string& bytesOf(const Reply& reply) { return reply.records.at(0); }

struct Fault {
  std::string name;
  Reply reply;
  int readerCode;  // what the response reader must make of it
  // The connection ends without a byte of answer (a close, not a TLS
  // failure): on a connection that had answered before, a request that only
  // reads goes once more on a new one.
  bool unanswered = false;
};

// The operations whose request only reads.
bool readsOnly(const std::string& name) {
  static const std::set<std::string> kReaders = {
      "GetDictionary",    "GetDictionaryConsumables", "GetResults",     "GetPending",
      "GetOrders",        "GetPlaceholder",           "GetPrintResult", "GetPrintResultQuiet",
      "GetPrintResultAll"};
  return kReaders.count(name) == 1;
}

Reply cutAt(const Reply& answer, size_t offset, Reply::Cut how) {
  Reply reply = answer;
  reply.closeAfter = static_cast<long>(offset);
  reply.cut = how;
  return reply;
}

// Every fault played against one valid answer.
std::vector<Fault> faultsFor(const Reply& answer) {
  const size_t length = bytesOf(answer).size();
  std::vector<Fault> faults;
  for (size_t at = 0; at < length; ++at) {
    faults.push_back({"hang-up after " + std::to_string(at) + " bytes",
                      cutAt(answer, at, Reply::Cut::kDrop), ERROR_COMMUNICATION, at == 0});
  }
  faults.push_back({"reset before the first byte", cutAt(answer, 0, Reply::Cut::kReset),
                    ERROR_COMMUNICATION, true});
  for (size_t at : {size_t{0}, length / 2, length - 1}) {
    faults.push_back({"close_notify after " + std::to_string(at) + " bytes",
                      cutAt(answer, at, Reply::Cut::kCloseNotify), ERROR_COMMUNICATION, at == 0});
    faults.push_back({"fatal alert after " + std::to_string(at) + " bytes",
                      cutAt(answer, at, Reply::Cut::kFatalAlert), ERROR_COMMUNICATION});
  }
  faults.push_back({"another protocol's greeting", raw("SSH-2.0-OpenSSH_9.2p1 Debian\r\n"),
                    ERROR_RESPONSE_PARSE});
  faults.push_back({"a page without a status line", raw("<html><body>busy</body></html>\r\n"),
                    ERROR_RESPONSE_PARSE});
  faults.push_back({"a status line with letters for a code",
                    raw("HTTP/1.1 2x0 OK\r\nContent-Length: 0\r\n\r\n"), ERROR_RESPONSE_PARSE});
  faults.push_back({"binary bytes", raw(std::string("\x16\x03\x01\x00\x00\xff\0\x80", 8)),
                    ERROR_RESPONSE_PARSE});
  return faults;
}

Reply answerWith(const std::string& body, const std::string& contentType = "text/xml") {
  return http(200, body, {{"Content-Type", contentType}});
}

using TextCall = char* (*)(PrivateVexal&, int*);
std::function<CallResult(PrivateVexal&)> text(TextCall call) {
  return [call](PrivateVexal& s) {
    int code = -1;
    char* result = call(s, &code);
    return textCall(result, code);
  };
}

CallResult codeOnly(int code) { return {code, std::nullopt}; }

std::string joined(const std::vector<std::string>& names) {
  std::string lines;
  for (const std::string& name : names) lines += (lines.empty() ? "" : "\n") + name;
  return lines;
}

const std::string kXml = "<ok/>";
const std::string kPdf = "%PDF-1.4 r";
const std::string kNumber = "1000000042";
const std::string kOneNumber = "Try to get 1 foldernos\n";
const std::string kThreeNumbers = "Try to get 3 foldernos\n";

std::vector<Operation> operations(const std::string& dir) {
  const std::string slashed = dir + "/";
  const Reply xml = answerWith(kXml);
  const Reply pdf = answerWith(kPdf, "application/pdf");
  const Mapping text0 = Mapping::kReaderCodeEmptyText;
  const CallResult xmlOk{0, kXml};
  // clang-format off
  return {
      {"GetDictionary", text([](PrivateVexal& s, int* c) { return s.GetDictionary("tests", c); }),
       Mapping::kCommunicationNull, xml, "", "", xmlOk, ""},
      {"GetDictionaryConsumables",
       text([](PrivateVexal& s, int* c) { return s.GetDictionaryConsumables(c); }),
       Mapping::kCommunicationNull, xml, "", "", xmlOk, ""},
      {"GetFreeOrders", text([](PrivateVexal& s, int* c) { return s.GetFreeOrders(3, c); }),
       text0, xml, kThreeNumbers, "", xmlOk, kThreeNumbers},
      {"CreateOrder", text([](PrivateVexal& s, int* c) { return s.CreateOrder("<o/>", c); }),
       text0, xml, "", kCreateOrderLine, xmlOk, ""},
      {"CreateOrderConsumables",
       text([](PrivateVexal& s, int* c) { return s.CreateOrderConsumables("<c/>", c); }),
       text0, xml, "", "", xmlOk, ""},
      {"EditOrder", text([](PrivateVexal& s, int* c) { return s.EditOrder("<o/>", c); }),
       text0, xml, "", "", xmlOk, ""},
      {"DeleteOrder", text([](PrivateVexal& s, int* c) { return s.DeleteOrder("1000000001", c); }),
       text0, xml, "", "", xmlOk, ""},
      {"GetResults", text([](PrivateVexal& s, int* c) { return s.GetResults("1000000001", c); }),
       text0, xml, "", "", xmlOk, ""},
      {"GetPending", text([](PrivateVexal& s, int* c) { return s.GetPending(c); }),
       text0, xml, "", "", xmlOk, ""},
      {"GetOrders",
       text([](PrivateVexal& s, int* c) { return s.GetOrders(1700000000, 1700086400, c); }),
       text0, xml, "", "", xmlOk, ""},
      {"GetPlaceholder", text([](PrivateVexal& s, int* c) { return s.GetPlaceholder(5, c); }),
       text0, xml, "", "", xmlOk, ""},
      // Without a pool the number comes from the service in one request.
      {"GetNextOrder", text([](PrivateVexal& s, int* c) { return s.GetNextOrder(c); }),
       Mapping::kReaderCodeNull, answerWith("<orderno>" + kNumber + "</orderno>"),
       kOneNumber, "", {0, kNumber}, kOneNumber},
      {"SendClientInfo",
       [](PrivateVexal& s) { return codeOnly(s.SendClientInfo("2026.12", "2026-01-02 03:04")); },
       Mapping::kCommunication, xml, "", "", codeOnly(0), ""},
      {"GetPrintResult",
       [slashed](PrivateVexal& s) { return codeOnly(s.GetPrintResult("77", slashed.c_str())); },
       Mapping::kReaderCode, pdf, "", "", codeOnly(0),
       "PrivateVexal::GetPrintResult. Server status: 200\nAttempt to create file:\n" + slashed +
           "report#77.pdf\nPrivateVexal::GetPrintResult - createFile success!\n",
       "report#77.pdf", kPdf},
      {"GetPrintResultQuiet",
       [slashed](PrivateVexal& s) { return codeOnly(s.GetPrintResultQuiet("77", slashed.c_str())); },
       Mapping::kReaderCode, pdf, "", "", codeOnly(0), "", "report#77.pdf", kPdf},
      {"GetPrintResultAll",
       [slashed](PrivateVexal& s) {
         int code = -1;
         std::vector<std::string> names = s.GetPrintResultAll("77", slashed.c_str(), &code);
         return CallResult{code, joined(names)};
       },
       Mapping::kReaderCodeNoNames,
       answerWith("{\"data\":[{\"pdf\":\"JVBERg==\"}]}", "application/json"), "", "",
       {0, "771.pdf"}, "PrivateVexal::GetPrintResultAll. Server status: 200\n771.pdf\n",
       "771.pdf", "%PDF"},
  };
  // clang-format on
}

// The call once the whole answer arrived: its result, lines and file.
void expectRecovered(const Operation& op, const CallResult& got, const Output& output,
                     const std::string& file) {
  EXPECT_EQ(got.code, op.recovered.code);
  EXPECT_EQ(got.text, op.recovered.text);
  EXPECT_EQ(output.out, op.recoveredOut);
  EXPECT_EQ(output.err, op.err);  // the lines that do not depend on the answer
  if (!op.file.empty()) {
    EXPECT_EQ(readBytes(file), op.fileBytes);
  }
}

// One fault, then reconnect, then the same call with the whole answer. A
// request that only reads and met the end of its connection before a byte of
// answer has gone once more on a new connection, and got the whole answer
// there.
void runFault(const Operation& op, const Fault& fault, TestPeer& peer, PrivateVexal& session,
              const std::string& dir) {
  SCOPED_TRACE(fault.name);
  const std::string file = dir + "/" + op.file;
  if (!op.file.empty()) std::filesystem::remove(file);
  const size_t before = peer.requests().size();
  const bool sentAgain = fault.unanswered && readsOnly(op.name);
  if (sentAgain) {
    peer.script({fault.reply, op.answer, loginOk(), op.answer});
  } else {
    peer.script({fault.reply, loginOk(), op.answer});
  }

  CallResult got{};
  Output output = captureOutput([&] { got = op.call(session); });
  if (sentAgain) {
    expectRecovered(op, got, output, file);
    if (!op.file.empty()) std::filesystem::remove(file);
  } else {
    const CallResult expected = expectedFailure(op.mapping, fault.readerCode);
    EXPECT_EQ(got.code, expected.code);
    EXPECT_EQ(got.text, expected.text);
    EXPECT_EQ(output.out, op.out);
    EXPECT_EQ(output.err, op.err);
  }

  int code = -1;
  EXPECT_EQ(session.reconnect(&code), 0);
  EXPECT_EQ(code, 0);
  CallResult again{};
  output = captureOutput([&] { again = op.call(session); });
  expectRecovered(op, again, output, file);

  // The failed call did go out (twice when it was sent again), reconnect
  // logged in afresh, and the call after it sent the very same request.
  std::vector<std::string> sent = peer.requests();
  const size_t calls = sentAgain ? 2 : 1;
  ASSERT_EQ(sent.size(), before + calls + 2);
  if (sentAgain) {
    EXPECT_EQ(sent[before + 1], sent[before]);
  }
  EXPECT_EQ(sent[before + calls], loginRequest());
  EXPECT_EQ(sent[before + calls + 1], sent[before]);
}

class FaultMatrix : public ::testing::TestWithParam<size_t> {
 protected:
  static TempDir& reports() {
    static TempDir dir;
    return dir;
  }
  static Operation operation(size_t i) { return operations(reports().path()).at(i); }
};

TEST_P(FaultMatrix, EveryFaultGivesTheMappedCodeAndReconnectRecovers) {
  const Operation op = operation(GetParam());
  TestPeer peer;
  peer.script({loginOk()});
  int code = -1;
  auto session = std::make_unique<PrivateVexal>(kLogin, kPassword, &code, false);
  ASSERT_EQ(code, 0);
  const std::vector<Fault> faults = faultsFor(op.answer);
  for (const Fault& fault : faults) {
    runFault(op, fault, peer, *session, reports().path());
    if (HasFatalFailure()) break;
  }
  peer.script({logoutOk()});
  session.reset();
  EXPECT_EQ(peer.requests().back(), kLogoutRequest);
  std::cout << op.name << ": " << faults.size() << " fault cases\n";
}

// Every operation of the interface is in the table, once.
TEST(FaultMatrixTable, CoversEveryOperation) {
  std::set<std::string> names;
  size_t cases = 0;
  for (const Operation& op : operations("/nonexistent")) {
    names.insert(op.name);
    cases += faultsFor(op.answer).size();
  }
  EXPECT_EQ(names, (std::set<std::string>{
                       "GetDictionary", "GetDictionaryConsumables", "GetFreeOrders", "CreateOrder",
                       "CreateOrderConsumables", "EditOrder", "DeleteOrder", "GetResults",
                       "GetPending", "GetPrintResult", "GetPrintResultQuiet", "GetPrintResultAll",
                       "SendClientInfo", "GetOrders", "GetPlaceholder", "GetNextOrder"}));
  std::cout << "fault matrix: " << names.size() << " operations, " << cases << " cases\n";
}

INSTANTIATE_TEST_SUITE_P(Operations, FaultMatrix,
                         ::testing::Range(size_t{0}, operations("").size()),
                         [](const ::testing::TestParamInfo<size_t>& info) {
                           return operations("").at(info.param).name;
                         });

}  // namespace
}  // namespace tandrel::test
