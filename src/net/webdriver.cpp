/*
 * Drives a Chromium-family browser over the W3C WebDriver protocol and owns the processes and
 * folder behind it. A session method builds a path and JSON body, and webdriver_command turns them
 * into a loopback HTTP request and either the answer's "value" or a WebDriverError. ChromeBrowser
 * makes a profile folder, starts the driver, waits for its /status, then creates the first
 * session, whose DevTools address lets open_session attach more sessions to the same browser. The
 * profile folder's path doubles as a marker on command lines: close() and end_orphaned_browsers
 * find leftover processes by it.
 */
#include "net/webdriver.hpp"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <random>
#include <thread>

#include "core/json_io.hpp"
#include "net/http.hpp"
#include "platform/child_process.hpp"
#include "platform/processes.hpp"
#include "platform/text.hpp"

namespace vantrel::net {

namespace {

using ojson = nlohmann::ordered_json;
using namespace std::chrono_literals;

// The W3C key under which an element reference travels.
constexpr const char* ELEMENT_KEY = "element-6066-11e4-a52e-4f735466cecf";
// make_profile_dir puts the owner's pid and a '-' straight after this prefix, and
// end_orphaned_browsers parses them back out, so the name's layout must change in both places
// together.
constexpr const char* PROFILE_PREFIX = "vantrel-chrome-";

// Any name other than POST or DELETE becomes a GET, so a command with another verb needs a line
// here first.
Method method_of(const char* name) {
  const std::string m(name);
  if (m == "POST") return Method::Post;
  if (m == "DELETE") return Method::Delete;
  return Method::Get;
}

// Unwraps {ELEMENT_KEY: "<id>"} to the bare id that the /element/{id}/... paths take. Any other
// shape throws, with at most 200 bytes of the answer quoted.
std::string element_id(const ojson& value) {
  if (value.is_object() && value.contains(ELEMENT_KEY) && value[ELEMENT_KEY].is_string())
    return value[ELEMENT_KEY].get<std::string>();
  throw WebDriverError("unknown error", "驱动返回的不是元素引用: " + value.dump().substr(0, 200));
}

long current_pid() {
#ifdef _WIN32
  return static_cast<long>(GetCurrentProcessId());
#else
  return static_cast<long>(getpid());
#endif
}

bool pid_alive(long pid) {
  // To kill(), 0 and negative numbers mean process groups, so they must not reach it as if they
  // were one process.
  if (pid <= 0) return false;
#ifdef _WIN32
  HANDLE h = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
  if (!h) return false;
  // A process handle becomes signalled when its process ends, so a zero-length wait that times out
  // means it is still running.
  const bool alive = WaitForSingleObject(h, 0) == WAIT_TIMEOUT;
  CloseHandle(h);
  return alive;
#else
  // Signal 0 delivers nothing and just tests for existence. EPERM means the process exists but
  // belongs to someone else, which still counts as alive.
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
#endif
}

// Both make_profile_dir's caller and end_orphaned_browsers resolve the parent here, so an empty
// setting leads both to the same folder. The working directory stands in when the system names no
// temporary folder.
std::filesystem::path temp_parent(const std::filesystem::path& given) {
  if (!given.empty()) return given;
  std::error_code ec;
  auto t = std::filesystem::temp_directory_path(ec);
  return ec ? std::filesystem::path(".") : t;
}

// Builds names such as vantrel-chrome-4242-0-77: pid, a counter within this process, then a random
// number below 1000000. The counter separates browsers started by several threads; the random part
// avoids a folder left by an earlier process that had the same pid.
std::filesystem::path make_profile_dir(const std::filesystem::path& parent) {
  static std::atomic<unsigned> counter{0};
  std::random_device rd;
  std::filesystem::create_directories(parent);
  for (int attempt = 0; attempt < 20; ++attempt) {
    const auto dir = parent / (std::string(PROFILE_PREFIX) + std::to_string(current_pid()) + "-" +
                               std::to_string(counter++) + "-" + std::to_string(rd() % 1000000));
    std::error_code ec;
    // create_directory returns false for a folder that already exists, so a profile is never
    // shared with an earlier one; the next round tries a new name, 20 at most.
    if (std::filesystem::create_directory(dir, ec)) return dir;
  }
  throw WebDriverError("driver", "无法创建浏览器配置目录: " + platform::path_utf8(parent));
}

}  // namespace

// All driver traffic passes through here, with or without a session. A transport failure, an
// unrecognisable answer and an error reported by the driver all leave as WebDriverError, told
// apart by code().
ojson webdriver_command(const std::string& server_url, const char* method, const std::string& path,
                        const std::optional<ojson>& body, std::chrono::milliseconds timeout,
                        const std::function<bool()>& abandon) {
  HttpRequest req;
  req.method = method_of(method);
  req.url = server_url + path;
  req.loopback_only = true;  // the driver runs here; never send its traffic through a proxy
  req.connect_timeout_ms = 5000;
  // Covers the whole request, so for a navigation it includes the page load. Zero would mean no
  // limit to HttpRequest.
  req.timeout_ms = static_cast<long>(timeout.count());
  // WebDriver expects a JSON object with every POST, so a POST without a body sends {}. GET and
  // DELETE stay without one.
  if (body) req.json_body = *body;
  else if (req.method == Method::Post) req.json_body = ojson::object();
  req.abandon = abandon;
  const HttpResult result = perform(req);
  // Checked before the general failure, because an abandoned request has no response either and
  // would otherwise be reported as "connection", which the start-up loop in ChromeBrowser takes as
  // a reason to keep polling.
  if (result.error == HttpError::Abandoned) throw WebDriverError("abandoned", "浏览器驱动的命令已放弃（已取消）");
  if (!result.ok()) throw WebDriverError("connection", "无法连接浏览器驱动: " + result.error_text);
  const auto parsed = try_parse_json(result.response->body);
  if (!parsed || !parsed->is_object() || !parsed->contains("value")) {
    throw WebDriverError("unknown error", "浏览器驱动的回答无法识别 (HTTP " + std::to_string(result.response->status) + ")");
  }
  const ojson& value = (*parsed)["value"];
  // Either sign is enough: a status of 400 or more, or a "value" object with a string "error".
  // When the status alone says so, the code falls back to "unknown error".
  if (result.response->status >= 400 || (value.is_object() && value.contains("error") && value["error"].is_string())) {
    std::string code = value.is_object() && value.contains("error") && value["error"].is_string()
                           ? value["error"].get<std::string>()
                           : "unknown error";
    std::string message = value.is_object() && value.contains("message") && value["message"].is_string()
                              ? value["message"].get<std::string>()
                              : "";
    // Drivers append a long stack trace after the first line; it helps nobody in a log.
    if (const auto nl = message.find('\n'); nl != std::string::npos && nl > 0) message.resize(nl);
    throw WebDriverError(code, code + ": " + message);
  }
  return value;
}

// If this throws, the destructor does not run and no DELETE is sent. The timeout and abandon
// callback given here also apply to the later commands of the session, except quit().
WebDriverSession::WebDriverSession(std::string server_url, const ojson& capabilities,
                                   std::chrono::milliseconds command_timeout, std::function<bool()> abandon)
    : server_url_(std::move(server_url)), command_timeout_(command_timeout), abandon_(std::move(abandon)) {
  // The doubled braces matter: a list of key/value pairs becomes a JSON object, while a single
  // pair of braces would give a two-element array.
  ojson body = {{"capabilities", {{"alwaysMatch", capabilities}}}};
  const ojson value = webdriver_command(server_url_, "POST", "/session", body, command_timeout_, abandon_);
  if (!value.is_object() || !value.contains("sessionId") || !value["sessionId"].is_string())
    throw WebDriverError("session not created", "session not created: 驱动没有给出会话编号");
  id_ = value["sessionId"].get<std::string>();
  if (value.contains("capabilities")) capabilities_ = value["capabilities"];
}

// An exception leaving a destructor would terminate the program, so a driver that is already gone
// must not make quit() throw out of here.
WebDriverSession::~WebDriverSession() {
  try {
    quit();
  } catch (...) {
  }
}

// `path` is appended directly to the session id, so it starts with a slash: "/url" becomes
// /session/{id}/url. After quit() or forget() the id is empty and this throws without sending
// anything.
ojson WebDriverSession::command(const char* method, const std::string& path, const std::optional<ojson>& body) {
  if (id_.empty()) throw WebDriverError("invalid session id", "invalid session id: 会话已结束");
  return webdriver_command(server_url_, method, "/session/" + id_ + path, body, command_timeout_, abandon_);
}

// Values go out in milliseconds, and an absent one is left out of the body.
void WebDriverSession::set_timeouts(std::optional<std::chrono::milliseconds> page_load,
                                    std::optional<std::chrono::milliseconds> script,
                                    std::optional<std::chrono::milliseconds> implicit) {
  ojson body = ojson::object();
  if (page_load) body["pageLoad"] = page_load->count();
  if (script) body["script"] = script->count();
  if (implicit) body["implicit"] = implicit->count();
  command("POST", "/timeouts", body);
}

void WebDriverSession::navigate(const std::string& url) { command("POST", "/url", ojson{{"url", url}}); }

std::string WebDriverSession::title() {
  const ojson v = command("GET", "/title");
  return v.is_string() ? v.get<std::string>() : std::string();
}

std::string WebDriverSession::current_url() {
  const ojson v = command("GET", "/url");
  return v.is_string() ? v.get<std::string>() : std::string();
}

// The call blocks until the script has returned or a time-out ends it. `args` should be a JSON
// array, since the protocol takes a list.
ojson WebDriverSession::execute_script(const std::string& script, const ojson& args) {
  return command("POST", "/execute/sync", ojson{{"script", script}, {"args", args}});
}

// No match gives an empty vector. One entry that is not an element reference makes the whole call
// throw through element_id.
std::vector<std::string> WebDriverSession::find_elements(const std::string& css) {
  const ojson v = command("POST", "/elements", ojson{{"using", "css selector"}, {"value", css}});
  std::vector<std::string> out;
  if (v.is_array())
    for (const auto& e : v) out.push_back(element_id(e));
  return out;
}

std::string WebDriverSession::element_text(const std::string& element) {
  const ojson v = command("GET", "/element/" + element + "/text");
  return v.is_string() ? v.get<std::string>() : std::string();
}

void WebDriverSession::click(const std::string& element) { command("POST", "/element/" + element + "/click", ojson::object()); }

// Looks at least once, even with a zero timeout. Errors from find_elements are not swallowed; they
// end the wait.
bool WebDriverSession::wait_for_element(const std::string& css, std::chrono::milliseconds timeout,
                                        std::chrono::milliseconds poll) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (platform::interrupt_requested()) throw WebDriverError("interrupted", "已中断");
    // No request is in flight between two polls, so the callback has to be asked here as well.
    if (abandon_ && abandon_()) throw WebDriverError("abandoned", "浏览器驱动的命令已放弃（已取消）");
    if (!find_elements(css).empty()) return true;
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return false;
    // Sleeps no further than the deadline, and one last look follows. With a 500 ms timeout, a 200
    // ms poll and instant answers, the looks come at about 0, 200, 400 and 500 ms.
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(poll, deadline - now));
  }
}

