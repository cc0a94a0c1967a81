#include "fakes/lcu_event_server.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <algorithm>
#include <deque>
#include <future>
#include <mutex>
#include <thread>

#include "fakes/fake_server.hpp"

namespace vantrel::fakes {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using ojson = nlohmann::ordered_json;

namespace {

std::string topic_of(const std::string& uri) {
  std::string topic = "OnJsonApiEvent";
  for (char c : uri) topic.push_back(c == '/' ? '_' : c);
  return topic;
}

}  // namespace

struct LcuEventServer::Impl {
  // One connection; every handler runs on the server's one thread.
  struct Session : std::enable_shared_from_this<Session> {
    Impl& server;
    websocket::stream<beast::ssl_stream<beast::tcp_stream>> ws;
    beast::flat_buffer buffer;
    http::request<http::string_body> request;
    std::shared_ptr<http::response<http::string_body>> refusal;
    std::vector<std::string> topics;
    struct Frame {
      std::string data;
      bool fin = true;
    };
    std::deque<Frame> outbox;  // frames of whole messages, written in order
    bool open = false;

    Session(Impl& s, tcp::socket socket) : server(s), ws(std::move(socket), s.tls) {}

    void start() {
      ws.next_layer().async_handshake(asio::ssl::stream_base::server, [self = shared_from_this()](beast::error_code ec) {
        if (!ec) self->read_upgrade();
      });
    }
    void read_upgrade() {
      http::async_read(ws.next_layer(), buffer, request, [self = shared_from_this()](beast::error_code ec, std::size_t) {
        if (ec) return;
        if (self->redirect()) return;
        if (!websocket::is_upgrade(self->request) ||
            std::string(self->request[http::field::authorization]) != self->server.expected_auth) {
          self->refuse();
          return;
        }
        self->ws.control_callback([self = self.get()](websocket::frame_type kind, beast::string_view payload) {
          if (kind != websocket::frame_type::pong) return;
          std::lock_guard lock(self->server.m);
          self->server.pongs.emplace_back(payload);
        });
        self->ws.async_accept(self->request, [self](beast::error_code accept_ec) {
          if (accept_ec) return;
          {
            std::lock_guard lock(self->server.m);
            ++self->server.accepted;
          }
          self->open = true;
          self->read();
        });
      });
    }
    bool redirect() {
      int status = 0;
      std::string location;
      {
        std::lock_guard lock(server.m);
        status = server.redirect_status;
        location = server.redirect_location;
        if (status) ++server.redirected;
      }
      if (!status) return false;
      refusal = std::make_shared<http::response<http::string_body>>(static_cast<http::status>(status), request.version());
      refusal->set(http::field::location, location);
      refusal->prepare_payload();
      http::async_write(ws.next_layer(), *refusal, [self = shared_from_this()](beast::error_code, std::size_t) {
        beast::get_lowest_layer(self->ws).close();
      });
      return true;
    }
    void refuse() {
      {
        std::lock_guard lock(server.m);
        ++server.refused;
      }
      refusal = std::make_shared<http::response<http::string_body>>(http::status::unauthorized, request.version());
      refusal->set(http::field::www_authenticate, "Basic realm=\"riot\"");
      refusal->body() = "{}";
      refusal->prepare_payload();
      http::async_write(ws.next_layer(), *refusal, [self = shared_from_this()](beast::error_code, std::size_t) {
        beast::get_lowest_layer(self->ws).close();
      });
    }
    void read() {
      ws.async_read(buffer, [self = shared_from_this()](beast::error_code ec, std::size_t) {
        if (ec) {
          self->open = false;
          return;
        }
        const std::string message = beast::buffers_to_string(self->buffer.data());
        self->buffer.consume(self->buffer.size());
        const auto parsed = ojson::parse(message, nullptr, false);
        if (parsed.is_array() && parsed.size() >= 2 && parsed[0] == 5 && parsed[1].is_string()) {
          self->topics.push_back(parsed[1].get<std::string>());
          std::lock_guard lock(self->server.m);
          self->server.subscribed.push_back(parsed[1].get<std::string>());
        }
        self->read();
      });
    }
    // Queues the message as `fragments` frames of about equal size.
    void send(const std::string& message, int fragments = 1) {
      const bool idle = outbox.empty();
      const std::size_t n = static_cast<std::size_t>(std::max(1, fragments));
      const std::size_t piece = (message.size() + n - 1) / n;
      for (std::size_t at = 0; at < message.size(); at += piece)
        outbox.push_back({message.substr(at, piece), at + piece >= message.size()});
      if (idle && !outbox.empty()) write();
    }
    void write() {
      ws.text(true);
      ws.async_write_some(outbox.front().fin, asio::buffer(outbox.front().data),
                          [self = shared_from_this()](beast::error_code ec, std::size_t) {
                            self->outbox.pop_front();
                            if (!ec && !self->outbox.empty()) self->write();
                          });
    }
    bool wants(const std::string& topic) const {
      for (const auto& t : topics)
        if (t == topic || t == "OnJsonApiEvent") return true;
      return false;
    }
  };

