#pragma once
// Runs a stand-in HTTP(S) server on a thread of its own and stops it without waiting out its
// clients' kept-alive connections.
#include <atomic>
#include <mutex>
#include <set>
#include <thread>

namespace httplib {
class Server;
}

namespace vantrel::fakes {

class ServerThread {
 public:
  ServerThread() = default;
  ~ServerThread() { stop(); }
  ServerThread(const ServerThread&) = delete;
  ServerThread& operator=(const ServerThread&) = delete;

  // Runs `server`, bound to 127.0.0.1:`port`, until stop(); returns once it takes connections.
  // The server's pre-routing handler and logger are taken for this.
  void start(httplib::Server& server, int port);
  // Closes the port, ends the connections the server still holds once their answer is out, and
  // waits for the server. A connection kept alive by a client that is still around (the
  // program's libcurl handles live as long as their thread) would otherwise hold a worker, and
  // so the stop, for the library's whole keep-alive wait: 5 s per stand-in.
  void stop();

 private:
  void end_idle_connections();

  httplib::Server* server_ = nullptr;
  int port_ = 0;
  std::thread thread_;
  std::atomic<bool> done_{false};
  std::mutex mutex_;
  std::multiset<int> answering_;  // client ports of the requests being answered
};

}  // namespace vantrel::fakes
