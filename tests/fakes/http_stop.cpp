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
    bool close = false;
    {
      std::lock_guard lock(mutex_);
      if (auto it = answering_.find(req.remote_port); it != answering_.end()) answering_.erase(it);
      close = closing_.erase(req.remote_port) > 0;
    }
    if (close)
      for_each_connection([&](int socket, int client_port) {
        if (client_port == req.remote_port) ::shutdown(socket, SHUT_RDWR);
      });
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
    // The worker waiting for the next request on an idle connection sees its end.
    for_each_connection([this](int socket, int client_port) {
      std::lock_guard lock(mutex_);
      if (!answering_.contains(client_port)) ::shutdown(socket, SHUT_RD);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  thread_.join();
}

void ServerThread::close_after_answer(const httplib::Request& req) {
  std::lock_guard lock(mutex_);
  closing_.insert(req.remote_port);
}

void ServerThread::for_each_connection(const std::function<void(int socket, int client_port)>& f) {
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
        ::getpeername(own, reinterpret_cast<sockaddr*>(&peer), &peer_len) == 0)
      f(own, ntohs(peer.sin_port));
    ::close(own);
  }
}

}  // namespace vantrel::fakes