std::vector<std::string> WebDriverSession::window_handles() {
  const ojson v = command("GET", "/window/handles");
  std::vector<std::string> out;
  if (v.is_array())
    for (const auto& h : v)
      if (h.is_string()) out.push_back(h.get<std::string>());
  return out;
}

std::string WebDriverSession::new_tab() {
  const ojson v = command("POST", "/window/new", ojson{{"type", "tab"}});
  if (!v.is_object() || !v.contains("handle") || !v["handle"].is_string())
    throw WebDriverError("unknown error", "驱动没有给出新标签页");
  return v["handle"].get<std::string>();
}

// /window/new does not switch to the tab it makes; posting its handle to /window does, and later
// commands of this session then act on it.
void WebDriverSession::open_tab() { command("POST", "/window", ojson{{"handle", new_tab()}}); }

void WebDriverSession::close_window() { command("DELETE", "/window"); }

void WebDriverSession::renew_tab() {
  // The new tab first: a session without an open current tab cannot open one.
  const std::string handle = new_tab();
  close_window();
  // Closing a tab does not select another one, so the session has no usable current tab until this
  // switch.
  command("POST", "/window", ojson{{"handle", handle}});
}

void WebDriverSession::quit() {
  if (id_.empty()) return;
  // The id is cleared before the request, so a failing DELETE still leaves the session ended and
  // the destructor does not send it again.
  const std::string id = std::exchange(id_, std::string());
  // Passes no abandon callback and a limit of 10 seconds, so a cancelled caller can still end its
  // session, and a stuck driver holds it up only that long.
  webdriver_command(server_url_, "DELETE", "/session/" + id, std::nullopt, std::chrono::seconds(10));
}

