// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: The libTandrel authors
// The pool when orders.db will not take numbers: read-only, in a read-only
// folder, or locked by another process. No batch is asked for that cannot
// be stored, a batch the file refuses after all is handed out and stored
// later, and every number the service issued is handed out or stored, or
// (only when the session ends with the file still locked) accounted for.
#include <fcntl.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <set>

#include "pool/refill.h"
#include "pool_fixture.h"

extern char** environ;

namespace tandrel::test {
namespace {

using std::chrono::milliseconds;

const std::string kStopLines = "Start waiting...\nEnd waiting...\nThread terminated!\n";
constexpr char kLockFileVariable[] = "TANDREL_POOL_LOCK_FILE";

// Another process that holds the write lock of a pool file from its
// construction until release(): for as long as a test needs, where a
// laboratory would meet a minute.
class LockHolder {
 public:
  explicit LockHolder(const std::filesystem::path& file) {
    int release[2];
    int locked[2];
    if (pipe2(release, O_CLOEXEC) != 0 || pipe2(locked, O_CLOEXEC) != 0) return;
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
    env.push_back(std::string(kLockFileVariable) + "=" + file.string());
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string self = "/proc/self/exe";
    std::string filter = "--gtest_filter=PoolLockHolder.Child";
    char* argv[] = {self.data(), filter.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, release[0], 0);
    posix_spawn_file_actions_adddup2(&actions, locked[1], 3);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    if (posix_spawn(&pid_, self.c_str(), &actions, nullptr, argv, envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(release[0]);
    close(locked[1]);
    release_ = release[1];
    char byte = 0;
    held_ = pid_ > 0 && read(locked[0], &byte, 1) == 1;
    close(locked[0]);
  }
  ~LockHolder() { release(); }

  bool held() const { return held_; }
  // Ends the child's transaction and waits for it to exit.
  void release() {
    if (release_ < 0) return;
    close(release_);
    release_ = -1;
    int status = 0;
    if (pid_ > 0) waitpid(pid_, &status, 0);
  }

 private:
  pid_t pid_ = -1;
  int release_ = -1;
  bool held_ = false;
};

// The child: takes the write lock, says so on descriptor 3, and keeps it
// until its standard input ends.
TEST(PoolLockHolder, Child) {
  const char* file = std::getenv(kLockFileVariable);
  if (file == nullptr) GTEST_SKIP() << "runs only as a child of the pool lock tests";
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(file, &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, "begin immediate;", nullptr, nullptr, nullptr), SQLITE_OK);
  ASSERT_EQ(write(3, "L", 1), 1);
  char byte;
  while (read(0, &byte, 1) > 0) {
  }
  sqlite3_exec(db, "rollback;", nullptr, nullptr, nullptr);
  sqlite3_close(db);
}

// Short cycles, so that several fit in a second; the final store keeps its
// real wait, as the bound on logout is what the tests are about.
class PoolTroubleTest : public PoolTest {
 protected:
  void SetUp() override {
    PoolTest::SetUp();
    RefillPacing fast;
    fast.cycle = milliseconds(200);
    fast.probeWait = milliseconds(100);
    fast.storeWait = milliseconds(300);
    setRefillPacing(fast);
  }
  void TearDown() override {
    setRefillPacing(RefillPacing{});
    for (auto it = mounts_.rbegin(); it != mounts_.rend(); ++it) umount2(it->c_str(), MNT_DETACH);
    PoolTest::TearDown();
  }

  // Makes `path` read-only for everyone, root of this namespace included:
  // a read-only bind mount of it over itself.
  void makeReadOnly(const std::filesystem::path& path) {
    ASSERT_EQ(mount(path.c_str(), path.c_str(), nullptr, MS_BIND, nullptr), 0) << strerror(errno);
    mounts_.push_back(path);
    ASSERT_EQ(mount(nullptr, path.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr), 0)
        << strerror(errno);
  }
  void undoReadOnly() {
    for (auto it = mounts_.rbegin(); it != mounts_.rend(); ++it) umount2(it->c_str(), MNT_DETACH);
    mounts_.clear();
  }

  std::string poolPath() const { return (dir_ / "orders.db").string(); }

