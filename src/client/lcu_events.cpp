#include "client/lcu_events.hpp"

#include <fmt/format.h>

#include "core/json_fields.hpp"

namespace vantrel {

namespace {
constexpr int WAMP_SUBSCRIBE = 5;
constexpr int WAMP_EVENT = 8;
}  // namespace

std::string lcu_event_topic(std::string_view uri) {
  std::string topic = "OnJsonApiEvent";
  for (char c : uri) topic.push_back(c == '/' ? '_' : c);
  return topic;
}

std::string lcu_subscribe_message(std::string_view topic) {
  return dump_json(ojson::array({WAMP_SUBSCRIBE, std::string(topic)}), -1);
}

std::string lcu_redirect_refused_line(std::string_view what, long status) {
  return fmt::format("   [WARN] 客户端对 {} 的回答是重定向（HTTP {}），未跟随：密码只发往本机客户端", what, status);
}

std::optional<LcuEvent> parse_lcu_event(std::string_view message) {
  const auto parsed = try_parse_json(std::string(message));
  if (!parsed || !parsed->is_array() || parsed->size() < 3) return std::nullopt;
  const ojson& kind = (*parsed)[0];
  if (!kind.is_number_integer() || kind.get<long long>() != WAMP_EVENT) return std::nullopt;
  const ojson& payload = (*parsed)[2];
  if (!payload.is_object()) return std::nullopt;
  LcuEvent e;
  e.uri = json_string(payload, "uri");
  e.event_type = json_string(payload, "eventType");
  if (e.uri.empty() || e.uri.front() != '/') return std::nullopt;
  if (const ojson* data = json_member(payload, "data")) e.data = *data;
  return e;
}

}  // namespace vantrel