// Binds to port 0, which lets the system pick a free port, and reads the choice back with
// getsockname. The socket is closed before returning, so the port is not reserved; the caller must
// cope with losing it.
int free_loopback_port() {
#ifdef _WIN32
  // Winsock has to be started before the first socket call. The static runs this once per process,
  // also when several threads arrive together, and remembers a failure.
  static const bool started = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  if (!started) return 0;
  SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) return 0;
#else
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  if (s < 0) return 0;
#endif
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  int port = 0;
  socklen_t len = sizeof addr;
  if (::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      ::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
    port = ntohs(addr.sin_port);
#ifdef _WIN32
  closesocket(s);
#else
  ::close(s);
#endif
  return port;
}

// A constructor that throws gets no destructor call, so the catch block runs close() itself to end
// the processes and remove the folder.
ChromeBrowser::ChromeBrowser(Options options) : options_(std::move(options)) {
  profile_dir_ = make_profile_dir(temp_parent(options_.profile_parent));
  try {
    std::string last_error;
    // A port found free can be taken by someone else before the driver binds it: try a few.
    for (int attempt = 0; attempt < 3 && !driver_; ++attempt) {
      const int port = free_loopback_port();
      if (port == 0) throw WebDriverError("driver", "找不到可用的本地端口");
      std::string error;
      // The log path puts the profile folder on the driver's command line too, so a straggler
      // driver is found by the same marker as the browser.
      // The browser inherits the driver's environment: with its home and XDG folders inside the
      // profile folder, nothing it writes (NSS database, crash reports, caches) lands in the user's
      // ~/.config, ~/.cache or ~/.pki, and it all goes when the folder does.
      const platform::ChildProcess::Environment env{{"HOME", platform::path_utf8((profile_dir_ / "home"))},
                                                    {"XDG_CONFIG_HOME", platform::path_utf8((profile_dir_ / "config"))},
                                                    {"XDG_CACHE_HOME", platform::path_utf8((profile_dir_ / "cache"))}};
      auto child = platform::ChildProcess::start(
          options_.driver, {"--port=" + std::to_string(port), "--log-path=" + platform::path_utf8((profile_dir_ / "chromedriver.log"))},
          error, env);
      if (!child) throw WebDriverError("driver", "无法启动浏览器驱动 " + platform::path_utf8(options_.driver) + ": " + error);
      const std::string url = "http://127.0.0.1:" + std::to_string(port);
      // Each attempt gets the full start_timeout, so with the default 30 s three attempts can take
      // about 90 s.
      const auto deadline = std::chrono::steady_clock::now() + options_.start_timeout;
      bool ready = false;
      // Watching the child as well ends the wait early when the driver exits, for example because
      // its port was taken.
      while (std::chrono::steady_clock::now() < deadline && child->running()) {
        if (platform::interrupt_requested()) throw WebDriverError("interrupted", "已中断");
        if (options_.abandon && options_.abandon()) throw WebDriverError("abandoned", "浏览器驱动的启动已放弃（已取消）");
        try {
          const ojson v = webdriver_command(url, "GET", "/status", std::nullopt, 2s, options_.abandon);
          if (v.is_object() && v.value("ready", false)) {
            ready = true;
            break;
          }
        } catch (const WebDriverError& e) {
          // Other errors are normal while the driver is not listening yet and just mean asking
          // again. A cancel must get out, or the loop would go on.
          if (e.code() == "abandoned") throw;
          last_error = e.what();
        }
        std::this_thread::sleep_for(100ms);
      }
      if (!ready) {
        last_error = child->running() ? "驱动在限定时间内没有就绪" : "驱动启动后随即退出";
        child->end_tree();
        continue;
      }
      // From here close() ends the driver through driver_, also when creating the session below
      // fails.
      driver_ = std::move(child);

      ojson chrome = ojson::object();
      ojson args = ojson::array();
      for (const auto& a : options_.args) args.push_back(a);
      // Besides giving the browser a fresh profile, this puts the folder's path on its command
      // line, where close() and end_orphaned_browsers look for it.
      args.push_back("--user-data-dir=" + platform::path_utf8((profile_dir_ / "profile")));
      args.push_back("--disk-cache-dir=" + platform::path_utf8((profile_dir_ / "cache")));
      args.push_back("--crash-dumps-dir=" + platform::path_utf8((profile_dir_ / "crash")));
      chrome["args"] = args;
      if (!options_.prefs.empty()) chrome["prefs"] = options_.prefs;
      if (!options_.exclude_switches.empty()) chrome["excludeSwitches"] = options_.exclude_switches;
      if (options_.binary) chrome["binary"] = platform::path_utf8(*options_.binary);
      const ojson caps = capabilities(chrome);
      // By default this allows 30 s + 30 s = 60 s per command against a page-load limit of 30 s,
      // so the driver's own time-out answer normally arrives before the HTTP request gives up.
      session_ = std::make_unique<WebDriverSession>(url, caps, options_.start_timeout + 30s, options_.abandon);
      // The page-load limit serves for scripts too. The implicit wait is zero so that
      // find_elements answers at once and wait_for_element keeps control of its own polling.
      session_->set_timeouts(options_.page_load_timeout, options_.page_load_timeout, std::chrono::milliseconds(0));
      driver_url_ = url;
      const ojson& given = session_->capabilities();
      const char* key = vendor_key();
      // Without this address the browser still works through session(), but open_session() throws
      // and alive() returns false.
      if (given.is_object() && given.contains(key) && given[key].is_object() && given[key].contains("debuggerAddress") &&
          given[key]["debuggerAddress"].is_string())
        debugger_address_ = given[key]["debuggerAddress"].get<std::string>();
    }
    if (!driver_) throw WebDriverError("driver", "浏览器驱动无法启动: " + last_error);
  } catch (...) {
    close();
    throw;
  }
}

