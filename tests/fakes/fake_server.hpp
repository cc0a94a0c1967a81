#pragma once
// Stand-in HTTPS servers for the League client's local API (Basic auth "riot") and the running
// match's Live Client Data API (no auth). They listen on 127.0.0.1 on a free port with a
// certificate made at start, answer from a script and record what they were asked.
#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "fakes/http_stop.hpp"

#include <nlohmann/json.hpp>
#include <openssl/evp.h>
#include <openssl/x509.h>

namespace httplib {
class Server;
}

namespace vantrel::fakes {

// A fresh self-signed certificate for 127.0.0.1: like the one the League client makes for itself
// (the address as its common name only), or, with `subject_alt_name`, as a public HTTPS service's
// names its host (also in subjectAltName, which Windows' Schannel checks against a trusted
// certificate of the caller's own).
struct SelfSignedCertificate {
  EVP_PKEY* key = nullptr;
  X509* cert = nullptr;
  explicit SelfSignedCertificate(bool subject_alt_name = false);
  ~SelfSignedCertificate();
  SelfSignedCertificate(const SelfSignedCertificate&) = delete;
  SelfSignedCertificate& operator=(const SelfSignedCertificate&) = delete;
};

// The Authorization header the client sends: Basic "riot:<password>".
std::string basic_auth_value(const std::string& password);

struct Reply {
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
  int stall_ms = 0;  // wait this long before answering (cut short when the server stops)
  std::string location;  // sent as the Location header (redirects)
  static Reply redirect(int status, std::string location) {
    Reply r = make(status, "", "text/plain");
    r.location = std::move(location);
    return r;
  }
  // Static server only: no Content-Length, the body ends when the connection closes.
  bool no_length = false;
  // Static server only: when larger than the body, the Content-Length announced; the connection
  // closes after the body (a transfer broken off).
  std::size_t declared_length = 0;
  // TLS server only: the body goes out `trickle_bytes` at a time with `trickle_ms` before each
  // piece (a slow download), cut short when the server stops.
  std::size_t trickle_bytes = 0;
  int trickle_ms = 0;

  static Reply make(int status, std::string body, std::string content_type, int stall_ms = 0) {
    Reply r;
    r.status = status;
    r.body = std::move(body);
    r.content_type = std::move(content_type);
    r.stall_ms = stall_ms;
    return r;
  }
  static Reply json(const nlohmann::ordered_json& value, int status = 200) {
    return make(status, value.dump(), "application/json");
  }
  static Reply text(std::string body, int status = 200) { return make(status, std::move(body), "text/plain"); }
  static Reply empty(int status) { return make(status, "", "application/json"); }
  // An error as the League client answers one: {"errorCode", "httpStatus", "implementationDetails", "message"}.
  static Reply lcu_error(int status, const std::string& error_code, const std::string& message) {
    return json({{"errorCode", error_code}, {"httpStatus", status}, {"implementationDetails", nlohmann::ordered_json::object()},
                 {"message", message}},
                status);
  }
  static Reply stall(int ms) { return make(200, "{}", "application/json", ms); }
  static Reply trickle(std::string body, std::string content_type, std::size_t bytes, int ms) {
    Reply r = make(200, std::move(body), std::move(content_type));
    r.trickle_bytes = bytes;
    r.trickle_ms = ms;
    return r;
  }
};

struct RecordedRequest {
  std::string method;
  std::string path;
  std::string body;
  bool authorized = false;
  std::string authorization;  // the Authorization header as it came (empty: none)
};

class FakeServer {
 public:
  // With a password, every request must carry Basic auth "riot:<password>" or gets 401.
  explicit FakeServer(std::optional<std::string> password = std::nullopt);
  ~FakeServer();
  FakeServer(const FakeServer&) = delete;
  FakeServer& operator=(const FakeServer&) = delete;

  int port() const { return port_; }
  std::string base_url() const { return "https://127.0.0.1:" + std::to_string(port_); }
  // The server's self-signed certificate (PEM), for a client that should trust it.
  const std::string& certificate_pem() const { return certificate_pem_; }

  // The client restarted: from now on only the new password is accepted.
  void set_password(const std::string& password);
  void set(const std::string& method, const std::string& path, Reply reply);
  // Answers this request only when its body is exactly `body` (takes precedence over set()).
  void set_body_reply(const std::string& method, const std::string& path, const std::string& body, Reply reply);
  // For every path without a script. Unset: 404, with the client's error record on a server with a
  // password (the League client's API), with an empty body otherwise.
  void set_default(std::optional<Reply> reply);
  // A stand-in with state of its own (the rune pages): asked first; absent lets the scripts answer.
  using Handler = std::function<std::optional<Reply>(const std::string& method, const std::string& path,
                                                     const std::string& body)>;
  void set_handler(Handler handler);
  // A stand-in for the paths beginning with `prefix` only, asked before the one above (several
  // stand-ins on one client: the rune pages and the game settings). Null removes it.
  void set_handler(const std::string& prefix, Handler handler);
  // A client that hangs: every request from now on is taken and never answered, until this is
  // switched off again (then they are answered as scripted) or the server stops.
  void set_silent(bool silent);
  void stop();  // closes the port: later connections are refused

  std::vector<RecordedRequest> requests() const;
  std::size_t count(const std::string& method, const std::string& path) const;
  void clear_requests();

 private:
  Reply handle(const std::string& method, const std::string& path, const std::string& body,
               const std::string& authorization);

  std::string certificate_pem_;
  std::optional<std::string> expected_auth_;  // the whole Authorization header; none: no auth
  std::unique_ptr<httplib::Server> server_;
  ServerThread thread_;  // runs *server_
  int port_ = 0;
  mutable std::mutex mutex_;
  std::condition_variable stop_cv_;
  bool stopping_ = false;
  bool silent_ = false;
  std::map<std::pair<std::string, std::string>, Reply> script_;
  std::map<std::tuple<std::string, std::string, std::string>, Reply> body_script_;
  std::optional<Reply> default_;
  Handler handler_;
  std::map<std::string, Handler> prefix_handlers_;
  std::vector<RecordedRequest> requests_;
};

// A port that takes TCP connections (the kernel completes them) and never says a word: a client
// hung before its TLS handshake.
class SilentListener {
 public:
  SilentListener();
  ~SilentListener();
  SilentListener(const SilentListener&) = delete;
  SilentListener& operator=(const SilentListener&) = delete;
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// A process whose command line looks like the League client's, for the process scan.
class FakeClientProcess {
 public:
  explicit FakeClientProcess(std::vector<std::string> args);  // args[0] is the name it shows
  ~FakeClientProcess();
  long pid() const { return pid_; }

 private:
  long pid_ = -1;
};

}  // namespace vantrel::fakes
