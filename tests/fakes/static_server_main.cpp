// Serves a folder over plain HTTP on 127.0.0.1 until killed; prints the port on the first line.
// For timing the maintenance tools against the stand-in from the command line:
//   vantrel_static_server tests/fixtures/standin/cdragon &
#include <csignal>
#include <iostream>
#include <thread>

#include "fakes/static_server.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "用法: vantrel_static_server 目录\n";
    return 2;
  }
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);  // the server threads inherit the mask
  vantrel::fakes::StaticServer server(argv[1]);
  std::cout << server.port() << std::endl;
  int sig = 0;
  sigwait(&set, &sig);
  std::cerr << "served " << server.total_requests() << " requests, " << server.body_bytes_sent() << " body bytes\n";
  return 0;
}
