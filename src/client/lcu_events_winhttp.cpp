// The event stream on Windows over WinHTTP's own WebSocket client (Windows 8 and later; Wine has
// it too): no library beyond the system's, TLS through Schannel as for every other request. The
// client's self-signed certificate is accepted on this one connection to the loopback address only;
// Basic auth "riot:<password>" goes with the upgrade request, as with the LCU's requests, and the
// request follows no redirect (WinHTTP would send the added header on to wherever it points).
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <winhttp.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "client/lcu_events.hpp"
#include "core/log.hpp"
#include "platform/windows/wide.hpp"

namespace vantrel {

namespace {

// The largest message taken from the client; champion select sessions are a few kilobytes.
constexpr std::size_t MAX_MESSAGE = 4 * 1024 * 1024;
// How long stop() waits for the stream's thread to end. A stream that is up ends within moments
// of its close frame; one still opening may take up to its time-outs, and is left to end alone.
constexpr auto STOP_WAIT = std::chrono::seconds(2);

std::string base64(const std::string& in) {
  static const char* digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  for (; i + 2 < in.size(); i += 3) {
    const unsigned v = static_cast<unsigned char>(in[i]) << 16 | static_cast<unsigned char>(in[i + 1]) << 8 |
                       static_cast<unsigned char>(in[i + 2]);
    out += {digits[v >> 18], digits[(v >> 12) & 63], digits[(v >> 6) & 63], digits[v & 63]};
  }
  if (i + 1 == in.size()) {
    const unsigned v = static_cast<unsigned char>(in[i]) << 16;
    out += {digits[v >> 18], digits[(v >> 12) & 63], '=', '='};
  } else if (i + 2 == in.size()) {
    const unsigned v = static_cast<unsigned char>(in[i]) << 16 | static_cast<unsigned char>(in[i + 1]) << 8;
    out += {digits[v >> 18], digits[(v >> 12) & 63], digits[(v >> 6) & 63], '='};
  }
  return out;
}

// A WinHTTP handle owned by the stream's thread, closed by it when it goes out of scope. Nothing
// else closes it: a handle value closed elsewhere may be handed to another connection at once
// (WinHTTP reuses them), and the thread would then speak on that one.
class Handle {
 public:
  explicit Handle(HINTERNET h = nullptr) : h_(h) {}
  ~Handle() {
    if (h_) WinHttpCloseHandle(h_);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HINTERNET get() const { return h_; }
  explicit operator bool() const { return h_ != nullptr; }

 private:
  HINTERNET h_;
};

// What the stream's thread shares with its owner. The thread owns every handle; stop() only marks
// the stream stopped and, while the thread has the WebSocket open, sends a close frame on it, which
// ends the thread's blocking receive once the client answers it (closing the handle would not wake
// it under Wine, and would hand its value to the next connection on Windows). The thread may
// outlive its owner (a client that never answers); it then touches nothing but its own handles and
// this record, which it keeps alive.
struct Shared {
  std::mutex m;  // held while a callback runs, so that stop() returns only after one under way
  std::condition_variable ended_cv;
  bool stopped = false;
  bool ended = false;
  HINTERNET socket = nullptr;  // the thread's open WebSocket, for stop()'s close frame
  LcuEventStream::OnEvent on_event;
  LcuEventStream::OnState on_state;
  std::shared_ptr<std::atomic<bool>> redirect_told;

  void tell(bool up) {
    std::lock_guard lock(m);
    if (!stopped && on_state) on_state(up);
  }
  void tell(const LcuEvent& e) {
    std::lock_guard lock(m);
    if (!stopped && on_event) on_event(e);
  }
  bool is_stopped() {
    std::lock_guard lock(m);
    return stopped;
  }
};

// Lends the thread's WebSocket to stop() for as long as this lives; declared after the socket's
// Handle, so taken back before the handle is closed.
class Lent {
 public:
  Lent(Shared& shared, HINTERNET socket) : shared_(shared) {
    std::lock_guard lock(shared_.m);
    ok_ = !shared_.stopped;
    if (ok_) shared_.socket = socket;
  }
  ~Lent() {
    std::lock_guard lock(shared_.m);
    shared_.socket = nullptr;
  }
  bool ok() const { return ok_; }  // false: stopped before the stream was up

