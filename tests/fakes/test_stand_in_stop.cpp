#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <thread>

#include "fakes/fake_server.hpp"
#include "fakes/static_server.hpp"
#include "net/http.hpp"

using namespace vantrel;
using fakes::Reply;

namespace {

// A stand-in as the tests use it: started, told to answer one path slowly, stopped.
struct StandIn {
  std::string base_url;
  std::function<void(const std::string&, Reply)> set;
  std::function<std::size_t(const std::string&)> count;
  std::function<void()> stop;
};

template <class Server>
StandIn stand_in(std::shared_ptr<Server> server) {
  if constexpr (std::is_same_v<Server, fakes::FakeServer>)
    return {server->base_url(), [server](const std::string& p, Reply r) { server->set("GET", p, std::move(r)); },
            [server](const std::string& p) { return server->count("GET", p); }, [server] { server->stop(); }};
  else
    return {server->base_url(), [server](const std::string& p, Reply r) { server->set(p, std::move(r)); },
            [server](const std::string& p) { return server->count(p); }, [server] { server->stop(); }};
}

// A stand-in stopped while the program waits for an answer still sends that answer whole; the
// connection the program then keeps is ended with it, and the program's next request on the same
// thread finds the port closed.
TEST(StandInStop, AnAnswerUnderWayGoesOutWholeThenThePortIsClosed) {
  struct Case {
    const char* what;
    std::function<StandIn()> make;
  } cases[] = {
      {"TLS stand-in", [] { return stand_in(std::make_shared<fakes::FakeServer>()); }},
      {"plain HTTP stand-in", [] { return stand_in(std::make_shared<fakes::StaticServer>()); }},
  };
  const std::string body(300000, 'x');  // more than the socket buffers take at once
  for (const auto& c : cases) {
    StandIn server = c.make();
    server.set("/slow", Reply::make(200, body, "text/plain", 300));
    auto request = [&](const std::string& path) {
      net::HttpRequest r;
      r.url = server.base_url + path;
      r.verify_tls = false;
      r.connect_timeout_ms = 2000;
      r.timeout_ms = 10000;
      return net::perform(r);
    };
    std::promise<void> stopped;
    net::HttpResult slow, after;
    std::thread program([&, stopped_future = stopped.get_future()] {
      slow = request("/slow");
      stopped_future.wait();
      after = request("/slow");
    });
    while (server.count("/slow") == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    server.stop();
    stopped.set_value();
    program.join();
    ASSERT_TRUE(slow.ok()) << c.what << ": " << slow.error_text;
    EXPECT_EQ(slow.response->status, 200) << c.what;
    EXPECT_EQ(slow.response->body, body) << c.what;
    EXPECT_FALSE(after.ok()) << c.what;
    EXPECT_EQ(after.error, net::HttpError::Connect) << c.what << ": " << after.error_text;
  }
}

}  // namespace
