// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: The libTandrel authors
// Reports, measured against references taken in the same run so that a slow
// or busy machine shifts both sides alike:
//
//  1. Base64Decode against OpenSSL's EVP_DecodeBlock on 50 MB of Base64 text
//     (goal: faster than OpenSSL): once with each side making a new byte
//     string per text, as a caller of either must, and once with both
//     writing into a buffer kept across texts, which leaves the decoding
//     alone (a fresh 37.5 MB buffer costs more in page faults than the
//     decoding itself on some machines).
//  2. GetPrintResultAll on a 50,000,000-byte answer holding 10 reports,
//     against the floor of the same job: the floor client receiving the
//     same answer, OpenSSL decoding each report and each file written and
//     synced as the library does (goal: at most 1.2x); receiving the answer
//     as a plain body is shown for information. And its peak memory (goal:
//     within 3x the answer).
//
// The peer is a TestPeer in this process; it holds copies of the answer of
// its own, so memory is measured in a child process forked before the peer
// exists: it logs in, downloads once and reports how far its peak resident
// size rose above where it stood just before the call.
//
// Report files go to a temporary directory under $TMPDIR (default /tmp), and
// each is flushed to disk before it is renamed into place, as in real use.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "../bench_table.h"
#include "../floor_client.h"
#include "net/connection.h"
#include "net/exchange.h"
#include "net/service_host.h"
#include "reports/base64.h"
#include "sandbox.h"
#include "session/private_vexal.h"
#include "session_fixture.h"
#include "test_peer.h"

