// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: The libTandrel authors
// The shared request path: request texts and the mapping of outcomes to results.
#include "net/exchange.h"

#include <gtest/gtest.h>

#include <cstring>

#include "session_fixture.h"
#include "tandrel.h"

namespace tandrel {
namespace {

TEST(RequestText, GetAndPostLayouts) {
  EXPECT_EQ(requestText({"GET", "/a?b=c", std::nullopt}, "h.example", "ck"),
            "GET /a?b=c HTTP/1.1\r\nHost: h.example\r\nCookie: PHPSESSID=ck\r\n\r\n");
  EXPECT_EQ(requestText({"POST", "/p", std::string("x=\xc3\xa9")}, "h", ""),
            "POST /p HTTP/1.1\r\nHost: h\r\nCookie: PHPSESSID=\r\n"
            "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: 4\r\n\r\nx=\xc3\xa9");
  EXPECT_EQ(requestText({"POST", "/p", std::string()}, "h", "c"),
            "POST /p HTTP/1.1\r\nHost: h\r\nCookie: PHPSESSID=c\r\n"
            "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: 0\r\n\r\n");
}

TEST(TextResult, MapsEveryOutcome) {
  auto outcome = [](Outcome::Stage stage, int reader, unsigned status, std::string body) {
    Outcome o;
    o.stage = stage;
    o.readerCode = reader;
    o.status = status;
    o.body = HeapBuffer(body);
    return o;
  };
  struct Case {
    const char* name;
    Outcome outcome;
    bool strict;  // every failure is ERROR_COMMUNICATION with no text
    int code;
    const char* text;  // null: no text
  } cases[] = {
      {"no connection", outcome(Outcome::kNotConnected, 0, 0, ""), false, 100, nullptr},
      {"short write", outcome(Outcome::kWriteFailed, 0, 0, ""), false, 100, nullptr},
      {"reader failure", outcome(Outcome::kReadFailed, 102, 0, ""), false, 102, ""},
      {"reader failure, strict", outcome(Outcome::kReadFailed, 101, 0, ""), true, 100, nullptr},
      {"status 201", outcome(Outcome::kAnswered, 0, 201, "x"), false, 100, nullptr},
      {"status 302", outcome(Outcome::kAnswered, 0, 302, "x"), true, 100, nullptr},
      {"status 200", outcome(Outcome::kAnswered, 0, 200, "body"), false, 0, "body"},
      {"status 200, empty", outcome(Outcome::kAnswered, 0, 200, ""), true, 0, ""},
      {"status 200, NUL inside", outcome(Outcome::kAnswered, 0, 200, std::string("ab\0cd", 5)),
       false, 0, "ab"},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    int code = -1;
    test::Text text(textResult(std::move(c.outcome), &code, c.strict));
    EXPECT_EQ(code, c.code);
    if (c.text == nullptr) {
      EXPECT_TRUE(text.null());
    } else {
      ASSERT_FALSE(text.null());
      EXPECT_STREQ(text.p, c.text);
    }
  }
}

TEST(HeapBuffer, KeepsEveryByteAndReleasesACText) {
  HeapBuffer buffer;
  EXPECT_STREQ(buffer.data(), "");
  std::string bytes("ab\0cd\xff", 6);
  for (int i = 0; i < 1000; ++i) buffer.append(bytes.data(), bytes.size());
  ASSERT_EQ(buffer.size(), 6000u);
  EXPECT_EQ(buffer.view().substr(0, 6), bytes);
  EXPECT_EQ(buffer.data()[buffer.size()], '\0');
  test::Text text(buffer.releaseText());
  EXPECT_STREQ(text.p, "ab");
  EXPECT_TRUE(buffer.empty());
  test::Text empty(HeapBuffer().releaseText());
  EXPECT_STREQ(empty.p, "");
}

// A reader reads into the free room and then appends what it keeps from
// there: in place, or moved down over framing it skips; never reallocated.
TEST(HeapBuffer, BytesReadIntoItsRoomAreKeptWhereTheyLie) {
  HeapBuffer buffer;
  EXPECT_EQ(buffer.room(1), nullptr);  // no room before the first growth
  buffer.reserve(16);
  const char* block = buffer.data();
  char* room = buffer.room(16);
  ASSERT_EQ(room, block);
  EXPECT_EQ(buffer.room(17), nullptr);
  memcpy(room, "dropped", 7);
  buffer.seal();  // written, not kept: the text is still empty
  EXPECT_STREQ(buffer.data(), "");
  memcpy(room, "first", 5);
  buffer.append(room, 5);
  EXPECT_EQ(buffer.view(), "first");

  room = buffer.room(8);
  ASSERT_EQ(room, block + 5);
  memcpy(room, "4\r\nnext", 7);  // a chunk's size line, then its bytes
  buffer.append(room + 3, 4);
  EXPECT_EQ(buffer.view(), "firstnext");
  EXPECT_EQ(buffer.data(), block);
  EXPECT_EQ(buffer.data()[buffer.size()], '\0');
  EXPECT_EQ(buffer.room(8), nullptr);  // 7 bytes left, and the NUL's place
  EXPECT_NE(buffer.room(7), nullptr);
}

TEST(Exchange, WithoutConnectionSendsNothing) {
  Outcome o = exchange(nullptr, "GET / HTTP/1.1\r\n\r\n");
  EXPECT_EQ(o.stage, Outcome::kNotConnected);
}

}  // namespace
}  // namespace tandrel
