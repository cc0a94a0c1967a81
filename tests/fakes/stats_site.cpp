#include "fakes/stats_site.hpp"

#include <httplib.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <stdexcept>

namespace vantrel::fakes {

namespace {

constexpr const char* PAGE_PREFIX = "/zh-cn/lol/modes/aram-mayhem/";
constexpr const char* PAGE_SUFFIX = "/augments";

bool contains(const std::vector<std::string>& v, const std::string& s) {
  for (const auto& x : v)
    if (x == s) return true;
  return false;
}

}  // namespace

std::string stats_page_html(const std::string& key, const StatsPage& page) {
  if (page.broken) {
    return "<!doctype html><html><head><meta charset=\"utf-8\"><title>500</title></head><body>"
           "<h1>Internal Server Error</h1><script>throw new Error('app failed')</script></body></html>";
  }
  nlohmann::json data;
  data["tabs"]["全部"] = page.all;
  data["tabs"]["银"] = page.silver;
  data["tabs"]["黄金"] = page.gold;
  data["tabs"]["棱镜"] = page.prismatic;
  data["frozen"] = page.frozen_tabs;
  data["listDelay"] = page.list_delay_ms;
  data["tabDelay"] = page.tab_delay_ms;
  data["never"] = page.never_lists;
  data["busy"] = page.busy_ms;

  std::string buttons;
  for (const char* tab : {"全部", "银", "黄金", "棱镜"}) {
    if (contains(page.missing_tabs, tab)) continue;
    // Blanks around the label: the scraper matches the trimmed text.
    buttons += std::string("<button type=\"button\" data-tab=\"") + tab + "\">\n  " + tab + "\n</button>";
  }
  // A decoy that only starts with a tab's label.
  buttons += "<button type=\"button\">黄金段位</button>";

  std::string html = R"HTML(<!doctype html><html lang="zh-CN"><head><meta charset="utf-8">
<title>)HTML" + key + R"HTML( 海克斯统计</title></head><body>
<div class="fixed cookie-consent-banner" id="banner">本站使用 Cookie
  <button type="button" onclick="fetch('/consent', {method: 'POST'})">同意并继续</button></div>
<header><img src="/img/logo.png" alt=""></header>
<nav>)HTML" + buttons + R"HTML(</nav>
<ul id="list"></ul>
<script>
const DATA = )HTML" + data.dump() + R"HTML(;
function render(names) {
  const ul = document.getElementById('list');
  ul.innerHTML = '';
  for (const n of names) {
    const li = document.createElement('li');
    const img = document.createElement('img');
    img.src = '/img/aug/' + encodeURIComponent(n) + '.png';
    const s = document.createElement('strong');
    s.className = 'text-sm text-gray-900';
    s.textContent = '  ' + n + ' ';
    const rate = document.createElement('strong');
    rate.className = 'text-sm text-gray-500';
    rate.textContent = '51.2%';
    li.append(img, s, rate);
    ul.appendChild(li);
  }
  // A one-letter badge in the same style, which is no augment name.
  const badge = document.createElement('strong');
  badge.className = 'text-sm text-gray-900';
  badge.textContent = 'N';
  ul.appendChild(badge);
}
let busy = false;
if (!DATA.never) setTimeout(() => render(DATA.tabs['全部']), DATA.listDelay);
for (const b of document.querySelectorAll('button[data-tab]')) {
  b.addEventListener('click', () => {
    if (DATA.busy > 0 && b.dataset.tab !== '全部' && !busy) {
      busy = true;
      setInterval(() => { const until = Date.now() + DATA.busy; while (Date.now() < until) {} }, 20);
    }
    if (DATA.never || DATA.frozen.includes(b.dataset.tab)) return;
    setTimeout(() => render(DATA.tabs[b.dataset.tab]), DATA.tabDelay);
  });
}
</script></body></html>)HTML";
  return html;
}

std::string StatsSite::page_path(const std::string& key) { return std::string(PAGE_PREFIX) + key + PAGE_SUFFIX; }

StatsSite::StatsSite() : server_(std::make_unique<httplib::Server>()) {
  server_->Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
    std::unique_lock lock(mutex_);
    ++hits_[req.path];
    if (auto f = files_.find(req.path); f != files_.end()) {
      res.set_content(f->second.first, f->second.second);
      return;
    }
    const std::string prefix = PAGE_PREFIX, suffix = PAGE_SUFFIX;
    if (req.path.rfind(prefix, 0) == 0 && req.path.size() > prefix.size() + suffix.size() &&
        req.path.compare(req.path.size() - suffix.size(), suffix.size(), suffix) == 0) {
      const std::string key = req.path.substr(prefix.size(), req.path.size() - prefix.size() - suffix.size());
      auto it = pages_.find(key);
      page_loads_.push_back(std::chrono::steady_clock::now());
      if (it != pages_.end()) {
        const StatsPage page = it->second;
        lock.unlock();
        if (page.response_delay_ms > 0) {
          // Sliced so that stop() is not held up by a slow page.
          const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(page.response_delay_ms);
          while (std::chrono::steady_clock::now() < until) {
            {
              std::lock_guard g(mutex_);
              if (stopping_) break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
          }
        }
        res.status = page.broken ? 500 : 200;
        res.set_content(stats_page_html(key, page), "text/html; charset=utf-8");
        return;
      }
    }
    res.status = 404;
    res.set_content("<!doctype html><html><head><title>404</title></head><body>Not Found</body></html>",
                    "text/html; charset=utf-8");
  });
  server_->Post("/consent", [this](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mutex_);
    ++hits_[req.path];
    res.set_content("{}", "application/json");
  });
  server_->set_tcp_nodelay(true);
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("stats site: no port");
  thread_.start(*server_, port_);
}

StatsSite::~StatsSite() { stop(); }

void StatsSite::stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  thread_.stop();
}

void StatsSite::set_page(const std::string& key, StatsPage page) {
  std::lock_guard lock(mutex_);
  pages_[key] = std::move(page);
}

void StatsSite::set_file(const std::string& path, std::string body, std::string content_type) {
  std::lock_guard lock(mutex_);
  files_[path] = {std::move(body), std::move(content_type)};
}

int StatsSite::hits(const std::string& path) const {
  std::lock_guard lock(mutex_);
  auto it = hits_.find(path);
  return it == hits_.end() ? 0 : it->second;
}

std::vector<std::chrono::steady_clock::time_point> StatsSite::page_loads() const {
  std::lock_guard lock(mutex_);
  return page_loads_;
}

int StatsSite::image_hits() const {
  std::lock_guard lock(mutex_);
  int n = 0;
  for (const auto& [path, count] : hits_)
    if (path.rfind("/img/", 0) == 0) n += count;
  return n;
}

}  // namespace vantrel::fakes
