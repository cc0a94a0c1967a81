#pragma once
// Runs a stand-in HTTP(S) server on a thread of its own and stops it without waiting out its
// clients' kept-alive connections.
#include <atomic>
#include <functional>
#include <mutex>
#include <set>
#include <thread>

namespace httplib {
class Server;
struct Request;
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
  // From a handler: the connection of `req` is closed once its answer is out (an answer whose
  // end is the connection's end).
  void close_after_answer(const httplib::Request& req);

 private:
  // Calls `f` with each connected socket of this process whose own end is 127.0.0.1:port_ and
  // the client's port.
  void for_each_connection(const std::function<void(int socket, int client_port)>& f);

  httplib::Server* server_ = nullptr;
  int port_ = 0;
  std::thread thread_;
  std::atomic<bool> done_{false};
  std::mutex mutex_;
  std::multiset<int> answering_;  // client ports of the requests being answered
  std::set<int> closing_;         // client ports whose connection ends with the answer
};

}  // namespace vantrel::fakes
