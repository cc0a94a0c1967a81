#pragma once
// A small W3C WebDriver client over the HTTP client: enough to drive a headless Chromium through
// chromedriver (new session, navigate, find and wait for elements, run scripts, title, tabs, delete
// session), plus the owner of one chromedriver process and the browser it starts, which further
// sessions can share, each driving a tab of its own.
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace vantrel::platform {
class ChildProcess;
}

namespace vantrel::net {

// A failed WebDriver command. `code` is the W3C error code of the driver's answer ("no such
// element", "session not created", "invalid session id", ...), or "connection" when the driver
// could not be reached at all.
class WebDriverError : public std::runtime_error {
 public:
  WebDriverError(std::string code, const std::string& message)
      : std::runtime_error(message), code_(std::move(code)) {}
  const std::string& code() const { return code_; }

 private:
  std::string code_;
};

// One session on a WebDriver server. Commands throw WebDriverError.
class WebDriverSession {
 public:
  // POST /session with {"capabilities": {"alwaysMatch": capabilities}}.
  WebDriverSession(std::string server_url, const nlohmann::ordered_json& capabilities,
                   std::chrono::milliseconds command_timeout = std::chrono::seconds(60),
                   std::function<bool()> abandon = {});
  ~WebDriverSession();  // quit(), errors ignored
  WebDriverSession(const WebDriverSession&) = delete;
  WebDriverSession& operator=(const WebDriverSession&) = delete;

  const std::string& id() const { return id_; }
  const nlohmann::ordered_json& capabilities() const { return capabilities_; }

  void set_timeouts(std::optional<std::chrono::milliseconds> page_load, std::optional<std::chrono::milliseconds> script,
                    std::optional<std::chrono::milliseconds> implicit);
  void navigate(const std::string& url);
  std::string title();
  std::string current_url();
  // Runs `script` as a function body in the page (arguments in `arguments`) and returns its value.
  nlohmann::ordered_json execute_script(const std::string& script,
                                        const nlohmann::ordered_json& args = nlohmann::ordered_json::array());
  // Element references matching a CSS selector, in document order.
  std::vector<std::string> find_elements(const std::string& css);
  std::string element_text(const std::string& element);
  void click(const std::string& element);
  // Polls find_elements until one matches; false when none came within `timeout`.
  bool wait_for_element(const std::string& css, std::chrono::milliseconds timeout,
                        std::chrono::milliseconds poll = std::chrono::milliseconds(200));
  // The handles of every tab of the browser.
  std::vector<std::string> window_handles();
  // Opens a new tab and makes it the session's current one.
  void open_tab();
  // Closes the current tab.
  void close_window();
  // A fresh tab in place of the current one, which is closed (its page and, when no other tab
  // uses it, its renderer process go with it).
  void renew_tab();
  // DELETE /session/{id}; the driver then closes the browser (a session attached to a browser
  // another session started only lets go of it). Idempotent.
  void quit();
  // Forgets the session without asking the driver (for a driver about to be ended).
  void forget() { id_.clear(); }

 private:
  nlohmann::ordered_json command(const char* method, const std::string& path,
                                 const std::optional<nlohmann::ordered_json>& body = std::nullopt);
  std::string new_tab();  // opens one, leaving the current tab current; its handle

  std::string server_url_;
  std::string id_;
  nlohmann::ordered_json capabilities_;
  std::chrono::milliseconds command_timeout_;
  std::function<bool()> abandon_;  // every command gives up its wait when this says so
};

// Sends one command to a WebDriver server and returns its "value"; throws WebDriverError on an
// error answer or when the server cannot be reached, and with code "abandoned" when `abandon`
// said so while the command waited (a page load, say).
nlohmann::ordered_json webdriver_command(const std::string& server_url, const char* method, const std::string& path,
                                         const std::optional<nlohmann::ordered_json>& body,
                                         std::chrono::milliseconds timeout,
                                         const std::function<bool()>& abandon = {});

// A headless Chromium driven through a chromedriver process of our own. The driver and the
// browser run in a process group of their own with a fresh profile folder; close() (and the
// destructor) ends the session, then the whole group, then any straggler whose command line names
// the profile folder, and removes the folder.
class ChromeBrowser {
 public:
  struct Options {
    std::filesystem::path driver;                // the chromedriver (or msedgedriver) executable
    std::optional<std::filesystem::path> binary;  // the browser; absent: the driver's own choice
    // Microsoft Edge through msedgedriver: the same protocol under Edge's capability names.
    bool edge = false;
    std::vector<std::string> args;               // browser switches, without --user-data-dir
    nlohmann::ordered_json prefs = nlohmann::ordered_json::object();
    std::vector<std::string> exclude_switches;
    std::string page_load_strategy = "normal";
    // The profile folder is made under this one ("vantrel-chrome-<pid>-<n>"); empty: the system's
    // temporary folder.
    std::filesystem::path profile_parent;
    std::chrono::milliseconds start_timeout = std::chrono::seconds(30);
    std::chrono::milliseconds page_load_timeout = std::chrono::seconds(30);
    // Asked while a command waits (a page load takes up to page_load_timeout) and while the driver
    // comes up (up to start_timeout, three times): true gives the wait up at once, and closing
    // then ends the driver without asking it (it would answer only after the page).
    std::function<bool()> abandon;
  };

  // Starts the driver and opens a session. Throws WebDriverError: "session not created" (and the
  // driver's own text) when the browser does not start, "driver" when the driver does not,
  // "abandoned" when `abandon` gave the start up.
  explicit ChromeBrowser(Options options);
  ~ChromeBrowser();
  ChromeBrowser(const ChromeBrowser&) = delete;
  ChromeBrowser& operator=(const ChromeBrowser&) = delete;

  WebDriverSession& session();
  // A further session on the same browser, driving a new tab of its own; commands on different
  // sessions run side by side. The first one closes the tab the browser started with (session()
  // then has no tab of its own: it stays to end the browser). Throws WebDriverError.
  std::unique_ptr<WebDriverSession> open_session();
  // The browser process answers (its DevTools endpoint), whatever became of the tabs.
  bool alive();
  const std::filesystem::path& profile_dir() const { return profile_dir_; }
  long driver_pid() const;
  void close();

 private:
  // Chrome's or Edge's name for the browser's own options, and a new session's capabilities.
  const char* vendor_key() const;
  nlohmann::ordered_json capabilities(const nlohmann::ordered_json& vendor_options) const;

  Options options_;
  std::filesystem::path profile_dir_;
  std::unique_ptr<platform::ChildProcess> driver_;
  std::string driver_url_;
  std::string debugger_address_;  // host:port of the browser's DevTools, from the first session
  bool first_tab_closed_ = false;
  std::unique_ptr<WebDriverSession> session_;
};

// Kills browsers left by an earlier run of this program that died without cleaning up: processes
// whose command line names a profile folder "vantrel-chrome-<pid>-..." under `profile_parent`
// whose <pid> is no longer alive. Returns how many were ended.
int end_orphaned_browsers(const std::filesystem::path& profile_parent = {});

// A free TCP port on 127.0.0.1 (0 when none could be had).
int free_loopback_port();

}  // namespace vantrel::net
