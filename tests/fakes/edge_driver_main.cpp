// A stand-in for Microsoft's Edge driver (msedgedriver), which cannot run here: no Edge for it to
// drive. It speaks the W3C WebDriver protocol as the driver does, enough for a session to be
// made and ended: GET /status, POST /session (only for the capabilities Edge's driver takes:
// browserName "MicrosoftEdge" with "ms:edgeOptions"; otherwise "session not created"), POST
// /session/{id}/timeouts, GET /session/{id}/title, DELETE /session/{id}. Every session's
// capabilities are appended as one JSON line to the file named by VANTREL_EDGE_DRIVER_RECORD.
//   msedgedriver --version | --port=N [--log-path=...]
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>

using ojson = nlohmann::ordered_json;

namespace {

void answer(httplib::Response& res, int status, const ojson& value) {
  res.status = status;
  res.set_content(ojson{{"value", value}}.dump(), "application/json; charset=utf-8");
}

void error(httplib::Response& res, int status, const std::string& code, const std::string& message) {
  answer(res, status, {{"error", code}, {"message", message}, {"stacktrace", ""}});
}

}  // namespace

int main(int argc, char** argv) {
  int port = 0;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--version") == 0) {
      std::cout << "Microsoft Edge WebDriver 131.0.2903.86 (stand-in)" << std::endl;
      return 0;
    }
    if (std::strncmp(argv[i], "--port=", 7) == 0) port = std::atoi(argv[i] + 7);
  }
  if (port <= 0) return 2;
  httplib::Server server;
  std::string session;
  server.Get("/status", [](const httplib::Request&, httplib::Response& res) {
    answer(res, 200, {{"ready", true}, {"message", "ready"}});
  });
  server.Post("/session", [&](const httplib::Request& req, httplib::Response& res) {
    const ojson body = ojson::parse(req.body, nullptr, false);
    const ojson caps = body.is_object() ? body.value("capabilities", ojson::object()).value("alwaysMatch", ojson::object())
                                        : ojson::object();
    if (const char* record = std::getenv("VANTREL_EDGE_DRIVER_RECORD"))
      std::ofstream(record, std::ios::app) << caps.dump() << "\n";
    if (caps.value("browserName", "") != "MicrosoftEdge" || !caps.contains("ms:edgeOptions"))
      return error(res, 500, "session not created", "No matching capabilities found");
    session = "stand-in-session";
    answer(res, 200, {{"sessionId", session}, {"capabilities", {{"browserName", "msedge"}}}});
  });
  server.Post(R"(/session/([^/]+)/timeouts)", [&](const httplib::Request& req, httplib::Response& res) {
    if (req.matches[1] != session) return error(res, 404, "invalid session id", "invalid session id");
    answer(res, 200, nullptr);
  });
  server.Get(R"(/session/([^/]+)/title)", [&](const httplib::Request& req, httplib::Response& res) {
    if (req.matches[1] != session) return error(res, 404, "invalid session id", "invalid session id");
    answer(res, 200, "");
  });
  server.Delete(R"(/session/([^/]+))", [&](const httplib::Request&, httplib::Response& res) {
    session.clear();
    answer(res, 200, nullptr);
  });
  server.listen("127.0.0.1", port);
  return 0;
}
