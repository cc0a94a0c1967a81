#pragma once
// The one HTTP client of the program (libcurl underneath). Each thread has its own handles, so
// calls from several threads never share state; a thread's requests reuse its kept connections.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace vantrel::net {

enum class Method { Get, Post, Put, Delete, Patch };

struct HttpRequest {
  Method method = Method::Get;
  std::string url;
  // Sent as application/json when set; any JSON value, the bare literal true included.
  std::optional<nlohmann::ordered_json> json_body;
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<std::pair<std::string, std::string>> basic_auth;  // user, password
  long connect_timeout_ms = 10'000;
  long timeout_ms = 0;    // whole request; 0 = no limit
  long idle_timeout_s = 0;  // abort when nothing arrives for this long; 0 = no limit
  bool verify_tls = true;
  bool follow_redirects = false;  // never with basic_auth or loopback_only
  // Refuse to open a socket to anything but 127.0.0.0/8 or ::1, and ignore proxies. For requests
  // that carry a secret meant only for a local service.
  bool loopback_only = false;
  // Stream the body into this file instead of keeping it in memory.
  std::optional<std::filesystem::path> output_file;
  // Abort once the body grows past this many bytes (checked while it arrives, so a hostile or
  // runaway answer never fills memory or disk); 0 = no limit.
  std::uint64_t max_body_bytes = 0;
  // Only https, also for every redirect (downloads of code that will be run).
  bool https_only = false;
  // A certificate (PEM) trusted besides the system's.
  std::optional<std::filesystem::path> ca_file;
  // Called after each piece of the body has been taken, with the running total of body bytes
  // (progress lines of long downloads).
  std::function<void(std::uint64_t received)> on_body_progress;
  // Asked while the request waits for its answer or takes it in (at least every 100 ms, also
  // while nothing arrives); true gives it up (HttpError::Abandoned). For waits a player may cancel.
  std::function<bool()> abandon;
};

struct HttpResponse {
  long status = 0;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;  // names lower-cased
  // The address that gave the answer: the request's, or where its redirects ended.
  std::string effective_url;
  std::optional<std::string> header(const std::string& lower_name) const;
  // The parsed body, or absent when it is not JSON.
  std::optional<nlohmann::ordered_json> json() const;
};

enum class HttpError {
  None,
  Connect,  // no connection was made: refused, unreachable, TLS handshake failed, connect time-out
  Other,    // connected, then failed: read time-out, broken response, local file error
  TooLarge, // the body passed max_body_bytes
  Abandoned,  // given up because `abandon` said so
};

struct HttpResult {
  std::optional<HttpResponse> response;
  HttpError error = HttpError::None;
  std::string error_text;  // the library's own words, for the detail log; never holds credentials
  // Why no answer came, in the words of the player's log ("无法连接", "超时", "证书错误" …).
  std::string reason;
  bool ok() const { return response.has_value(); }
};

HttpResult perform(const HttpRequest& request);

// The reason of a failed request, or "HTTP {status}" for an answer that came with an unwanted status.
std::string failure_reason(const HttpResult& result);
// The host of an address ("ddragon.leagueoflegends.com"), without user, port or path; the address
// itself when it has no host.
std::string url_host(const std::string& url);
// "{host}（{reason}）" for the player's log; the library's words and the full address go to the
// detail log. `attempts` above 1 adds how often it was tried, so retries make one line, not many.
std::string failure_summary(const std::string& url, const HttpResult& result, int attempts = 1);
// The same shape for a reason of the caller's own (an answer that is not what was asked for).
std::string failure_summary(const std::string& url, const std::string& reason, int attempts = 1);

bool is_loopback_host(const std::string& host);

}  // namespace vantrel::net
