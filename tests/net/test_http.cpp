#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>

#include "fakes/fake_server.hpp"
#include "net/http.hpp"
#include "support/test_support.hpp"

using namespace vantrel;
using namespace vantrel::net;
using fakes::FakeServer;
using fakes::Reply;

namespace {

HttpRequest local(const FakeServer& s, const std::string& path) {
  HttpRequest r;
  r.url = s.base_url() + path;
  r.verify_tls = false;
  r.connect_timeout_ms = 2000;
  r.timeout_ms = 2000;
  return r;
}

TEST(Http, MethodsBodiesAndAuth) {
  FakeServer server("pw:with=odd chars");
  server.set("PUT", "/x", Reply::json({{"ok", true}}, 201));
  HttpRequest r = local(server, "/x");
  r.method = Method::Put;
  r.json_body = true;  // the bare literal
  r.basic_auth = std::make_pair(std::string("riot"), std::string("pw:with=odd chars"));
  const auto res = perform(r);
  ASSERT_TRUE(res.ok()) << res.error_text;
  EXPECT_EQ(res.response->status, 201);
  EXPECT_EQ(res.response->json().value()["ok"], true);
  const auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].body, "true");
  EXPECT_TRUE(reqs[0].authorized);

  // Wrong password: the server's 401 comes back as a response, not an error.
  r.basic_auth->second = "nope";
  EXPECT_EQ(perform(r).response->status, 401);

  HttpRequest del = local(server, "/gone");
  del.method = Method::Delete;
  del.basic_auth = std::make_pair(std::string("riot"), std::string("pw:with=odd chars"));
  EXPECT_EQ(perform(del).response->status, 404);
  EXPECT_EQ(server.count("DELETE", "/gone"), 1u);
}

TEST(Http, TellsConnectFailuresFromOthers) {
  {
    FakeServer server;
    const int port = server.port();
    server.stop();
    HttpRequest r;
    r.url = "https://127.0.0.1:" + std::to_string(port) + "/";
    r.verify_tls = false;
    const auto res = perform(r);
    EXPECT_FALSE(res.ok());
    EXPECT_EQ(res.error, HttpError::Connect);
  }
  {
    FakeServer server;  // self-signed: with verification on, the handshake fails
    HttpRequest r = local(server, "/");
    r.verify_tls = true;
    EXPECT_EQ(perform(r).error, HttpError::Connect);
  }
  {
    FakeServer server;
    server.set("GET", "/slow", Reply::stall(5000));
    HttpRequest r = local(server, "/slow");
    r.timeout_ms = 500;
    const auto res = perform(r);
    EXPECT_FALSE(res.ok());
    EXPECT_EQ(res.error, HttpError::Other);  // connected, then the answer never came
  }
}

// A request waiting for a slow answer is given up once its caller says so, well before the answer
// or the time-out would end it; the same handle then serves the thread's next request.
TEST(Http, AnAbandonedWaitEndsAtOnceAndTheThreadGoesOn) {
  FakeServer server;
  server.set("GET", "/slow", Reply::stall(20000));
  server.set("GET", "/fast", Reply::json({{"ok", true}}));
  HttpRequest r = local(server, "/slow");
  r.timeout_ms = 30000;
  const auto asked = std::chrono::steady_clock::now();
  r.abandon = [&] { return std::chrono::steady_clock::now() - asked > std::chrono::milliseconds(300); };
  const auto res = perform(r);
  const auto took = std::chrono::steady_clock::now() - asked;
  EXPECT_FALSE(res.ok());
  EXPECT_EQ(res.error, HttpError::Abandoned);
  EXPECT_EQ(res.reason, "已取消");
  EXPECT_LT(took, std::chrono::seconds(10)) << "the wait went on to the answer";

  const auto next = perform(local(server, "/fast"));
  ASSERT_TRUE(next.ok()) << next.error_text;
  EXPECT_EQ(next.response->status, 200);
}

// A port whose connections the kernel completes and nobody ever answers.
class SilentListener {
 public:
  SilentListener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd_, 8) == 0 &&
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) == 0)
      port_ = ntohs(a.sin_port);
  }
  ~SilentListener() { ::close(fd_); }
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

bool has_ascii_letters(const std::string& s) {
  return std::any_of(s.begin(), s.end(), [](unsigned char c) { return std::isalpha(c); });
}

