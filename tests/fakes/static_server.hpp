#pragma once
// A stand-in for the public file services (Data Dragon, CommunityDragon, the data repository):
// plain HTTP on 127.0.0.1, files served from a folder, with per-path scripts on top (a status, a
// portal page, an empty body, a run of failures before the file comes) and a record of what was
// asked and how many body bytes went out.
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "fakes/fake_server.hpp"

namespace vantrel::fakes {

class StaticServer {
 public:
  // Serves the files under `root` (none when empty) at their relative paths, and those that
  // `root`/routes.json names at the request paths it gives them.
  explicit StaticServer(std::filesystem::path root = {});
  ~StaticServer();
  StaticServer(const StaticServer&) = delete;
  StaticServer& operator=(const StaticServer&) = delete;

  int port() const { return port_; }
  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

  // Every request for `path` gets this reply instead of the file.
  void set(const std::string& path, Reply reply);
  // The next requests for `path` get these replies, one each; then the usual answer again.
  void queue(const std::string& path, std::deque<Reply> replies);
  void clear(const std::string& path);  // back to the file
  void stop();  // closes the port: later connections are refused

  std::size_t count(const std::string& path) const;
  std::size_t total_requests() const;
  std::uint64_t body_bytes_sent() const;

 private:
  Reply handle(const std::string& path);

  std::filesystem::path root_;
  std::map<std::string, std::string> routes_;  // request path -> file under root_
  std::unique_ptr<httplib::Server> server_;
  ServerThread thread_;  // runs *server_
  int port_ = 0;
  mutable std::mutex mutex_;
  std::map<std::string, Reply> fixed_;
  std::map<std::string, std::deque<Reply>> queued_;
  std::map<std::string, std::size_t> counts_;
  std::uint64_t bytes_ = 0;
};

}  // namespace vantrel::fakes