namespace {

namespace t = tandrel::test;

constexpr size_t kDecodeTextBytes = 50 * 1024 * 1024;
constexpr size_t kAnswerBytes = 50'000'000;  // the whole response stays under the reader's limit
constexpr int kReports = 10;
const char kReportId[] = "2612160001";
const std::string kPlainTarget = "/plugins/index.php?act=pending";

std::string randomBytes(size_t n, unsigned seed) {
  std::mt19937_64 random(seed);
  std::string bytes(n, '\0');
  for (size_t i = 0; i + 8 <= n; i += 8) {
    uint64_t v = random();
    memcpy(&bytes[i], &v, 8);
  }
  return bytes;
}

std::string encode(const std::string& bytes) {
  return tandrel::Base64Encode(reinterpret_cast<const unsigned char*>(bytes.data()),
                               static_cast<unsigned>(bytes.size()));
}

// {"status":"ok","data":[{"id":1,"pdf":"<Base64>"},...]} of exactly kAnswerBytes.
std::string makeAnswer() {
  const std::string head = "{\"status\":\"ok\",\"data\":[";
  const std::string tail = "]}";
  auto item = [](int i, const std::string& pdf) {
    return "{\"id\":" + std::to_string(i) + ",\"pdf\":\"" + pdf + "\"}";
  };
  size_t framing = head.size() + tail.size() + (kReports - 1);
  for (int i = 1; i <= kReports; ++i) framing += item(i, "").size();
  size_t perReport = (kAnswerBytes - framing) / kReports / 4 * 3;
  std::string answer = head;
  for (int i = 1; i <= kReports; ++i) {
    if (i > 1) answer += ",";
    answer += item(i, encode(randomBytes(perReport, i)));
  }
  answer += tail;
  // Pad with blanks after the document to the exact size.
  answer.append(kAnswerBytes - answer.size(), ' ');
  return answer;
}

const std::string& answer() {
  static const std::string a = makeAnswer();
  return a;
}

t::Reply reply(const t::Received& r) {
  if (r.bytes.rfind("POST /login.php", 0) == 0) return t::loginOk();
  if (r.bytes.rfind("GET /logout.php", 0) == 0) return t::logoutOk();
  return t::http(200, answer(), {{"Content-Type", "application/json"}});
}

class TempDir {
 public:
  TempDir() {
    const char* base = getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/reports-bench-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) abort();
    path_ = pattern + "/";
  }
  ~TempDir() { std::filesystem::remove_all(path_); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Sends the library's progress lines to /dev/null while alive.
class Silence {
 public:
  Silence() : saved_(dup(1)) {
    fflush(stdout);
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    close(null);
  }
  ~Silence() {
    fflush(stdout);
    dup2(saved_, 1);
    close(saved_);
  }

 private:
  int saved_;
};

const std::string& decodeText() {
  static const std::string text = encode(randomBytes(kDecodeTextBytes / 4 * 3, 7));
  return text;
}

// Each side makes a new byte string per text, as a caller of either needs.
void BM_Base64Decode(benchmark::State& state) {
  const std::string& text = decodeText();
  for (auto _ : state) {
    std::string bytes = tandrel::Base64Decode(text);
    benchmark::DoNotOptimize(bytes.data());
    if (bytes.size() != text.size() / 4 * 3) state.SkipWithError("short decode");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_EVP_DecodeBlock(benchmark::State& state) {
  const std::string& text = decodeText();
  for (auto _ : state) {
    std::string bytes(text.size() / 4 * 3, '\0');
    int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(bytes.data()),
                            reinterpret_cast<const unsigned char*>(text.data()),
                            static_cast<int>(text.size()));
    benchmark::DoNotOptimize(bytes.data());
    if (n != static_cast<int>(bytes.size())) state.SkipWithError("short decode");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

// The decoding alone: both write into a buffer kept across texts.
void BM_Base64DecodeTo_KeptBuffer(benchmark::State& state) {
  const std::string& text = decodeText();
  std::vector<char> bytes(tandrel::Base64DecodedCapacity(text.size()));
  for (auto _ : state) {
    size_t n = tandrel::Base64DecodeTo(text, bytes.data());
    benchmark::DoNotOptimize(bytes.data());
    if (n != text.size() / 4 * 3) state.SkipWithError("short decode");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_EVP_DecodeBlock_KeptBuffer(benchmark::State& state) {
  const std::string& text = decodeText();
  std::vector<unsigned char> bytes(text.size() / 4 * 3);
  for (auto _ : state) {
    int n = EVP_DecodeBlock(bytes.data(), reinterpret_cast<const unsigned char*>(text.data()),
                            static_cast<int>(text.size()));
    benchmark::DoNotOptimize(bytes.data());
    if (n != static_cast<int>(bytes.size())) state.SkipWithError("short decode");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_ReceivePlainBody(benchmark::State& state) {
  tandrel::Connection* connection = nullptr;
  std::string failure;
  if (tandrel::openConnection(tandrel::currentEndpoint(), &connection, &failure) != 0) {
    state.SkipWithError("no connection");
    return;
  }
  const std::string request = tandrel::requestText(
      tandrel::Request{"GET", kPlainTarget, std::nullopt}, tandrel::serviceAddress().authority(),
      t::kCookie);
  for (auto _ : state) {
    tandrel::Outcome outcome = tandrel::exchange(connection, request);
    if (!outcome.ok() || outcome.body.size() != kAnswerBytes) state.SkipWithError("bad answer");
  }
  tandrel::closeConnection(connection);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kAnswerBytes));
}

// The floor of the whole job: the least work that receives the same answer
// and writes the same decoded bytes into the same files with the same
// syncs. The floor client reads the answer into a buffer it keeps; each
// Base64 text is found by its "pdf" key alone, decoded by OpenSSL into one
// kept buffer and written into a new temporary file that is synced, closed,
// renamed into place and its directory synced, as every report file is.
bool writeSynced(const std::string& dir, const std::string& name, const unsigned char* bytes,
                 size_t size) {
  const std::string temporary = dir + "." + name + ".tmp";
  int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  bool ok = write(fd, bytes, size) == static_cast<ssize_t>(size) && fsync(fd) == 0;
  ok = close(fd) == 0 && ok;
  ok = ok && rename(temporary.c_str(), (dir + name).c_str()) == 0;
  int directory = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ok = ok && directory >= 0 && fsync(directory) == 0;
  if (directory >= 0) close(directory);
  return ok;
}

// Decodes and writes every report of `body`; the number of files written,
// or -1 when one could not be.
int writeReports(std::string_view body, const std::string& dir,
                 std::vector<unsigned char>* decoded) {
  static constexpr std::string_view kKey = "\"pdf\":\"";
  int files = 0;
  for (size_t at = body.find(kKey); at != std::string_view::npos; at = body.find(kKey, at)) {
    at += kKey.size();
    const size_t end = body.find('"', at);
    if (end == std::string_view::npos) return -1;
    const size_t length = end - at;
    decoded->resize(length / 4 * 3);
    int n = EVP_DecodeBlock(decoded->data(), reinterpret_cast<const unsigned char*>(&body[at]),
                            static_cast<int>(length));
    // EVP_DecodeBlock counts the bytes that padding stands for.
    const size_t padding =
        (length > 0 && body[end - 1] == '=') + (length > 1 && body[end - 2] == '=');
    const std::string name = std::string(kReportId) + std::to_string(++files) + ".pdf";
    if (n < 0 || !writeSynced(dir, name, decoded->data(), static_cast<size_t>(n) - padding)) {
      return -1;
    }
    at = end;
  }
  return files;
}

void BM_FloorPrintAll(benchmark::State& state) {
  tandrel::bench::FloorClient client(tandrel::bench::FloorClient::Buffer::kKept);
  if (!client.open("127.0.0.1", 443, t::kHost)) {
    state.SkipWithError("no connection");
    return;
  }
  const std::string request =
      t::getRequest(std::string("/print.php?action=saveallreports&id=") + kReportId + "&logo&seal");
  std::vector<unsigned char> decoded;
  TempDir dir;
  for (auto _ : state) {
    if (client.exchange(request) != static_cast<long long>(kAnswerBytes) ||
        writeReports(client.body(), dir.path(), &decoded) != kReports) {
      state.SkipWithError("the answer or its files went wrong");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kAnswerBytes));
}

void BM_GetPrintResultAll(benchmark::State& state) {
  int code = -1;
  tandrel::PrivateVexal session(t::kLogin, t::kPassword, &code, false);
  if (code != 0) {
    state.SkipWithError("no session");
    return;
  }
  TempDir dir;
  Silence quiet;
  for (auto _ : state) {
    std::vector<std::string> names =
        session.GetPrintResultAll(kReportId, dir.path().c_str(), &code);
    if (code != 0 || names.size() != kReports) state.SkipWithError("download failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kAnswerBytes));
}

BENCHMARK(BM_Base64Decode)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_EVP_DecodeBlock)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_Base64DecodeTo_KeptBuffer)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_EVP_DecodeBlock_KeptBuffer)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_ReceivePlainBody)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(8);
BENCHMARK(BM_FloorPrintAll)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(8);
BENCHMARK(BM_GetPrintResultAll)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(8);

// Keeps the mean real time of every benchmark for the ratios printed at the end.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  RatioReporter() : ConsoleReporter(isatty(1) ? OO_ColorTabular : OO_Tabular) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type == Run::RT_Iteration && !run.error_occurred) {
        seconds_[run.run_name.function_name] = run.real_accumulated_time / run.iterations;
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  double seconds(const std::string& name) const {
    auto it = seconds_.find(name);
    return it == seconds_.end() ? 0 : it->second;
  }

 private:
  std::map<std::string, double> seconds_;
};

long maxResidentKb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// A child process, forked while this process is still small and has no
// threads, that downloads the answer once when told to and reports its
// peak memory above its baseline.
class MemoryProbe {
 public:
  MemoryProbe() {
    if (pipe(go_) != 0 || pipe(result_) != 0) abort();
    pid_ = fork();
    if (pid_ == 0) runChild();
    close(go_[0]);
    close(result_[1]);
  }

  // Lets the child download; returns {baseline kB, peak kB, result code, files}.
  std::vector<long> measure() {
    char go = 1;
    if (write(go_[1], &go, 1) != 1) abort();
    long values[4] = {0, 0, -1, 0};
    if (read(result_[0], values, sizeof values) != static_cast<ssize_t>(sizeof values)) {
      values[2] = -2;
    }
    waitpid(pid_, nullptr, 0);
    return {values[0], values[1], values[2], values[3]};
  }

 private:
  [[noreturn]] void runChild() {
    close(go_[1]);
    close(result_[0]);
    char go;
    if (read(go_[0], &go, 1) != 1) _exit(1);
    long values[4] = {0, 0, -1, 0};
    {
      TempDir dir;
      int code = -1;
      tandrel::PrivateVexal session(t::kLogin, t::kPassword, &code, false);
      Silence quiet;
      values[0] = maxResidentKb();
      std::vector<std::string> names =
          session.GetPrintResultAll(kReportId, dir.path().c_str(), &code);
      values[1] = maxResidentKb();
      values[2] = code;
      values[3] = static_cast<long>(names.size());
    }
    if (write(result_[1], values, sizeof values) != static_cast<ssize_t>(sizeof values)) {
      _exit(1);
    }
    _exit(0);
  }

  int go_[2];
  int result_[2];
  pid_t pid_;
};

}  // namespace

int main(int argc, char** argv) {
  t::Sandbox sandbox;
  if (!sandbox.enter()) return 1;
  MemoryProbe probe;

  benchmark::Initialize(&argc, argv);
  answer();
  t::TestPeer peer;
  peer.handle(reply);

  std::vector<long> memory = probe.measure();
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);

  auto ratio = [&](const char* ours, const char* reference) {
    double base = reporter.seconds(reference);
    return base > 0 ? reporter.seconds(ours) / base : 0.0;
  };
  printf("\nBase64Decode time / EVP_DecodeBlock time on 50 MB, each making a new byte string: "
         "%.2f (goal: below 1.00)\n",
         ratio("BM_Base64Decode", "BM_EVP_DecodeBlock"));
  printf("The same into a kept buffer, decoding alone: %.2f (goal: below 1.00)\n",
         ratio("BM_Base64DecodeTo_KeptBuffer", "BM_EVP_DecodeBlock_KeptBuffer"));
  printf(
      "GetPrintResultAll time / the floor of the same job, 50 MB answer with %d reports: "
      "%.2f (goal: at most 1.20)\n",
      kReports, ratio("BM_GetPrintResultAll", "BM_FloorPrintAll"));
  printf("GetPrintResultAll time / plain receive time (for information): %.2f\n",
         ratio("BM_GetPrintResultAll", "BM_ReceivePlainBody"));
  if (memory[2] != 0 || memory[3] != kReports) {
    printf("GetPrintResultAll peak memory: not measured (code %ld, %ld files)\n", memory[2],
           memory[3]);
    return 1;
  }
  double risenMb = static_cast<double>(memory[1] - memory[0]) * 1024 / 1e6;
  printf("GetPrintResultAll peak memory: %.1f MB above its baseline = %.2fx the %.0f MB answer "
         "(goal: within 3x)\n",
         risenMb, risenMb * 1e6 / kAnswerBytes, kAnswerBytes / 1e6);
  namespace b = tandrel::bench;
  b::tableRow("Base64Decode, 50 MB", reporter.seconds("BM_Base64Decode") * 1e3, "ms",
              "EVP_DecodeBlock", reporter.seconds("BM_EVP_DecodeBlock") * 1e3, 1.0);
  b::tableRow("Base64Decode into a kept buffer", reporter.seconds("BM_Base64DecodeTo_KeptBuffer") * 1e3,
              "ms", "EVP_DecodeBlock, kept buffer",
              reporter.seconds("BM_EVP_DecodeBlock_KeptBuffer") * 1e3, 1.0);
  b::tableRow("GetPrintResultAll, 50 MB, 10 reports",
              reporter.seconds("BM_GetPrintResultAll") * 1e3, "ms", "floor of the same job",
              reporter.seconds("BM_FloorPrintAll") * 1e3, 1.2);
  b::tableRowInfo("GetPrintResultAll, 50 MB, 10 reports",
                  reporter.seconds("BM_GetPrintResultAll") * 1e3, "ms", "plain receive",
                  reporter.seconds("BM_ReceivePlainBody") * 1e3);
  b::tableRow("GetPrintResultAll peak memory", risenMb, "MB", "answer size", kAnswerBytes / 1e6,
              3.0);
  return 0;
}
