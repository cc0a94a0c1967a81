#include "fakes/fake_server.hpp"

#include <httplib.h>
#include <openssl/pem.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <stdexcept>

namespace vantrel::fakes {

SelfSignedCertificate::SelfSignedCertificate(bool subject_alt_name) {
  key = EVP_EC_gen("P-256");
  cert = X509_new();
  ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
  X509_gmtime_adj(X509_getm_notBefore(cert), 0);
  X509_gmtime_adj(X509_getm_notAfter(cert), 24 * 3600);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
  X509_set_issuer_name(cert, name);
  if (subject_alt_name) {
    X509_set_version(cert, X509_VERSION_3);  // extensions need a version 3 certificate
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
    if (X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost")) {
      X509_add_ext(cert, ext, -1);
      X509_EXTENSION_free(ext);
    }
  }
  X509_sign(cert, key, EVP_sha256());
}

SelfSignedCertificate::~SelfSignedCertificate() {
  X509_free(cert);
  EVP_PKEY_free(key);
}

std::string basic_auth_value(const std::string& password) {
  static const char* tbl = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  const std::string in = "riot:" + password;
  std::string out;
  int val = 0, bits = -6;
  for (unsigned char c : in) {
    val = (val << 8) + c;
    bits += 8;
    while (bits >= 0) {
      out.push_back(tbl[(val >> bits) & 0x3F]);
      bits -= 6;
    }
  }
  if (bits > -6) out.push_back(tbl[((val << 8) >> (bits + 8)) & 0x3F]);
  while (out.size() % 4) out.push_back('=');
  return "Basic " + out;
}

FakeServer::FakeServer(std::optional<std::string> password) {
  if (password) expected_auth_ = basic_auth_value(*password);
  // The League client's stand-ins (with a password) have its kind of certificate; the public
  // services' stand-ins name their host as public services do.
  SelfSignedCertificate c(/*subject_alt_name=*/!password);
  if (BIO* bio = BIO_new(BIO_s_mem())) {
    if (PEM_write_bio_X509(bio, c.cert) == 1) {
      char* data = nullptr;
      const long n = BIO_get_mem_data(bio, &data);
      certificate_pem_.assign(data, static_cast<std::size_t>(n));
    }
    BIO_free(bio);
  }
  server_ = std::make_unique<httplib::SSLServer>(c.cert, c.key);
  // Without it a small answer waits for the client's delayed acknowledgement: ~40 ms a request.
  server_->set_tcp_nodelay(true);
  auto handler = [this](const httplib::Request& req, httplib::Response& res) {
    Reply reply = handle(req.method, req.path, req.body, req.get_header_value("Authorization"));
    res.status = reply.status;
    if (!reply.location.empty()) res.set_header("Location", reply.location);
    if (reply.trickle_bytes > 0 && !reply.body.empty()) {
      res.set_content_provider(
          reply.body.size(), reply.content_type,
          [this, body = reply.body, piece = reply.trickle_bytes, pause = std::chrono::milliseconds(reply.trickle_ms)](
              std::size_t offset, std::size_t, httplib::DataSink& sink) {
            {
              std::unique_lock lock(mutex_);
              if (stop_cv_.wait_for(lock, pause, [this] { return stopping_; })) return false;
            }
            return sink.write(body.data() + offset, std::min(piece, body.size() - offset));
          });
    } else if (!reply.body.empty() || reply.status != 204) {
      res.set_content(reply.body, reply.content_type.c_str());
    }
  };
  server_->Get(".*", handler);
  server_->Post(".*", handler);
  server_->Put(".*", handler);
  server_->Delete(".*", handler);
  server_->Patch(".*", handler);
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("fake server: cannot bind");
  thread_.start(*server_, port_);
}

FakeServer::~FakeServer() { stop(); }

void FakeServer::stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  stop_cv_.notify_all();
  thread_.stop();
}

void FakeServer::set(const std::string& method, const std::string& path, Reply reply) {
  std::lock_guard lock(mutex_);
  script_[{method, path}] = std::move(reply);
}

