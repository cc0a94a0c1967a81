// Fetches the driver for the browser this machine has (as the crawl would, before it starts the
// browser) from stand-in download services that only trust a certificate of their own, and prints
// one JSON object: the browser's kind and version and where the driver was kept.
//   vantrel_driver_fetch BASE HOST CA_FILE   (BASE/cft: Chrome for Testing's index; BASE/edge: Microsoft's)
#include <iostream>

#include "core/json_io.hpp"
#include "core/log.hpp"
#include "platform/text.hpp"
#include "maintenance/stats_scraper.hpp"

using namespace vantrel;
using namespace vantrel::maintenance;

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "用法: vantrel_driver_fetch 地址 主机 证书\n";
    return 2;
  }
  // The download's own lines go to standard error: standard output is the one object.
  set_log_sink([](std::string_view line) { std::cerr << line << "\n"; });
  ScraperOptions o;
  o.driver_download_url = std::string(argv[1]) + "/cft";
  o.driver_download_host = argv[2];
  o.edge_download_url = std::string(argv[1]) + "/edge";
  o.edge_download_host = argv[2];
  // The certificate lies in a folder with a Chinese name: its path from the wide command line.
  o.driver_ca_file = vantrel::platform::utf8_path(vantrel::platform::utf8_arguments(argc, argv)[3]);
  o.interrupted = [] { return false; };
  HeroScraper scraper(o);
  const auto report = scraper.browser_report();
  if (!report) {
    std::cerr << no_browser_message() << "\n";
    return 1;
  }
  const auto driver = scraper.download_driver_for(report->browser);
  ojson out = {{"kind", browser_kind_name(report->browser.kind)},
               {"version", report->browser.version.value_or("")},
               {"driver", driver ? ojson(path_utf8(driver->path)) : ojson(nullptr)},
               {"driver_version", driver ? ojson(driver->version) : ojson(nullptr)}};
  std::cout << dump_json(out, -1) << std::endl;
  return driver ? 0 : 1;
}