// Real failures against 127.0.0.1, each told in the player's log as the host and a reason in
// Chinese; the library's own English words reach the detail log only.
TEST(Http, FailuresAreToldInOneChineseLineWithTheHost) {
  FakeServer tls;  // a self-signed certificate
  tls.set("GET", "/big", Reply::make(200, std::string(4096, 'x'), "text/plain"));
  FakeServer closed;
  const std::string closed_url = closed.base_url() + "/x";
  closed.stop();
  SilentListener silent;
  ASSERT_GT(silent.port(), 0);
  const struct {
    const char* what;
    std::string url;
    bool verify_tls;
    std::uint64_t cap;
    const char* reason;
  } cases[] = {
      {"refused port", closed_url, false, 0, "无法连接"},
      {"a server that never answers", "http://127.0.0.1:" + std::to_string(silent.port()) + "/x", false, 0, "超时"},
      {"a bad certificate", tls.base_url() + "/x", true, 0, "证书错误"},
      {"a missing page", tls.base_url() + "/missing", false, 0, "HTTP 404"},
      {"an answer over its cap", tls.base_url() + "/big", false, 1024, "回答过大"},
  };
  for (const auto& c : cases) {
    HttpRequest r;
    r.url = c.url;
    r.verify_tls = c.verify_tls;
    r.connect_timeout_ms = 3000;
    r.timeout_ms = 600;
    r.max_body_bytes = c.cap;
    const HttpResult res = perform(r);
    EXPECT_EQ(failure_reason(res), c.reason) << c.what << ": " << res.error_text;
    test::DetailCapture detail;
    EXPECT_EQ(failure_summary(r.url, res), std::string("127.0.0.1（") + c.reason + "）") << c.what;
    ASSERT_EQ(detail.lines.size(), 1u) << c.what;
    EXPECT_NE(detail.lines[0].find(r.url), std::string::npos) << detail.lines[0];
    if (!res.ok()) {
      EXPECT_NE(detail.lines[0].find(res.error_text), std::string::npos) << detail.lines[0];
    }
    // The library's English reaches the detail log, never the line.
    if (c.reason == std::string("无法连接") || c.reason == std::string("超时") || c.reason == std::string("证书错误")) {
      EXPECT_TRUE(has_ascii_letters(res.error_text)) << c.what << ": " << res.error_text;
    }
  }
  // Tries of the same failure make one line.
  HttpRequest r;
  r.url = closed_url;
  r.connect_timeout_ms = 3000;
  test::DetailCapture detail;
  EXPECT_EQ(failure_summary(r.url, perform(r), 4), "127.0.0.1（无法连接），已试 4 次");
  ASSERT_EQ(detail.lines.size(), 1u);
  EXPECT_NE(detail.lines[0].find("(共 4 次)"), std::string::npos) << detail.lines[0];

  const std::pair<const char*, const char*> hosts[] = {
      {"https://raw.communitydragon.org/latest/cdragon/x.json", "raw.communitydragon.org"},
      {"http://user:secret@example.com:8080/a?b=c", "example.com"},
      {"https://[::1]:9000/x", "[::1]"},
      {"https://ddragon.leagueoflegends.com", "ddragon.leagueoflegends.com"},
      {"no address", "no address"},
  };
  for (const auto& [url, host] : hosts) EXPECT_EQ(url_host(url), host) << url;
}

TEST(Http, LoopbackOnlyRefusesOtherAddresses) {
  FakeServer server;
  server.set("GET", "/", Reply::json({{"a", 1}}));
  HttpRequest r = local(server, "/");
  r.loopback_only = true;
  EXPECT_TRUE(perform(r).ok());
  // 0.0.0.0 reaches this machine's listeners, but it is not a loopback address: refused
  // before a socket is opened.
  r.url = "https://0.0.0.0:" + std::to_string(server.port()) + "/";
  const auto res = perform(r);
  EXPECT_FALSE(res.ok());
  EXPECT_EQ(res.error, HttpError::Connect);
  EXPECT_EQ(server.requests().size(), 1u);
  r.loopback_only = false;
  EXPECT_TRUE(perform(r).ok());  // the same address is reachable without the rule
  EXPECT_TRUE(is_loopback_host("127.0.0.1"));
  EXPECT_TRUE(is_loopback_host("localhost"));
  EXPECT_FALSE(is_loopback_host("192.168.1.2"));
}

// A redirect is followed only when asked, and never by a request that carries credentials or a
// local secret: the 3xx itself comes back, and the next address hears nothing.
TEST(Http, RedirectsAreNotFollowedUnlessAsked) {
  struct Case {
    const char* name;
    bool follow, auth, loopback_only;
    bool followed;
  } cases[] = {
      {"not asked", false, false, false, false},
      {"asked", true, false, false, true},
      {"asked, with Basic auth", true, true, false, false},
      {"asked, loopback only", true, false, true, false},
  };
  FakeServer server, elsewhere;
  elsewhere.set("GET", "/to", Reply::json({{"moved", true}}));
  server.set("GET", "/from", Reply::redirect(302, elsewhere.base_url() + "/to"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    elsewhere.clear_requests();
    HttpRequest r = local(server, "/from");
    r.follow_redirects = c.follow;
    r.loopback_only = c.loopback_only;
    if (c.auth) r.basic_auth = std::make_pair(std::string("riot"), std::string("secret"));
    const auto res = perform(r);
    ASSERT_TRUE(res.ok()) << res.error_text;
    EXPECT_EQ(res.response->status, c.followed ? 200 : 302);
    EXPECT_EQ(elsewhere.requests().size(), c.followed ? 1u : 0u);
  }
}

TEST(Http, StreamsBodyToFile) {
  FakeServer server;
  std::string big(300000, 'x');
  server.set("GET", "/file", Reply::text(big));
  test::TempDir dir;
  HttpRequest r = local(server, "/file");
  r.output_file = dir / "out.bin";
  const auto res = perform(r);
  ASSERT_TRUE(res.ok());
  EXPECT_TRUE(res.response->body.empty());
  EXPECT_EQ(test::read_file(dir / "out.bin"), big);
}

}  // namespace
