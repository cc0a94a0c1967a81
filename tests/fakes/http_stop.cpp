#include "fakes/http_stop.hpp"

#include <httplib.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace vantrel::fakes {

void ServerThread::start(httplib::Server& server, int port) {
  server_ = &server;
  port_ = port;
  server.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response&) {
    std::lock_guard lock(mutex_);
    answering_.insert(req.remote_port);
    return httplib::Server::HandlerResponse::Unhandled;
  });
  // Called once the answer has been written.
  server.set_logger([this](const httplib::Request& req, const httplib::Response&) {
    std::lock_guard lock(mutex_);
    if (auto it = answering_.find(req.remote_port); it != answering_.end()) answering_.erase(it);
  });
  thread_ = std::thread([this] {
    server_->listen_after_bind();
    done_ = true;
  });
  while (!server.is_running() && !done_) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void ServerThread::stop() {
  if (!thread_.joinable()) return;  // never started, or stopped before: the port may be another's by now
  server_->stop();                  // the listening socket is closed: nothing new is accepted
  while (!done_) {
    end_idle_connections();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  thread_.join();
}

// Shuts the reading side of this process's connected sockets whose own end is 127.0.0.1:port_
// and that are not being answered: the worker waiting for their next request sees the end.
void ServerThread::end_idle_connections() {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
    const int fd = std::atoi(entry.path().filename().c_str());
    // A duplicate holds on to the socket itself: the number may be closed and reused meanwhile.
    const int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (own < 0) continue;
    sockaddr_in local{}, peer{};
    socklen_t local_len = sizeof local, peer_len = sizeof peer;
    if (::getsockname(own, reinterpret_cast<sockaddr*>(&local), &local_len) == 0 && local.sin_family == AF_INET &&
        local.sin_addr.s_addr == htonl(INADDR_LOOPBACK) && ntohs(local.sin_port) == port_ &&
        ::getpeername(own, reinterpret_cast<sockaddr*>(&peer), &peer_len) == 0) {
      std::lock_guard lock(mutex_);
      if (!answering_.contains(ntohs(peer.sin_port))) ::shutdown(own, SHUT_RD);
    }
    ::close(own);
  }
}

}  // namespace vantrel::fakes