void FakeServer::set_body_reply(const std::string& method, const std::string& path, const std::string& body,
                                Reply reply) {
  std::lock_guard lock(mutex_);
  body_script_[{method, path, body}] = std::move(reply);
}

void FakeServer::set_default(std::optional<Reply> reply) {
  std::lock_guard lock(mutex_);
  default_ = std::move(reply);
}

void FakeServer::set_handler(Handler handler) {
  std::lock_guard lock(mutex_);
  handler_ = std::move(handler);
}

void FakeServer::set_handler(const std::string& prefix, Handler handler) {
  std::lock_guard lock(mutex_);
  if (handler) prefix_handlers_[prefix] = std::move(handler);
  else prefix_handlers_.erase(prefix);
}

void FakeServer::set_silent(bool silent) {
  {
    std::lock_guard lock(mutex_);
    silent_ = silent;
  }
  stop_cv_.notify_all();
}

void FakeServer::set_password(const std::string& password) {
  std::lock_guard lock(mutex_);
  expected_auth_ = basic_auth_value(password);
}

Reply FakeServer::handle(const std::string& method, const std::string& path, const std::string& body,
                         const std::string& authorization) {
  std::unique_lock lock(mutex_);
  const bool authorized = !expected_auth_ || authorization == *expected_auth_;
  requests_.push_back({method, path, body, authorized, authorization});
  stop_cv_.wait(lock, [this] { return stopping_ || !silent_; });
  if (!authorized) return Reply::json({{"message", "unauthorized"}}, 401);
  Reply reply = expected_auth_ ? Reply::lcu_error(404, "RESOURCE_NOT_FOUND", "Invalid URI format") : Reply::empty(404);
  std::optional<Reply> handled;
  for (const auto& [prefix, h] : prefix_handlers_)
    if (!handled && path.rfind(prefix, 0) == 0) handled = h(method, path, body);
  if (!handled && handler_) handled = handler_(method, path, body);
  if (handled) reply = *handled;
  else if (auto b = body_script_.find({method, path, body}); b != body_script_.end()) reply = b->second;
  else if (auto it = script_.find({method, path}); it != script_.end()) reply = it->second;
  else if (default_) reply = *default_;
  if (reply.stall_ms > 0)
    stop_cv_.wait_for(lock, std::chrono::milliseconds(reply.stall_ms), [this] { return stopping_; });
  return reply;
}

std::vector<RecordedRequest> FakeServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::size_t FakeServer::count(const std::string& method, const std::string& path) const {
  std::lock_guard lock(mutex_);
  std::size_t n = 0;
  for (const auto& r : requests_) n += (r.method == method && r.path == path) ? 1 : 0;
  return n;
}

void FakeServer::clear_requests() {
  std::lock_guard lock(mutex_);
  requests_.clear();
}

SilentListener::SilentListener() {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) throw std::runtime_error("silent listener: socket failed");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(fd_, 64) != 0 ||
      ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    ::close(fd_);
    throw std::runtime_error("silent listener: cannot listen");
  }
  port_ = ntohs(addr.sin_port);
}

SilentListener::~SilentListener() {
  if (fd_ >= 0) ::close(fd_);
}

FakeClientProcess::FakeClientProcess(std::vector<std::string> args) {
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(VANTREL_IDLE_PROCESS, argv.data());  // never returns unless exec failed
    _exit(127);
  }
  pid_ = pid;
  // Wait until the exec has replaced the forked copy's command line.
  const std::string expected = args.front();
  for (int i = 0; i < 2000; ++i) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
    std::string first;
    std::getline(in, first, '\0');
    if (first == expected) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

FakeClientProcess::~FakeClientProcess() {
  if (pid_ > 0) {
    kill(static_cast<pid_t>(pid_), SIGKILL);
    waitpid(static_cast<pid_t>(pid_), nullptr, 0);
  }
}

}  // namespace vantrel::fakes