ChromeBrowser::~ChromeBrowser() { close(); }

const char* ChromeBrowser::vendor_key() const { return options_.edge ? "ms:edgeOptions" : "goog:chromeOptions"; }

// The same vendor key carries two kinds of options: full launch settings for the first session, or
// just a debuggerAddress, which makes the driver attach to the running browser.
ojson ChromeBrowser::capabilities(const ojson& vendor_options) const {
  return {{"browserName", options_.edge ? "MicrosoftEdge" : "chrome"},
          {"pageLoadStrategy", options_.page_load_strategy},
          {vendor_key(), vendor_options}};
}

WebDriverSession& ChromeBrowser::session() {
  if (!session_) throw WebDriverError("invalid session id", "invalid session id: 浏览器已关闭");
  return *session_;
}

namespace {

// The driver names the DevTools address "localhost:<port>"; the browser listens on 127.0.0.1 only,
// which "localhost" need not resolve to first.
std::string loopback_address(const std::string& address) {
  const auto colon = address.rfind(':');
  if (colon == std::string::npos) return address;
  const std::string host = address.substr(0, colon);
  return (host == "localhost" ? std::string("127.0.0.1") : host) + address.substr(colon);
}

}  // namespace

std::unique_ptr<WebDriverSession> ChromeBrowser::open_session() {
  if (!session_ || !driver_) throw WebDriverError("invalid session id", "invalid session id: 浏览器已关闭");
  if (debugger_address_.empty()) throw WebDriverError("session not created", "session not created: 驱动没有给出浏览器的调试地址");
  auto s = std::make_unique<WebDriverSession>(driver_url_, capabilities({{"debuggerAddress", debugger_address_}}), options_.start_timeout + 30s, options_.abandon);
  s->set_timeouts(options_.page_load_timeout, options_.page_load_timeout, std::chrono::milliseconds(0));
  // An attached session shares the browser's existing tabs, so it needs one of its own before use.
  // This also has to come before the first tab is closed below, or the browser could be left
  // without any.
  s->open_tab();
  if (!first_tab_closed_) {
    // The tab the browser opened with is read by nobody once sessions have tabs of their own, and
    // its page process is as big as a reader's. The browser lives on in the other tabs.
    first_tab_closed_ = true;
    // The flag is already set, so a failed close is not tried again by later calls; an extra tab
    // is no reason to refuse the new session.
    try {
      session_->close_window();
    } catch (const WebDriverError&) {
    }
  }
  return s;
}

