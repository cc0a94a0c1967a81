#include "fakes/static_server.hpp"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace vantrel::fakes {

StaticServer::StaticServer(std::filesystem::path root) : root_(std::move(root)) {
  // routes.json in the root maps request paths to files stored under another name.
  if (!root_.empty()) {
    std::ifstream in(root_ / "routes.json", std::ios::binary);
    if (in) {
      const nlohmann::json routes = nlohmann::json::parse(in);
      for (auto it = routes.begin(); it != routes.end(); ++it) routes_[it.key()] = it.value().get<std::string>();
    }
  }
  server_ = std::make_unique<httplib::Server>();
  server_->Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
    Reply reply = handle(req.path);
    if (reply.stall_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(reply.stall_ms));
    res.status = reply.status;
    if (reply.no_length) {
      thread_.close_after_answer(req);
      res.set_content_provider(reply.content_type, [body = reply.body](std::size_t, httplib::DataSink& sink) {
        sink.write(body.data(), body.size());
        sink.done();
        return true;
      });
    } else if (reply.declared_length > reply.body.size()) {
      res.set_content_provider(reply.declared_length, reply.content_type,
                               [body = reply.body](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                 if (offset < body.size()) sink.write(body.data() + offset, body.size() - offset);
                                 return offset < body.size();  // false: the connection is dropped
                               });
    } else {
      res.set_content(reply.body, reply.content_type.c_str());
    }
  });
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("static server: cannot bind");
  thread_.start(*server_, port_);
}

StaticServer::~StaticServer() { stop(); }

void StaticServer::stop() { thread_.stop(); }

void StaticServer::set(const std::string& path, Reply reply) {
  std::lock_guard lock(mutex_);
  fixed_[path] = std::move(reply);
}

void StaticServer::queue(const std::string& path, std::deque<Reply> replies) {
  std::lock_guard lock(mutex_);
  queued_[path] = std::move(replies);
}

void StaticServer::clear(const std::string& path) {
  std::lock_guard lock(mutex_);
  fixed_.erase(path);
  queued_.erase(path);
}

std::size_t StaticServer::count(const std::string& path) const {
  std::lock_guard lock(mutex_);
  const auto it = counts_.find(path);
  return it == counts_.end() ? 0 : it->second;
}

std::size_t StaticServer::total_requests() const {
  std::lock_guard lock(mutex_);
  std::size_t n = 0;
  for (const auto& [path, c] : counts_) n += c;
  return n;
}

std::uint64_t StaticServer::body_bytes_sent() const {
  std::lock_guard lock(mutex_);
  return bytes_;
}

Reply StaticServer::handle(const std::string& path) {
  std::lock_guard lock(mutex_);
  ++counts_[path];
  Reply reply = Reply::text("not found", 404);
  if (auto q = queued_.find(path); q != queued_.end() && !q->second.empty()) {
    reply = std::move(q->second.front());
    q->second.pop_front();
  } else if (auto f = fixed_.find(path); f != fixed_.end()) {
    reply = f->second;
  } else if (!root_.empty() && path.find("..") == std::string::npos) {
    const auto route = routes_.find(path);
    const auto file = root_ / (route != routes_.end() ? std::filesystem::path(route->second)
                                                      : std::filesystem::path(path).relative_path());
    std::error_code ec;
    if (std::filesystem::is_regular_file(file, ec)) {
      std::ifstream in(file, std::ios::binary);
      std::ostringstream body;
      body << in.rdbuf();
      // Not a compressible type: httplib would brotli-compress a 30 MB file for minutes when the
      // client accepts it, which the real services do not.
      reply = Reply::make(200, body.str(), "application/octet-stream");
    }
  }
  bytes_ += reply.body.size();
  return reply;
}

}  // namespace vantrel::fakes
