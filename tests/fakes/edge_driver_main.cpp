// A stand-in for Microsoft's Edge driver (msedgedriver), which cannot run here: no Edge for it to
// drive. It speaks the W3C WebDriver protocol as the driver does, enough for a session to be
// made, given tabs and ended: GET /status, POST /session (only for the capabilities Edge's driver
// takes: browserName "MicrosoftEdge" with "ms:edgeOptions"; otherwise "session not created"; the
// answer names the browser's DevTools address in ms:edgeOptions.debuggerAddress as the driver
// does, and a session asking to attach to that address gets it back), POST /session/{id}/timeouts,
// GET /session/{id}/title, POST /session/{id}/window/new, POST and DELETE /session/{id}/window,
// GET /session/{id}/window/handles, DELETE /session/{id}. Every session's capabilities are
// appended as one JSON line to the file named by VANTREL_EDGE_DRIVER_RECORD.
//   msedgedriver --version | --port=N [--log-path=...]
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <set>
#include <string>
#include <vector>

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
  std::set<std::string> sessions;
  std::vector<std::string> tabs{"tab-1"};  // the browser's tabs; it opens with one
  int made = 0;
  const std::string devtools = "localhost:" + std::to_string(port + 1);
  const auto known = [&](const httplib::Request& req, httplib::Response& res) {
    if (sessions.count(req.matches[1])) return true;
    error(res, 404, "invalid session id", "invalid session id");
    return false;
  };
  server.Get("/status", [](const httplib::Request&, httplib::Response& res) {
    answer(res, 200, {{"ready", true}, {"message", "ready"}});
  });
  server.Post("/session", [&](const httplib::Request& req, httplib::Response& res) {
    const ojson body = ojson::parse(req.body, nullptr, false);
    const ojson caps = body.is_object() ? body.value("capabilities", ojson::object()).value("alwaysMatch", ojson::object())
                                        : ojson::object();
    if (const char* record = std::getenv("VANTREL_EDGE_DRIVER_RECORD"))
      std::ofstream(record, std::ios::app) << caps.dump() << "\n";
    if (caps.value("browserName", "") != "MicrosoftEdge" || !caps.contains("ms:edgeOptions") || !caps["ms:edgeOptions"].is_object())
      return error(res, 500, "session not created", "No matching capabilities found");
    const ojson& edge = caps["ms:edgeOptions"];
    if (edge.contains("debuggerAddress") && edge["debuggerAddress"] != devtools)
      return error(res, 500, "session not created", "cannot connect to microsoft edge at " + edge.value("debuggerAddress", ""));
    const std::string id = "stand-in-session-" + std::to_string(++made);
    sessions.insert(id);
    answer(res, 200, {{"sessionId", id}, {"capabilities", {{"browserName", "msedge"}, {"ms:edgeOptions", {{"debuggerAddress", devtools}}}}}});
  });
  server.Post(R"(/session/([^/]+)/timeouts)", [&](const httplib::Request& req, httplib::Response& res) {
    if (known(req, res)) answer(res, 200, nullptr);
  });
  server.Get(R"(/session/([^/]+)/title)", [&](const httplib::Request& req, httplib::Response& res) {
    if (known(req, res)) answer(res, 200, "");
  });
  server.Post(R"(/session/([^/]+)/window/new)", [&](const httplib::Request& req, httplib::Response& res) {
    if (!known(req, res)) return;
    tabs.push_back("tab-" + std::to_string(tabs.size() + 1));
    answer(res, 200, {{"handle", tabs.back()}, {"type", "tab"}});
  });
  server.Post(R"(/session/([^/]+)/window)", [&](const httplib::Request& req, httplib::Response& res) {
    if (known(req, res)) answer(res, 200, nullptr);
  });
  // The stand-in keeps no current tab per session: a close takes the oldest tab still open.
  server.Delete(R"(/session/([^/]+)/window)", [&](const httplib::Request& req, httplib::Response& res) {
    if (!known(req, res)) return;
    if (!tabs.empty()) tabs.erase(tabs.begin());
    answer(res, 200, tabs);
  });
  server.Get(R"(/session/([^/]+)/window/handles)", [&](const httplib::Request& req, httplib::Response& res) {
    if (known(req, res)) answer(res, 200, tabs);
  });
  server.Delete(R"(/session/([^/]+))", [&](const httplib::Request& req, httplib::Response& res) {
    sessions.erase(req.matches[1]);
    answer(res, 200, nullptr);
  });
  server.listen("127.0.0.1", port);
  return 0;
}
