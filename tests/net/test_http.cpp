#include <gtest/gtest.h>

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

TEST(Http, RedirectsAreNotFollowedUnlessAsked) {
  FakeServer server;
  server.set("GET", "/from", Reply::make(302, "", "text/plain"));
  const auto res = perform(local(server, "/from"));
  ASSERT_TRUE(res.ok());
  EXPECT_EQ(res.response->status, 302);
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