 private:
  std::vector<std::filesystem::path> mounts_;
};

// Every line between "Create thread!" and the stop lines is `line`, and
// there are at least `cycles` of them.
void expectOnlyCountLines(const std::string& err, const std::string& line, int cycles) {
  const std::string start = "Create thread!\n";
  ASSERT_EQ(err.rfind(start, 0), 0u) << err;
  ASSERT_GE(err.size(), start.size() + kStopLines.size()) << err;
  ASSERT_EQ(err.substr(err.size() - kStopLines.size()), kStopLines) << err;
  std::string middle = err.substr(start.size(), err.size() - start.size() - kStopLines.size());
  int lines = 0;
  for (size_t at = 0; at < middle.size(); at += line.size(), ++lines) {
    ASSERT_EQ(middle.compare(at, line.size(), line), 0) << err;
  }
  EXPECT_GE(lines, cycles) << err;
}

TEST_F(PoolTroubleTest, UnwritablePoolAsksForNoBatchAndSaysWhyWhenTheServiceFailsToo) {
  const std::string readOnly =
      " cannot be written: the file or its folder is read-only to this program";
  enum File { kNone, kOwnNumbers, kOldLayout, kOwnNumbersWithoutLog, kEmptyWithoutLog };
  struct Case {
    const char* name;
    File file;
    bool folderReadOnly;  // else the file itself
    std::string trouble;  // after "; " in the failure text, '%' for the file
    bool refills;         // a refill thread runs
    std::string countLine;
  } cases[] = {
      {"read-only file", kOwnNumbers, false,
       "no number could be taken from the local order pool: %" + readOnly, true,
       "Number of folders 3\n"},
      // Not even brought to the current layout: no count can run.
      {"read-only file of the older layout", kOldLayout, false,
       "the local order pool is not refilled: %" + readOnly, true, ""},
      {"read-only folder", kOwnNumbers, true,
       "no number could be taken from the local order pool: %" + readOnly, true,
       "Number of folders 3\n"},
      {"read-only folder, a file without write-ahead log", kOwnNumbersWithoutLog, true,
       "no number could be taken from the local order pool: %" + readOnly, true,
       "Number of folders 3\n"},
      // Nothing to take, so the refill says why there is nothing.
      {"read-only folder, an empty file without write-ahead log", kEmptyWithoutLog, true,
       "the local order pool is not refilled: %" + readOnly, true, "Number of folders 0\n"},
      {"read-only folder without a file", kNone, true,
       "the local order pool cannot be used: % cannot be opened: unable to open database file",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    if (c.file == kOwnNumbers || c.file == kOwnNumbersWithoutLog) stock(numbersFrom(1000000000, 3));
    if (c.file == kEmptyWithoutLog) stock({});
    if (c.file == kOldLayout) stockOldLayout(numbersFrom(1500000000, 2));
    if (c.file == kOwnNumbersWithoutLog || c.file == kEmptyWithoutLog) {
      query("pragma journal_mode=delete");
    }
    const std::string everyNumber = "select orderno from orders order by orderno";
    std::vector<std::string> before;
    if (c.file != kNone) before = query(everyNumber);
    makeReadOnly(c.folderReadOnly ? dir_ : dir_ / "orders.db");
    TestPeer peer;
    IssuingService service({{kLogin, 2000000000}});
    peer.handle(service.handler());
    std::vector<std::string> handedOut;
    std::string failure;
    Output output = captureOutput([&] {
      int code = -1;
      PrivateVexal session(kLogin, kPassword, &code, true);
      ASSERT_EQ(code, 0);
      if (c.refills) {
        ASSERT_TRUE(waitForCycles(session, 4)) << "the refill thread stopped";
      }
      // Each number comes from the service instead, and none is lost.
      for (int i = 0; i < 2; ++i) {
        Text number(session.GetNextOrder(&code));
        EXPECT_EQ(code, 0);
        handedOut.push_back(number.str());
      }
      service.failSingles(true);
      Text none(session.GetNextOrder(&code));
      EXPECT_EQ(code, ERROR_COMMUNICATION);
      EXPECT_TRUE(none.null());
      failure = session.lastFailure();
    });
    std::string trouble = c.trouble;
    trouble.replace(trouble.find('%'), 1, poolPath());
    EXPECT_EQ(failure, "localhost:443 answered 503 Status: down for maintenance; " + trouble);
    EXPECT_EQ(service.asked(500), 0) << "a batch was asked for that could not be stored";
    EXPECT_EQ(service.asked(1), 3);
    EXPECT_EQ(handedOut, service.issued());
    EXPECT_EQ(output.out,
              "Try to get 1 foldernos\nTry to get 1 foldernos\nTry to get 1 foldernos\n");
    if (c.refills) {
      expectOnlyCountLines(output.err, c.countLine, c.countLine.empty() ? 0 : 4);
    } else {
      EXPECT_EQ(output.err, "Create thread!\n");  // no refill thread to stop
    }
    undoReadOnly();
    if (c.file != kNone) {
      EXPECT_EQ(query(everyNumber), before);
    }
  }
}

TEST_F(PoolTroubleTest, LockedFileAsksForNoBatchUntilReleased) {
  stock({});
  LockHolder lock(dir_ / "orders.db");
  ASSERT_TRUE(lock.held());
  TestPeer peer;
  IssuingService service({{kLogin, 3000000000}});
  peer.handle(service.handler());
  std::string failure;
  Output output = captureOutput([&] {
    int code = -1;
    PrivateVexal session(kLogin, kPassword, &code, true);
    ASSERT_EQ(code, 0);
    ASSERT_TRUE(waitForCycles(session, 5));
    EXPECT_EQ(service.asked(500), 0);
    service.failSingles(true);
    Text none(session.GetNextOrder(&code));
    EXPECT_EQ(code, ERROR_COMMUNICATION);
    failure = session.lastFailure();
    // Once the other process lets go, one batch, stored whole.
    lock.release();
    unsigned now = session.sessionData().refillCycles;
    ASSERT_TRUE(waitForCycles(session, now + 2));
  });
  EXPECT_EQ(failure, "localhost:443 answered 503 Status: down for maintenance; "
                     "the local order pool is not refilled: " +
                         poolPath() + " is kept locked by another connection to it");
  EXPECT_EQ(service.asked(500), 1);
  EXPECT_EQ(stored(), numbersFrom(3000000000, 500));
  EXPECT_EQ(output.out, "Try to get 1 foldernos\nTry to get 500 foldernos\n");
  peer.waitForQuiet();
  std::vector<Received> got = peer.received();
  auto batch = std::find_if(got.begin(), got.end(), [](const Received& r) { return asksFor(r, 500); });
  ASSERT_NE(batch, got.end());
  EXPECT_EQ(batch->bytes, getRequest("/plugins/index.php?act=free-orders&n=500", IssuingService::cookieOf(kLogin)));
}

// The lock is taken by another process between the trial write and the
// store: the batch is kept, handed out first, and no other batch is asked
// for until it is stored.
TEST_F(PoolTroubleTest, BatchTheFileRefusesIsHandedOutThenStored) {
  stock({});
  TestPeer peer;
  IssuingService service({{kLogin, 4000000000}});
  std::unique_ptr<LockHolder> lock;
  service.beforeBatch([&] {
    if (!lock) lock = std::make_unique<LockHolder>(dir_ / "orders.db");
  });
  peer.handle(service.handler());
  std::vector<std::string> handedOut;
  Output output = captureOutput([&] {
    int code = -1;
    PrivateVexal session(kLogin, kPassword, &code, true);
    ASSERT_EQ(code, 0);
    ASSERT_TRUE(waitForCycles(session, 4));
    ASSERT_TRUE(lock && lock->held());
    EXPECT_EQ(stored(), std::vector<std::string>{});
    for (int i = 0; i < 3; ++i) {
      Text number(session.GetNextOrder(&code));
      EXPECT_EQ(code, 0);
      handedOut.push_back(number.str());
    }
    lock->release();
    unsigned now = session.sessionData().refillCycles;
    ASSERT_TRUE(waitForCycles(session, now + 2));
  });
  // From the kept batch, lowest first, without asking the service.
  EXPECT_EQ(handedOut, numbersFrom(4000000000, 3));
  EXPECT_EQ(service.asked(1), 0);
  EXPECT_EQ(service.asked(500), 1);
  EXPECT_EQ(stored(), numbersFrom(4000000003, 497));
  EXPECT_EQ(output.out, "Try to get 500 foldernos\n");
}

// The session ends while its batch is still kept: logout waits a little
// for the file, not for the other process, and stores what it can.
TEST_F(PoolTroubleTest, LogoutWithABatchKeptIsBoundedAndStoresWhatItCan) {
  struct Case {
    const char* name;
    milliseconds releaseAfter;  // after logout began; kForever: only after it
    size_t stored;
  } cases[] = {
      {"the lock ends during logout", milliseconds(500), 499},
      {"the lock outlasts logout", kForever, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    stock({});
    TestPeer peer;
    IssuingService service({{kLogin, 5000000000}});
    std::unique_ptr<LockHolder> lock;
    service.beforeBatch([&] {
      if (!lock) lock = std::make_unique<LockHolder>(dir_ / "orders.db");
    });
    peer.handle(service.handler());
    std::string handedOut;
    std::chrono::steady_clock::duration logoutTook{};
    captureOutput([&] {
      int code = -1;
      auto session = std::make_unique<PrivateVexal>(kLogin, kPassword, &code, true);
      ASSERT_TRUE(waitForCycles(*session, 2));
      ASSERT_TRUE(lock && lock->held());
      handedOut = Text(session->GetNextOrder(&code)).str();
      std::thread releaser;
      if (c.releaseAfter != kForever) {
        releaser = std::thread([&] {
          std::this_thread::sleep_for(c.releaseAfter);
          lock->release();
        });
      }
      auto start = std::chrono::steady_clock::now();
      session.reset();
      logoutTook = std::chrono::steady_clock::now() - start;
      if (releaser.joinable()) releaser.join();
    });
    lock->release();
    EXPECT_EQ(handedOut, "5000000000");
    EXPECT_LT(logoutTook, std::chrono::seconds(8)) << "logout waited for the other process";
    EXPECT_EQ(service.asked(500), 1);
    std::vector<std::string> expected;
    if (c.stored > 0) expected = numbersFrom(5000000001, c.stored);
    EXPECT_EQ(stored(), expected);
  }
}

}  // namespace
}  // namespace tandrel::test
