#include "net/http.hpp"

#include "core/json_io.hpp"
#include "core/detail_log.hpp"
#include "platform/text.hpp"

#include <fmt/format.h>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#endif
#include <curl/curl.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <cctype>
#include <mutex>

namespace vantrel::net {

namespace {

// A certificate file read whole (by its wide name on Windows); absent when it cannot be read.
std::optional<std::string> read_certificates(const std::filesystem::path& path) {
  try {
    return read_file_bytes(path, 16u << 20);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Sink {
  std::string* body = nullptr;
  std::FILE* file = nullptr;
  const std::function<void(std::uint64_t)>* progress = nullptr;
  std::uint64_t received = 0;
  std::uint64_t limit = 0;
  bool too_large = false;
};

size_t on_body(char* data, size_t size, size_t n, void* user) {
  auto* sink = static_cast<Sink*>(user);
  const size_t bytes = size * n;
  if (sink->limit && sink->received + bytes > sink->limit) {
    sink->too_large = true;
    return 0;  // aborts the transfer
  }
  if (sink->file) {
    if (std::fwrite(data, 1, bytes, sink->file) != bytes) return 0;
  } else {
    sink->body->append(data, bytes);
  }
  sink->received += bytes;
  if (sink->progress && *sink->progress) (*sink->progress)(sink->received);
  return bytes;
}

int on_transfer_info(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  const auto* abandon = static_cast<const std::function<bool()>*>(user);
  return (*abandon)() ? 1 : 0;  // non-zero aborts the transfer
}

size_t on_header(char* data, size_t size, size_t n, void* user) {
  auto* headers = static_cast<std::vector<std::pair<std::string, std::string>>*>(user);
  const size_t bytes = size * n;
  std::string line(data, bytes);
  if (line.rfind("HTTP/", 0) == 0) headers->clear();  // a new response (after 100 or a redirect)
  const auto colon = line.find(':');
  if (colon != std::string::npos) {
    std::string name = line.substr(0, colon);
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string value = line.substr(colon + 1);
    const auto b = value.find_first_not_of(" \t");
    const auto e = value.find_last_not_of(" \t\r\n");
    value = b == std::string::npos ? std::string() : value.substr(b, e - b + 1);
    headers->emplace_back(std::move(name), std::move(value));
  }
  return bytes;
}

bool is_loopback_sockaddr(const sockaddr* addr) {
  if (addr->sa_family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(addr);
    return (ntohl(in->sin_addr.s_addr) >> 24) == 127;
  }
  if (addr->sa_family == AF_INET6) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(addr);
    if (IN6_IS_ADDR_LOOPBACK(&in6->sin6_addr)) return true;
    if (IN6_IS_ADDR_V4MAPPED(&in6->sin6_addr)) return in6->sin6_addr.s6_addr[12] == 127;
  }
  return false;
}

// Per request: whether a socket had to be opened (false when a kept connection served it) and
// whether only loopback addresses may be connected.
struct SocketWatch {
  bool loopback_only = false;
  bool opened = false;
};

curl_socket_t open_socket(void* user, curlsocktype, curl_sockaddr* address) {
  auto* watch = static_cast<SocketWatch*>(user);
  if (watch->loopback_only && !is_loopback_sockaddr(&address->addr)) return CURL_SOCKET_BAD;
  watch->opened = true;
  return ::socket(address->family, address->socktype, address->protocol);
}

// One handle per thread and kind, reset before each request: libcurl keeps connections (and TLS
// sessions) alive across requests of a handle. The engine asks the client for the game phase many
// times a second; a new TLS handshake per request cost most of its CPU. Requests that carry a local
// secret get a handle of their own, so they only reuse connections that passed the loopback check
// when they were opened.
// Requests a player may cancel run through a multi handle of their kind (see perform_watched);
// its connections are kept there across those requests, apart from the easy handle's own.
struct ThreadHandles {
  CURL* general = nullptr;
  CURL* loopback = nullptr;
  CURLM* general_multi = nullptr;
  CURLM* loopback_multi = nullptr;
  ~ThreadHandles() {
    if (general_multi) curl_multi_cleanup(general_multi);
    if (loopback_multi) curl_multi_cleanup(loopback_multi);
    if (general) curl_easy_cleanup(general);
    if (loopback) curl_easy_cleanup(loopback);
  }
};

#ifdef _WIN32
// MinGW's emulated thread-local storage frees a thread's block before the thread's thread_local
// destructors run (mingw-w64 bug 527), so ~ThreadHandles would read freed memory and hand garbage
// to curl_easy_cleanup. A fiber-local slot's callback gets the object itself at thread exit.
void WINAPI release_thread_handles(void* handles) { delete static_cast<ThreadHandles*>(handles); }

ThreadHandles& this_threads_handles() {
  static const DWORD slot = FlsAlloc(release_thread_handles);
  auto* handles = static_cast<ThreadHandles*>(FlsGetValue(slot));
  if (!handles) {
    handles = new ThreadHandles;
    FlsSetValue(slot, handles);
  }
  return *handles;
}
#else
ThreadHandles& this_threads_handles() {
  thread_local ThreadHandles handles;
  return handles;
}
#endif

CURL* thread_handle(bool loopback_only) {
  ThreadHandles& handles = this_threads_handles();
  CURL*& handle = loopback_only ? handles.loopback : handles.general;
  if (handle) {
    curl_easy_reset(handle);
  } else {
    handle = curl_easy_init();
  }
  return handle;
}

CURLM* thread_multi(bool loopback_only) {
  ThreadHandles& handles = this_threads_handles();
  CURLM*& multi = loopback_only ? handles.loopback_multi : handles.general_multi;
  if (!multi) multi = curl_multi_init();
  return multi;
}

// The transfer with `abandon` asked at least every 100 ms, also while nothing arrives: the
// library's own progress callback slows down to about once a second then, and a cancel would
// wait that long.
CURLcode perform_watched(CURL* curl, bool loopback_only, const std::function<bool()>& abandon) {
  CURLM* multi = thread_multi(loopback_only);
  if (!multi || curl_multi_add_handle(multi, curl) != CURLM_OK) return curl_easy_perform(curl);
  CURLcode code = CURLE_OK;
  for (;;) {
    int running = 0;
    if (curl_multi_perform(multi, &running) != CURLM_OK) {
      code = CURLE_OUT_OF_MEMORY;
      break;
    }
    bool done = false;
    int left = 0;
    while (CURLMsg* m = curl_multi_info_read(multi, &left)) {
      if (m->msg == CURLMSG_DONE && m->easy_handle == curl) {
        code = m->data.result;
        done = true;
      }
    }
    if (done || running == 0) break;
    if (abandon()) {
      code = CURLE_ABORTED_BY_CALLBACK;
      break;
    }
    curl_multi_poll(multi, nullptr, 0, 100, nullptr);
  }
  curl_multi_remove_handle(multi, curl);
  return code;
}

HttpError classify(CURLcode code, CURL* curl, bool https, bool new_connection) {
  switch (code) {
    case CURLE_COULDNT_CONNECT:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
      return HttpError::Connect;
    case CURLE_OPERATION_TIMEDOUT: {
      // A time-out before the TCP connection (or, for https, the TLS handshake) was complete. A
      // kept connection was complete before the request began.
      if (!new_connection) return HttpError::Other;
      curl_off_t connect = 0, app = 0;
      curl_easy_getinfo(curl, CURLINFO_CONNECT_TIME_T, &connect);
      curl_easy_getinfo(curl, CURLINFO_APPCONNECT_TIME_T, &app);
      return (connect == 0 || (https && app == 0)) ? HttpError::Connect : HttpError::Other;
    }
    default:
      return HttpError::Other;
  }
}

// The one table from the library's failure codes to the words of the player's log.
const char* reason_of(CURLcode code) {
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return "无法解析域名";
    case CURLE_COULDNT_CONNECT:
      return "无法连接";
    case CURLE_OPERATION_TIMEDOUT:
      return "超时";
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CRL_BADFILE:
      return "证书错误";
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_USE_SSL_FAILED:
      return "安全连接失败";
    case CURLE_PARTIAL_FILE:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
      return "连接中断";
    case CURLE_UNSUPPORTED_PROTOCOL:
      return "地址协议不被允许";
    case CURLE_URL_MALFORMAT:
      return "地址格式错误";
    case CURLE_TOO_MANY_REDIRECTS:
      return "重定向过多";
    case CURLE_WRITE_ERROR:
      return "无法写入本地文件";
    case CURLE_FILESIZE_EXCEEDED:
      return "回答过大";
    case CURLE_BAD_CONTENT_ENCODING:
    case CURLE_WEIRD_SERVER_REPLY:
      return "回答格式错误";
    default:
      return "网络错误";
  }
}

const char* method_name(Method m) {
  switch (m) {
    case Method::Get: return "GET";
    case Method::Post: return "POST";
    case Method::Put: return "PUT";
    case Method::Delete: return "DELETE";
    case Method::Patch: return "PATCH";
  }
  return "GET";
}

}  // namespace

std::optional<std::string> HttpResponse::header(const std::string& lower_name) const {
  for (const auto& [k, v] : headers)
    if (k == lower_name) return v;
  return std::nullopt;
}

std::optional<nlohmann::ordered_json> HttpResponse::json() const {
  return try_parse_json(body);
}

bool is_loopback_host(const std::string& host) {
  if (host == "localhost" || host == "::1" || host == "[::1]") return true;
  in_addr addr{};
  return inet_pton(AF_INET, host.c_str(), &addr) == 1 && (ntohl(addr.s_addr) >> 24) == 127;
}

HttpResult perform(const HttpRequest& request) {
  global_init();
  HttpResult result;
  CURL* curl = thread_handle(request.loopback_only);
  if (!curl) {
    result.error = HttpError::Other;
    result.error_text = "curl_easy_init 失败";
    result.reason = "网络组件不可用";
    return result;
  }

  HttpResponse response;
  Sink sink{&response.body, nullptr, &request.on_body_progress};
  sink.limit = request.max_body_bytes;
  if (request.output_file) {
    sink.file = platform::open_file(*request.output_file, "wb");
    if (!sink.file) {
      result.error = HttpError::Other;
      result.error_text = "无法写入 " + platform::path_utf8(*request.output_file);
      result.reason = "无法写入本地文件";
      return result;
    }
  }

  char errbuf[CURL_ERROR_SIZE] = {0};
  curl_slist* headers = nullptr;
  std::string payload;

  curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, request.https_only ? "https" : "http,https");
  if (request.max_body_bytes)  // refused at once when the announced length is already too large
    curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.max_body_bytes));
  curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method_name(request.method));
  if (request.method == Method::Get) curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &response.headers);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, request.connect_timeout_ms);
  if (request.timeout_ms > 0) curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, request.timeout_ms);
  if (request.idle_timeout_s > 0) {
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, request.idle_timeout_s);
  }
  // Credentials never follow a redirect: the next address need not be the service they are for.
  const bool follow = request.follow_redirects && !request.basic_auth && !request.loopback_only;
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, follow ? 1L : 0L);
  if (follow) {
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, request.https_only ? "https" : "http,https");
  }
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, request.verify_tls ? 1L : 0L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, request.verify_tls ? 2L : 0L);
  // Schannel fails a connection whose certificate's revocation servers cannot be reached (common
  // behind Chinese and company networks); a revoked certificate is still refused. The loopback
  // services of the client are not verified at all (self-signed), so this only touches public hosts.
  if (request.verify_tls) curl_easy_setopt(curl, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_REVOKE_BEST_EFFORT));
  if (request.ca_file) {
    // Handed over as its content: Schannel opens a CA file by its narrow name, in the ANSI code
    // page, which a folder with Chinese characters need not survive. Unreadable: curl says so.
    if (const auto pem = read_certificates(*request.ca_file); pem && !pem->empty()) {
      curl_blob blob{const_cast<char*>(pem->data()), pem->size(), CURL_BLOB_COPY};
      curl_easy_setopt(curl, CURLOPT_CAINFO_BLOB, &blob);
    } else {
      curl_easy_setopt(curl, CURLOPT_CAINFO, platform::path_utf8(*request.ca_file).c_str());
    }
  }
  curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");
  SocketWatch watch{request.loopback_only, false};
  curl_easy_setopt(curl, CURLOPT_OPENSOCKETFUNCTION, open_socket);
  curl_easy_setopt(curl, CURLOPT_OPENSOCKETDATA, &watch);
  if (request.loopback_only) curl_easy_setopt(curl, CURLOPT_PROXY, "");  // never hand a local secret to a proxy
  if (request.basic_auth) {
    curl_easy_setopt(curl, CURLOPT_HTTPAUTH, CURLAUTH_BASIC);
    curl_easy_setopt(curl, CURLOPT_USERNAME, request.basic_auth->first.c_str());
    curl_easy_setopt(curl, CURLOPT_PASSWORD, request.basic_auth->second.c_str());
  }
  for (const auto& [k, v] : request.headers) headers = curl_slist_append(headers, (k + ": " + v).c_str());
  if (request.json_body) {
    payload = request.json_body->dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    headers = curl_slist_append(headers, "Content-Type: application/json");
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, payload.c_str());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(payload.size()));
  } else if (request.method == Method::Post || request.method == Method::Put || request.method == Method::Patch) {
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, "");
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t{0});
  }
  headers = curl_slist_append(headers, "Accept: application/json, */*");
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  if (request.abandon) {
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, on_transfer_info);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &request.abandon);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  }

  const CURLcode code = request.abandon ? perform_watched(curl, request.loopback_only, request.abandon) : curl_easy_perform(curl);
  if (sink.file && std::fclose(sink.file) != 0 && code == CURLE_OK) {
    result.error = HttpError::Other;
    result.error_text = "写入失败 " + platform::path_utf8(*request.output_file);
    result.reason = "无法写入本地文件";
  } else if (code == CURLE_OK) {
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &response.status);
    const char* effective = nullptr;
    if (curl_easy_getinfo(curl, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective) response.effective_url = effective;
    else response.effective_url = request.url;
    result.response = std::move(response);
  } else if (code == CURLE_ABORTED_BY_CALLBACK && request.abandon) {
    result.error = HttpError::Abandoned;
    result.error_text = "请求已放弃";
    result.reason = "已取消";
  } else if (sink.too_large || code == CURLE_FILESIZE_EXCEEDED) {
    result.error = HttpError::TooLarge;
    result.error_text = "回答超过 " + std::to_string(request.max_body_bytes) + " 字节，已中止";
    result.reason = "回答过大";
  } else {
    result.error = classify(code, curl, request.url.rfind("https:", 0) == 0, watch.opened);
    result.error_text = errbuf[0] ? errbuf : curl_easy_strerror(code);
    result.reason = reason_of(code);
  }
  // The handle must not keep pointers into this call's buffers.
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, nullptr);
  if (request.abandon) {
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 1L);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, nullptr);
  }
  curl_slist_free_all(headers);
  return result;
}

