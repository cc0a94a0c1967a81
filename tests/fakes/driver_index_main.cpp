// vantrel-driver-index: stand-ins for the two driver download services on one TLS server on
// 127.0.0.1, for the Windows programs under Wine. Chrome for Testing's JSON index of versions per
// major under /cft, its archives ("chromedriver-win64/chromedriver.exe") under /cft-dl; Microsoft's
// LATEST_RELEASE_<major>_WINDOWS files (UTF-16 with a byte-order mark, as Microsoft serves them)
// and archives ("msedgedriver.exe" at the top) under /edge. Writes its certificate to DIR/ca.pem,
// prints its port, answers until interrupted.
//   vantrel-driver-index DIR VERSION...     (each VERSION serves its major for both services)
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>

#include "fakes/fake_server.hpp"
#include "maintenance/zip_maker.hpp"

using vantrel::fakes::FakeServer;
using vantrel::fakes::Reply;
using ojson = nlohmann::ordered_json;

namespace {
volatile std::sig_atomic_t stop = 0;
extern "C" void on_signal(int) { stop = 1; }

std::string major_of(const std::string& version) { return version.substr(0, version.find('.')); }
}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::cerr << "用法: vantrel-driver-index 目录 版本...\n";
    return 2;
  }
  const std::filesystem::path dir = argv[1];
  FakeServer server;
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "ca.pem") << server.certificate_pem();
  // Addressed by name, as a real download host is (the certificate names it).
  const std::string base = "https://localhost:" + std::to_string(server.port());
  ojson milestones = ojson::object();
  for (int i = 2; i < argc; ++i) {
    const std::string version = argv[i], major = major_of(version);
    const std::string cft_path = "/cft-dl/" + version + "/win64/chromedriver-win64.zip";
    milestones[major] = {{"milestone", major},
                         {"version", version},
                         {"downloads", {{"chromedriver", {{{"platform", "win64"}, {"url", base + cft_path}}}}}}};
    server.set("GET", cft_path,
               Reply::make(200, vantrel::testing_support::make_zip("chromedriver-win64/chromedriver.exe",
                                                                    "stand-in chromedriver " + version, true),
                           "application/zip"));
    std::string utf16 = "\xFF\xFE";
    for (char c : version + "\r\n") utf16 += std::string{c, '\0'};
    server.set("GET", "/edge/LATEST_RELEASE_" + major + "_WINDOWS", Reply::make(200, utf16, "application/octet-stream"));
    server.set("GET", "/edge/" + version + "/edgedriver_win64.zip",
               Reply::make(200, vantrel::testing_support::make_zip("msedgedriver.exe", "stand-in msedgedriver " + version, true),
                           "application/zip"));
  }
  server.set("GET", "/cft/latest-versions-per-milestone-with-downloads.json", Reply::json({{"milestones", milestones}}));
  std::cout << server.port() << std::endl;
  std::signal(SIGINT, on_signal);
  std::signal(SIGTERM, on_signal);
  while (!stop) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  return 0;
}
