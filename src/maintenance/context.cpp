#include "maintenance/context.hpp"

#include <cstdio>
#include <thread>

#include "core/config.hpp"
#include "maintenance/updater.hpp"

namespace vantrel::maintenance {

MaintenanceContext MaintenanceContext::from_config() {
  MaintenanceContext ctx;
  ctx.base_dir = BASE_DIR;
  ctx.data_dir = DATA_DIR;
  ctx.endpoints = load_endpoints(ctx.data_dir);
  remove_leftover_temp_files(ctx.data_dir);
  return ctx;
}

MaintenanceContext MaintenanceContext::for_base_dir(const std::filesystem::path& base_dir) {
  MaintenanceContext ctx;
  ctx.base_dir = base_dir;
  ctx.data_dir = base_dir / "data";
  ctx.endpoints = load_endpoints(ctx.data_dir);
  return ctx;
}

std::filesystem::path MaintenanceContext::augdata_dir() const { return base_dir / AUGDATA_DIRNAME; }

void MaintenanceContext::show_progress(std::string_view line) const {
  if (progress) {
    progress(line);
    return;
  }
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\r', stdout);
  std::fflush(stdout);
}

void MaintenanceContext::pause(std::chrono::milliseconds how_long) const {
  if (sleep) sleep(how_long);
  else std::this_thread::sleep_for(how_long);
}

std::chrono::system_clock::time_point MaintenanceContext::current_time() const {
  return now ? now() : std::chrono::system_clock::now();
}

double epoch_seconds(std::chrono::system_clock::time_point t) {
  return std::chrono::duration<double>(t.time_since_epoch()).count();
}

}  // namespace vantrel::maintenance