std::string failure_reason(const HttpResult& result) {
  if (result.response) return "HTTP " + std::to_string(result.response->status);
  return result.reason.empty() ? std::string("网络错误") : result.reason;
}

std::string url_host(const std::string& url) {
  std::string_view rest = url;
  if (const auto scheme = rest.find("://"); scheme != std::string_view::npos) rest.remove_prefix(scheme + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (const auto at = rest.rfind('@'); at != std::string_view::npos) rest.remove_prefix(at + 1);
  if (!rest.empty() && rest.front() == '[') {  // [::1]:8080
    const auto close = rest.find(']');
    return std::string(close == std::string_view::npos ? rest : rest.substr(0, close + 1));
  }
  rest = rest.substr(0, rest.find(':'));
  return rest.empty() ? url : std::string(rest);
}

std::string failure_summary(const std::string& url, const HttpResult& result, int attempts) {
  const std::string reason = failure_reason(result);
  log_detail(fmt::format("[网络] {} → {}{}", url, result.response ? reason : result.error_text,
                         attempts > 1 ? fmt::format(" (共 {} 次)", attempts) : std::string()));
  return failure_summary(url, reason, attempts);
}

std::string failure_summary(const std::string& url, const std::string& reason, int attempts) {
  std::string line = fmt::format("{}（{}）", url_host(url), reason);
  if (attempts > 1) line += fmt::format("，已试 {} 次", attempts);
  return line;
}

}  // namespace vantrel::net
