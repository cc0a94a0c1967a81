// The event stream on Windows over WinHTTP's own WebSocket client (Windows 8 and later; Wine has
// it too): no library beyond the system's, TLS through Schannel as for every other request. The
// client's self-signed certificate is accepted on this one connection to the loopback address only;
// Basic auth "riot:<password>" goes with the upgrade request, as with the LCU's requests.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <winhttp.h>

#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "client/lcu_events.hpp"
#include "platform/windows/wide.hpp"

namespace vantrel {

namespace {

// The largest message taken from the client; champion select sessions are a few kilobytes.
constexpr std::size_t MAX_MESSAGE = 4 * 1024 * 1024;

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

// What the stream's thread shares with its owner. The thread may outlive the owner: Wine's WinHTTP
// does not end a blocking receive when its handle is closed under it (Windows' does), so stop()
// closes the handles, marks the stream stopped and leaves without waiting. After that the thread
// tells nothing more and touches nothing but this record, which it keeps alive.
struct Shared {
  std::mutex m;  // held while a callback runs, so that stop() returns only after one under way
  bool stopped = false;
  HINTERNET connection = nullptr, request = nullptr, socket = nullptr;
  LcuEventStream::OnEvent on_event;
  LcuEventStream::OnState on_state;

  // Keeps `handle` in `slot` so that stop() can close it; false when the stream was stopped (it is
  // closed here then).
  bool publish(HINTERNET& slot, HINTERNET handle) {
    std::lock_guard lock(m);
    if (stopped) {
      WinHttpCloseHandle(handle);
      return false;
    }
    slot = handle;
    return true;
  }
  void close(HINTERNET& slot) {
    std::lock_guard lock(m);
    if (slot) WinHttpCloseHandle(std::exchange(slot, nullptr));
  }
  void close_all() {
    for (HINTERNET* h : {&socket, &request, &connection})
      if (*h) WinHttpCloseHandle(std::exchange(*h, nullptr));
  }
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

void follow(Shared& shared, HINTERNET session, const LcuEventStreamConfig& config) {
  if (config.port <= 0 || config.port > 65535) return;
  HINTERNET connection = WinHttpConnect(session, L"127.0.0.1", static_cast<INTERNET_PORT>(config.port), 0);
  if (!connection || !shared.publish(shared.connection, connection)) return;
  HINTERNET request = WinHttpOpenRequest(connection, L"GET", L"/", nullptr, WINHTTP_NO_REFERER,
                                         WINHTTP_DEFAULT_ACCEPT_TYPES, WINHTTP_FLAG_SECURE);
  if (!request || !shared.publish(shared.request, request)) return;
  // The client's certificate is self-signed, for a name that is not "127.0.0.1".
  DWORD relaxed = SECURITY_FLAG_IGNORE_UNKNOWN_CA | SECURITY_FLAG_IGNORE_CERT_CN_INVALID |
                  SECURITY_FLAG_IGNORE_CERT_DATE_INVALID | SECURITY_FLAG_IGNORE_CERT_WRONG_USAGE;
  WinHttpSetOption(request, WINHTTP_OPTION_SECURITY_FLAGS, &relaxed, sizeof relaxed);
  WinHttpSetOption(request, WINHTTP_OPTION_UPGRADE_TO_WEB_SOCKET, nullptr, 0);
  const std::wstring auth = platform::widen("Authorization: Basic " + base64("riot:" + config.password));
  if (!WinHttpAddRequestHeaders(request, auth.c_str(), static_cast<DWORD>(auth.size()), WINHTTP_ADDREQ_FLAG_ADD))
    return;
  if (!WinHttpSendRequest(request, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0, 0) ||
      !WinHttpReceiveResponse(request, nullptr))
    return;
  DWORD status = 0, size = sizeof status;
  if (!WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER, WINHTTP_HEADER_NAME_BY_INDEX,
                           &status, &size, WINHTTP_NO_HEADER_INDEX) ||
      status != 101)
    return;  // refused (a wrong password is 401)
  HINTERNET socket = WinHttpWebSocketCompleteUpgrade(request, 0);
  shared.close(shared.request);
  if (!socket || !shared.publish(shared.socket, socket)) return;
  // No receive time-out on the stream itself: the client may stay silent for a long time.
  DWORD forever = 0;
  WinHttpSetOption(socket, WINHTTP_OPTION_RECEIVE_TIMEOUT, &forever, sizeof forever);
  for (const auto& topic : config.topics) {
    std::string message = lcu_subscribe_message(topic);
    if (WinHttpWebSocketSend(socket, WINHTTP_WEB_SOCKET_UTF8_MESSAGE_BUFFER_TYPE, message.data(),
                             static_cast<DWORD>(message.size())) != NO_ERROR)
      return;
  }
  shared.tell(true);
  std::string message;
  std::vector<char> buffer(64 * 1024);
  while (!shared.is_stopped()) {
    DWORD read = 0;
    WINHTTP_WEB_SOCKET_BUFFER_TYPE type{};
    if (WinHttpWebSocketReceive(socket, buffer.data(), static_cast<DWORD>(buffer.size()), &read, &type) != NO_ERROR)
      return;  // closed under us by stop(), or the connection broke
    if (type == WINHTTP_WEB_SOCKET_CLOSE_BUFFER_TYPE) return;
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
    shared_ = shared;
    std::thread([shared, config] {
      // The loopback address only: the password and the relaxed certificate check go nowhere
      // else, and no proxy is asked.
      if (config.host == "127.0.0.1") {
        if (HINTERNET session =
                WinHttpOpen(L"Vantrel", WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0)) {
          WinHttpSetTimeouts(session, 3000, 3000, 5000, 5000);
          follow(*shared, session, config);
          {
            std::lock_guard lock(shared->m);
            shared->close_all();
          }
          WinHttpCloseHandle(session);
        }
      }
      shared->tell(false);
    }).detach();
  }

  // Returns at once: the stream's thread ends by itself once its connection does.
  void stop() override {
    if (!shared_) return;
    {
      std::lock_guard lock(shared_->m);  // waits for a callback under way
      shared_->stopped = true;
      // Where the system can, a blocking call returns (with an error) once its handle is closed.
      shared_->close_all();
    }
    shared_.reset();
  }

 private:
  std::shared_ptr<Shared> shared_;
};

}  // namespace

std::unique_ptr<LcuEventStream> make_lcu_event_stream() { return std::make_unique<WinHttpEventStream>(); }

}  // namespace vantrel
