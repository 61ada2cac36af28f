// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: The libTandrel authors
// Whose numbers are whose: each number in orders.db belongs to the account
// and service host that issued it, sessions of other accounts and hosts
// never get it, and a file of the older layout keeps its numbers aside.
#include "pool/order_pool.h"
#include "pool_fixture.h"

namespace tandrel::test {
namespace {

const std::string kOtherLogin = "lab02";
const std::string kOtherHost = "localhost:8443";

class PoolOwnerTest : public PoolTest {
 protected:
  void TearDown() override {
    ::setServiceHost(kHost.c_str());
    PoolTest::TearDown();
  }
};

TEST(PoolOwner, AccountAsGivenHostWithoutCaseAndPortOnlyOffItsDefault) {
  struct Case {
    const char* account;
    const char* host;
    uint16_t port;
    const char* ownerHost;
  } cases[] = {
      {"lab01", "lab.example.org", 443, "lab.example.org"},
      {"Lab01", "Lab.Example.ORG", 443, "lab.example.org"},
      {"lab01", "lab.example.org", 8443, "lab.example.org:8443"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    PoolOwner owner = poolOwner(c.account, ServiceAddress{c.host, c.port});
    EXPECT_EQ(owner.account, c.account);
    EXPECT_EQ(owner.host, c.ownerHost);
  }
}

// Three pool sessions at once on one folder: two accounts on one service,
// and the first account on a second service. Each service issues every
// account its own numbers, and the same numbers to the same account on
// both, as two services counting alike would.
TEST_F(PoolOwnerTest, AccountsAndHostsSharingAFolderKeepTheirOwnNumbers) {
  TestPeer first;
  TestPeer second(Identity::Localhost, 8443);
  IssuingService firstService({{kLogin, 6000000000}, {kOtherLogin, 7000000000}});
  IssuingService secondService({{kLogin, 6000000000}});
  first.handle(firstService.handler());
  second.handle(secondService.handler());
  struct Session {
    std::string login;
    std::string host;
    long long first;
  } sessions[] = {
      {kLogin, kHost, 6000000000}, {kOtherLogin, kHost, 7000000000},
      {kLogin, kOtherHost, 6000000000}};
  std::map<std::string, std::vector<std::string>> handedOut;
  Output output = captureOutput([&] {
    std::vector<std::unique_ptr<PrivateVexal>> open;
    for (const Session& s : sessions) {
      ASSERT_EQ(::setServiceHost(s.host.c_str()), 0);
      int code = -1;
      open.push_back(std::make_unique<PrivateVexal>(s.login, kPassword, &code, true));
      ASSERT_EQ(code, 0);
    }
    for (auto& session : open) ASSERT_TRUE(waitForCycles(*session, 1));
    for (size_t i = 0; i < open.size(); ++i) {
      for (int take = 0; take < 2; ++take) {
        int code = -1;
        Text number(open[i]->GetNextOrder(&code));
        EXPECT_EQ(code, 0);
        handedOut[sessions[i].login + "@" + sessions[i].host].push_back(number.str());
      }
    }
  });
  for (const Session& s : sessions) {
    SCOPED_TRACE(s.login + "@" + s.host);
    EXPECT_EQ(handedOut[s.login + "@" + s.host], numbersFrom(s.first, 2));
    EXPECT_EQ(stored(s.login, s.host), numbersFrom(s.first + 2, 498));
  }
  EXPECT_EQ(rows().size(), 3u * 498);
  EXPECT_EQ(firstService.asked(500), 2);
  EXPECT_EQ(secondService.asked(500), 1);
  EXPECT_EQ(firstService.asked(1) + secondService.asked(1), 0);
  EXPECT_EQ(output.out, "Try to get 500 foldernos\nTry to get 500 foldernos\n"
                        "Try to get 500 foldernos\n");
}

// Numbers another account or service left in the folder are not this
// session's: it counts none, asks for its own and hands out only those.
TEST_F(PoolOwnerTest, NumbersOfOthersAreNeitherCountedNorHandedOut) {
  stock(numbersFrom(1000000000, 150), kOtherLogin, kHost);
  stock(numbersFrom(1100000000, 150), kLogin, kOtherHost);
  TestPeer peer;
  IssuingService service({{kLogin, 8000000000}});
  peer.handle(service.handler());
  std::string number;
  Output output = captureOutput([&] {
    int code = -1;
    PrivateVexal session(kLogin, kPassword, &code, true);
    ASSERT_TRUE(waitForCycles(session, 1));
    number = Text(session.GetNextOrder(&code)).str();
    EXPECT_EQ(code, 0);
  });
  EXPECT_EQ(output.err, "Create thread!\nNumber of folders 0\nStart waiting...\nEnd waiting...\n"
                        "Thread terminated!\n");
  EXPECT_EQ(number, "8000000000");
  EXPECT_EQ(stored(), numbersFrom(8000000001, 499));
  EXPECT_EQ(stored(kOtherLogin, kHost), numbersFrom(1000000000, 150));
  EXPECT_EQ(stored(kLogin, kOtherHost), numbersFrom(1100000000, 150));
}

// A file of the older layout: its table is rebuilt with owners, its numbers
// kept with none (empty account and host) and never handed out, even when
// they are lower than the session's own.
TEST_F(PoolOwnerTest, FileOfTheOlderLayoutKeepsItsNumbersAside) {
  stockOldLayout(numbersFrom(1000000000, 120));
  TestPeer peer;
  IssuingService service({{kLogin, 8000000000}});
  peer.handle(service.handler());
  std::vector<std::string> handedOut;
  Output output = captureOutput([&] {
    int code = -1;
    PrivateVexal session(kLogin, kPassword, &code, true);
    ASSERT_TRUE(waitForCycles(session, 1));
    for (int i = 0; i < 2; ++i) {
      handedOut.push_back(Text(session.GetNextOrder(&code)).str());
      EXPECT_EQ(code, 0);
    }
  });
  EXPECT_EQ(output.err, "Create thread!\nNumber of folders 0\nStart waiting...\nEnd waiting...\n"
                        "Thread terminated!\n");
  EXPECT_EQ(handedOut, numbersFrom(8000000000, 2));
  EXPECT_EQ(stored("", ""), numbersFrom(1000000000, 120));
  EXPECT_EQ(stored(), numbersFrom(8000000002, 498));
  EXPECT_EQ(query("select count(*) from pragma_table_info('orders')"), std::vector<std::string>{"3"});
}

}  // namespace
}  // namespace tandrel::test
