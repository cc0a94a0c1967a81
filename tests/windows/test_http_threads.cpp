// Each thread keeps its own libcurl handles (and their open connections) for the requests it makes;
// they must be released when the thread ends, while other threads go on allocating. MinGW's
// emulated thread-local storage frees a thread's block before the thread's thread_local
// destructors run, so a destructor there reads freed memory: the program crashed at thread exit.
#include <gtest/gtest.h>

#include <winsock2.h>
#include <ws2tcpip.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "net/http.hpp"

namespace {

// An HTTP/1.1 server on 127.0.0.1 that keeps connections open and counts the ones the client closed.
class KeepAliveServer {
 public:
  KeepAliveServer() {
    WSADATA wsa;
    WSAStartup(MAKEWORD(2, 2), &wsa);
    listener_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    int len = sizeof addr;
    getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    listen(listener_, 16);
    acceptor_ = std::thread([this] { accept_loop(); });
  }
  ~KeepAliveServer() {
    closesocket(listener_);
    acceptor_.join();
    for (auto& t : connections_) t.join();
    WSACleanup();
  }
  int port() const { return port_; }
  int closed() const { return closed_.load(); }

 private:
  void accept_loop() {
    while (true) {
      SOCKET s = accept(listener_, nullptr, nullptr);
      if (s == INVALID_SOCKET) return;
      std::lock_guard lock(m_);
      connections_.emplace_back([this, s] { serve(s); });
    }
  }
  void serve(SOCKET s) {
    std::string in;
    char buf[4096];
    while (true) {
      const int n = recv(s, buf, sizeof buf, 0);
      if (n <= 0) break;
      in.append(buf, n);
      while (in.find("\r\n\r\n") != std::string::npos) {
        in.erase(0, in.find("\r\n\r\n") + 4);
        const char reply[] = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: keep-alive\r\n\r\nok";
        send(s, reply, int(sizeof reply - 1), 0);
      }
    }
    closesocket(s);
    ++closed_;
  }

  SOCKET listener_ = INVALID_SOCKET;
  int port_ = 0;
  std::thread acceptor_;
  std::mutex m_;
  std::vector<std::thread> connections_;
  std::atomic<int> closed_{0};
};

TEST(HttpThreads, EndingThreadsReleaseTheirConnectionsWhileOthersAllocate) {
  KeepAliveServer server;
  // Small blocks like the ones a thread's thread-local storage lives in, taken and filled as soon
  // as they are free.
  std::atomic<bool> churning{true};
  std::thread churn([&] {
    std::vector<char*> blocks;
    while (churning) {
      for (int i = 0; i < 64; ++i) {
        char* b = new char[16 + i % 48];
        std::memset(b, 0xff, 16 + i % 48);
        blocks.push_back(b);
      }
      for (char* b : blocks) delete[] b;
      blocks.clear();
    }
  });
  constexpr int THREADS = 40;
  std::atomic<int> answered{0};
  for (int i = 0; i < THREADS; ++i) {
    std::thread([&] {
      for (int r = 0; r < 2; ++r) {
        vantrel::net::HttpRequest req;
        req.url = "http://127.0.0.1:" + std::to_string(server.port()) + "/x";
        const auto result = vantrel::net::perform(req);
        if (result.response && result.response->status == 200 && result.response->body == "ok") ++answered;
      }
    }).join();
  }
  churning = false;
  churn.join();
  EXPECT_EQ(answered.load(), THREADS * 2);
  // Two requests of a thread share one kept connection, closed when the thread ends.
  for (int i = 0; i < 100 && server.closed() < THREADS; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(server.closed(), THREADS);
}

}  // namespace