  asio::io_context ioc;
  asio::ssl::context tls{asio::ssl::context::tls_server};
  tcp::acceptor acceptor{ioc};
  std::string expected_auth;
  std::vector<std::weak_ptr<Session>> sessions;  // server thread only
  mutable std::mutex m;
  std::vector<std::string> subscribed;
  std::vector<std::string> pongs;
  int refused = 0;
  int accepted = 0;
  int redirect_status = 0;
  std::string redirect_location;
  int redirected = 0;
  std::thread thread;

  void accept() {
    acceptor.async_accept([this](beast::error_code ec, tcp::socket socket) {
      if (ec) return;
      socket.set_option(tcp::no_delay(true));
      auto session = std::make_shared<Session>(*this, std::move(socket));
      sessions.push_back(session);
      session->start();
      accept();
    });
  }

  // Runs `f` on the server's thread and waits for its answer.
  template <class F>
  auto on_thread(F f) -> decltype(f()) {
    std::packaged_task<decltype(f())()> task(std::move(f));
    auto result = task.get_future();
    asio::post(ioc, [&task] { task(); });
    return result.get();
  }
};

LcuEventServer::LcuEventServer(std::string password) : impl_(std::make_unique<Impl>()) {
  impl_->expected_auth = basic_auth_value(password);
  const SelfSignedCertificate cert;
  SSL_CTX_use_certificate(impl_->tls.native_handle(), cert.cert);
  SSL_CTX_use_PrivateKey(impl_->tls.native_handle(), cert.key);
  const tcp::endpoint at(asio::ip::make_address_v4("127.0.0.1"), 0);
  impl_->acceptor.open(at.protocol());
  impl_->acceptor.set_option(tcp::acceptor::reuse_address(true));
  impl_->acceptor.bind(at);
  impl_->acceptor.listen();
  impl_->accept();
  impl_->thread = std::thread([this] { impl_->ioc.run(); });
}

LcuEventServer::~LcuEventServer() {
  drop_all();
  impl_->on_thread([this] {
    impl_->acceptor.close();
    return 0;
  });
  impl_->ioc.stop();
  impl_->thread.join();
}

int LcuEventServer::port() const { return impl_->acceptor.local_endpoint().port(); }

int LcuEventServer::publish(const std::string& uri, const std::string& event_type, const ojson& data) {
  return publish_fragmented(uri, event_type, data, 1);
}

int LcuEventServer::publish_fragmented(const std::string& uri, const std::string& event_type, const ojson& data,
                                       int fragments) {
  const std::string topic = topic_of(uri);
  const std::string message =
      ojson::array({8, topic, ojson{{"data", data}, {"eventType", event_type}, {"uri", uri}}}).dump();
  return impl_->on_thread([&] {
    int sent = 0;
    for (const auto& weak : impl_->sessions)
      if (auto s = weak.lock(); s && s->open && s->wants(topic)) {
        s->send(message, fragments);
        ++sent;
      }
    return sent;
  });
}

int LcuEventServer::ping(const std::string& payload) {
  return impl_->on_thread([&] {
    int sent = 0;
    for (const auto& weak : impl_->sessions)
      if (auto s = weak.lock(); s && s->open) {
        s->ws.async_ping(websocket::ping_data(payload.c_str()), [s](beast::error_code) {});
        ++sent;
      }
    return sent;
  });
}

std::vector<std::string> LcuEventServer::pongs() const {
  std::lock_guard lock(impl_->m);
  return impl_->pongs;
}

int LcuEventServer::close_all() {
  return impl_->on_thread([&] {
    int sent = 0;
    for (const auto& weak : impl_->sessions)
      if (auto s = weak.lock(); s && s->open) {
        s->open = false;
        s->ws.async_close(websocket::close_code::going_away, [s](beast::error_code) {});
        ++sent;
      }
    return sent;
  });
}

std::vector<std::string> LcuEventServer::subscriptions() const {
  std::lock_guard lock(impl_->m);
  return impl_->subscribed;
}

void LcuEventServer::redirect_upgrades(int status, const std::string& location) {
  std::lock_guard lock(impl_->m);
  impl_->redirect_status = status;
  impl_->redirect_location = location;
}

int LcuEventServer::upgrades_redirected() const {
  std::lock_guard lock(impl_->m);
  return impl_->redirected;
}

int LcuEventServer::upgrades_refused() const {
  std::lock_guard lock(impl_->m);
  return impl_->refused;
}

int LcuEventServer::upgrades_accepted() const {
  std::lock_guard lock(impl_->m);
  return impl_->accepted;
}

int LcuEventServer::open_connections() const {
  return impl_->on_thread([this] {
    int n = 0;
    for (const auto& weak : impl_->sessions)
      if (auto s = weak.lock(); s && s->open) ++n;
    return n;
  });
}

void LcuEventServer::drop_all() {
  impl_->on_thread([this] {
    for (const auto& weak : impl_->sessions)
      if (auto s = weak.lock()) {
        s->open = false;
        beast::error_code ignored;
        beast::get_lowest_layer(s->ws).socket().shutdown(tcp::socket::shutdown_both, ignored);
        beast::get_lowest_layer(s->ws).socket().close(ignored);
      }
    impl_->sessions.clear();
    return 0;
  });
}

}  // namespace vantrel::fakes
