// The event stream over Boost.Beast: a TLS WebSocket on the loopback address, Basic auth as for
// the LCU's requests, the client's self-signed certificate accepted as there. Beast follows no
// redirect; one is told in the log as a refusal.
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <openssl/evp.h>
#include <sys/socket.h>

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "client/lcu_events.hpp"
#include "core/log.hpp"

namespace vantrel {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

// The largest message taken from the client; champion select sessions are a few kilobytes.
constexpr std::size_t MAX_MESSAGE = 4 * 1024 * 1024;

std::string basic_auth(const std::string& password) {
  const std::string plain = "riot:" + password;
  std::string out(4 * ((plain.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(plain.data()), static_cast<int>(plain.size()));
  out.resize(static_cast<std::size_t>(n));
  return "Basic " + out;
}

class BeastEventStream final : public LcuEventStream {
 public:
  ~BeastEventStream() override { stop(); }

  void start(const LcuEventStreamConfig& config, OnEvent on_event, OnState on_state) override {
    stop();
    stopping_ = false;
    thread_ = std::thread([this, config, on_event = std::move(on_event), on_state = std::move(on_state)] {
      run(config, on_event, on_state);
    });
  }

  void stop() override {
    stopping_ = true;
    {
      // A blocking read or handshake returns once the socket is shut down under it.
      std::lock_guard lock(fd_mutex_);
      if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
    }
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
  }

 private:
  void run(const LcuEventStreamConfig& config, const OnEvent& on_event, const OnState& on_state) {
    try {
      asio::io_context ioc;
      asio::ssl::context tls(asio::ssl::context::tls_client);
      tls.set_verify_mode(asio::ssl::verify_none);  // the client's certificate is self-signed
      websocket::stream<beast::ssl_stream<tcp::socket>> ws(ioc, tls);
      auto& socket = beast::get_lowest_layer(ws);
      socket.open(tcp::v4());
      // Declared after the socket, so gone before it closes: stop() never shuts down a closed descriptor.
      struct Published {
        BeastEventStream& s;
        Published(BeastEventStream& self, int fd) : s(self) {
          std::lock_guard lock(s.fd_mutex_);
          s.fd_ = fd;
        }
        ~Published() {
          std::lock_guard lock(s.fd_mutex_);
          s.fd_ = -1;
        }
      } published(*this, socket.native_handle());
      if (!stopping_) {
        socket.connect(tcp::endpoint(asio::ip::make_address_v4(config.host), static_cast<unsigned short>(config.port)));
        if (stopping_) throw std::runtime_error("stopped");
        ws.next_layer().handshake(asio::ssl::stream_base::client);
        const std::string auth = basic_auth(config.password);
        ws.set_option(websocket::stream_base::decorator(
            [auth](websocket::request_type& req) { req.set(beast::http::field::authorization, auth); }));
        ws.read_message_max(MAX_MESSAGE);
        // Asynchronous for the answer's status: the blocking handshake hands no answer back
        // when it declines one.
        websocket::response_type answer;
        beast::error_code refused;
        ws.async_handshake(answer, config.host + ":" + std::to_string(config.port), "/",
                           [&refused](beast::error_code ec) { refused = ec; });
        ioc.run();
        ioc.restart();
        if (refused) {
          if (is_redirect_status(answer.result_int()) && !redirect_told_.exchange(true))
            log_line(lcu_redirect_refused_line("事件流", answer.result_int()));
          throw beast::system_error(refused);
        }
        ws.text(true);
        for (const auto& topic : config.topics) ws.write(asio::buffer(lcu_subscribe_message(topic)));
        if (on_state) on_state(true);
        beast::flat_buffer buffer;
        while (!stopping_) {
          ws.read(buffer);
          const std::string message = beast::buffers_to_string(buffer.data());
          buffer.consume(buffer.size());
          if (auto event = parse_lcu_event(message); event && on_event) on_event(*event);
        }
      }
    } catch (...) {
      // Refused, closed by the client, shut down by stop(): the stream is down either way.
    }
    if (on_state) on_state(false);
  }

  std::thread thread_;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> redirect_told_{false};
  std::mutex fd_mutex_;
  int fd_ = -1;
};

}  // namespace

std::unique_ptr<LcuEventStream> make_lcu_event_stream() { return std::make_unique<BeastEventStream>(); }

}  // namespace vantrel