// Asks the browser's own HTTP endpoint instead of the driver, so a session busy with a page load
// does not matter. The short limits bound the call to about 3 seconds.
bool ChromeBrowser::alive() {
  if (!driver_ || !driver_->running() || debugger_address_.empty()) return false;
  HttpRequest req;
  req.url = "http://" + loopback_address(debugger_address_) + "/json/version";
  req.loopback_only = true;
  req.connect_timeout_ms = 2000;
  req.timeout_ms = 3000;
  const HttpResult r = perform(req);
  return r.ok() && r.response->status == 200;
}

long ChromeBrowser::driver_pid() const { return driver_ ? driver_->pid() : -1; }

// The order counts: session, driver tree, stragglers, then the folder, which running processes
// could still write to. Each step clears its member, so a second call finds nothing to do.
void ChromeBrowser::close() {
  if (session_) {
    // Asking the driver first lets the browser shut down cleanly; a dead or stuck one is ended below.
    // Given up: the driver would answer only after the page it is loading, so it is ended unasked.
    if (options_.abandon && options_.abandon()) session_->forget();
    if (driver_ && driver_->running()) {
      try {
        session_->quit();
      } catch (...) {
      }
    }
    // After forget() the id is empty, so the destructor run here sends no DELETE either.
    session_.reset();
  }
  if (driver_) {
    driver_->end_tree();
    driver_.reset();
  }
  if (!profile_dir_.empty()) {
    platform::end_processes_with_argument(platform::path_utf8(profile_dir_));
    std::error_code ec;
    // The browser's last writes may race the removal once; a second pass catches them.
    std::filesystem::remove_all(profile_dir_, ec);
    if (ec || std::filesystem::exists(profile_dir_, ec)) {
      std::this_thread::sleep_for(200ms);
      std::filesystem::remove_all(profile_dir_, ec);
    }
    // The empty path marks the clean-up as done; profile_dir() returns it from now on.
    profile_dir_.clear();
  }
}