 private:
  Shared& shared_;
  bool ok_ = false;
};

// Redirects stay with this request: WinHTTP would otherwise follow one with the password.
bool never_redirect(HINTERNET request) {
  DWORD never = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
  const bool policy = WinHttpSetOption(request, WINHTTP_OPTION_REDIRECT_POLICY, &never, sizeof never);
  DWORD disable = WINHTTP_DISABLE_REDIRECTS;
  const bool feature = WinHttpSetOption(request, WINHTTP_OPTION_DISABLE_FEATURE, &disable, sizeof disable);
  return policy || feature;
}

void follow(Shared& shared, HINTERNET session, const LcuEventStreamConfig& config) {
  if (config.port <= 0 || config.port > 65535) return;
  Handle connection(WinHttpConnect(session, L"127.0.0.1", static_cast<INTERNET_PORT>(config.port), 0));
  if (!connection || shared.is_stopped()) return;
  Handle request(WinHttpOpenRequest(connection.get(), L"GET", L"/", nullptr, WINHTTP_NO_REFERER,
                                    WINHTTP_DEFAULT_ACCEPT_TYPES, WINHTTP_FLAG_SECURE));
  if (!request || !never_redirect(request.get())) return;
  // The client's certificate is self-signed, for a name that is not "127.0.0.1".
  DWORD relaxed = SECURITY_FLAG_IGNORE_UNKNOWN_CA | SECURITY_FLAG_IGNORE_CERT_CN_INVALID |
                  SECURITY_FLAG_IGNORE_CERT_DATE_INVALID | SECURITY_FLAG_IGNORE_CERT_WRONG_USAGE;
  WinHttpSetOption(request.get(), WINHTTP_OPTION_SECURITY_FLAGS, &relaxed, sizeof relaxed);
  WinHttpSetOption(request.get(), WINHTTP_OPTION_UPGRADE_TO_WEB_SOCKET, nullptr, 0);
  const std::wstring auth = platform::widen("Authorization: Basic " + base64("riot:" + config.password));
  if (!WinHttpAddRequestHeaders(request.get(), auth.c_str(), static_cast<DWORD>(auth.size()), WINHTTP_ADDREQ_FLAG_ADD))
    return;
  if (shared.is_stopped() ||
      !WinHttpSendRequest(request.get(), WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0, 0) ||
      !WinHttpReceiveResponse(request.get(), nullptr))
    return;
  DWORD status = 0, size = sizeof status;
  if (!WinHttpQueryHeaders(request.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                           WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX))
    return;
  if (is_redirect_status(status)) {
    if (!shared.redirect_told->exchange(true)) log_line(lcu_redirect_refused_line("事件流", status));
    return;
  }
  if (status != 101 || shared.is_stopped()) return;  // refused (a wrong password is 401)
  Handle socket(WinHttpWebSocketCompleteUpgrade(request.get(), 0));
  if (!socket) return;
  const Lent lent(shared, socket.get());
  if (!lent.ok()) return;
  // No receive time-out on the stream itself: the client may stay silent for a long time.
  DWORD forever = 0;
  WinHttpSetOption(socket.get(), WINHTTP_OPTION_RECEIVE_TIMEOUT, &forever, sizeof forever);
  for (const auto& topic : config.topics) {
    std::string message = lcu_subscribe_message(topic);
    if (WinHttpWebSocketSend(socket.get(), WINHTTP_WEB_SOCKET_UTF8_MESSAGE_BUFFER_TYPE, message.data(),
                             static_cast<DWORD>(message.size())) != NO_ERROR)
      return;
  }
  shared.tell(true);
  std::string message;
  std::vector<char> buffer(64 * 1024);
  for (;;) {
    DWORD read = 0;
    WINHTTP_WEB_SOCKET_BUFFER_TYPE type{};
    if (WinHttpWebSocketReceive(socket.get(), buffer.data(), static_cast<DWORD>(buffer.size()), &read, &type) !=
        NO_ERROR)
      return;  // the connection broke
    // The client's close frame, or its answer to the one stop() sent.
    if (type == WINHTTP_WEB_SOCKET_CLOSE_BUFFER_TYPE || shared.is_stopped()) return;
    // Pings are answered by WinHTTP itself; a message may come in fragments.
    message.append(buffer.data(), read);
    if (message.size() > MAX_MESSAGE) return;
    if (type == WINHTTP_WEB_SOCKET_UTF8_MESSAGE_BUFFER_TYPE || type == WINHTTP_WEB_SOCKET_BINARY_MESSAGE_BUFFER_TYPE) {
      if (auto event = parse_lcu_event(message)) shared.tell(*event);
      message.clear();
    }
  }
}

class WinHttpEventStream final : public LcuEventStream {
 public:
  ~WinHttpEventStream() override { stop(); }

  void start(const LcuEventStreamConfig& config, OnEvent on_event, OnState on_state) override {
    stop();
    auto shared = std::make_shared<Shared>();
    shared->on_event = std::move(on_event);
    shared->on_state = std::move(on_state);
    shared->redirect_told = redirect_told_;
    shared_ = shared;
    std::thread([shared, config] {
      // The loopback address only: the password and the relaxed certificate check go nowhere
      // else, and no proxy is asked.
      if (config.host == "127.0.0.1") {
        Handle session(
            WinHttpOpen(L"Vantrel", WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
        if (session) {
          WinHttpSetTimeouts(session.get(), 3000, 3000, 5000, 5000);
          follow(*shared, session.get(), config);
        }
      }
      shared->tell(false);
      std::lock_guard lock(shared->m);
      shared->ended = true;
      shared->ended_cv.notify_all();
    }).detach();
  }

  void stop() override {
    if (!shared_) return;
    {
      std::unique_lock lock(shared_->m);  // waits for a callback under way
      shared_->stopped = true;
      if (shared_->socket)
        WinHttpWebSocketShutdown(shared_->socket, WINHTTP_WEB_SOCKET_SUCCESS_CLOSE_STATUS, nullptr, 0);
      shared_->ended_cv.wait_for(lock, STOP_WAIT, [&] { return shared_->ended; });
    }
    shared_.reset();
  }

 private:
  std::shared_ptr<Shared> shared_;
  std::shared_ptr<std::atomic<bool>> redirect_told_ = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace

std::unique_ptr<LcuEventStream> make_lcu_event_stream() { return std::make_unique<WinHttpEventStream>(); }

}  // namespace vantrel