// Needs the same profile_parent the browsers were started with, as folders are recognised by that
// path followed by the prefix. Returns 0 when the process list cannot be read.
int end_orphaned_browsers(const std::filesystem::path& profile_parent) {
  const std::string parent = platform::path_utf8(temp_parent(profile_parent));
  const auto processes = platform::list_processes();
  if (!processes) return 0;
  int ended = 0;
  std::vector<std::string> done;
  for (const auto& p : *processes) {
    for (const auto& a : p.args) {
      // The path sits inside a switch, so it is searched for, not compared. With parent /tmp,
      // "--user-data-dir=/tmp/vantrel-chrome-4242-0-77/profile" gives owner 4242 and the folder
      // /tmp/vantrel-chrome-4242-0-77.
      const auto at = a.find(parent);
      if (at == std::string::npos) continue;
      const auto name = a.find(PROFILE_PREFIX, at + parent.size());
      if (name == std::string::npos) continue;
      const auto pid_start = name + std::char_traits<char>::length(PROFILE_PREFIX);
      const auto pid_end = a.find('-', pid_start);
      if (pid_end == std::string::npos) continue;
      long owner = 0;
      try {
        // stol throws on text that is not a number or does not fit a long; such an argument is
        // passed over.
        owner = std::stol(a.substr(pid_start, pid_end - pid_start));
      } catch (...) {
        continue;
      }
      // Browsers of this process and of other live ones are left alone. A pid the system has since
      // given to another process also counts as alive, so that folder stays.
      if (owner == current_pid() || pid_alive(owner)) continue;
      const auto dir_end = a.find_first_of("/\\", pid_end);
      const std::string dir = a.substr(at, dir_end == std::string::npos ? std::string::npos : dir_end - at);
      // Driver, browser and its helper processes can name the same folder, and the process list is
      // a snapshot, so each folder is handled once.
      if (std::find(done.begin(), done.end(), dir) != done.end()) continue;
      done.push_back(dir);
      ended += platform::end_processes_with_argument(dir);
      std::error_code ec;
      // The argument is UTF-8; going through u8string makes path read it as such on Windows, where
      // a plain string would be taken in the local code page.
      std::filesystem::remove_all(std::filesystem::path(std::u8string(dir.begin(), dir.end())), ec);
    }
  }
  return ended;
}

}  // namespace vantrel::net
