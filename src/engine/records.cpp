#include "engine/records.hpp"

namespace vantrel {

ojson OverlayCommand::to_json() const {
  ojson j = ojson::object();
  j["cmd"] = cmd;
  if (const auto* t = text_data()) j["data"] = *t;
  else if (const auto* r = result_data()) j["data"] = r->to_json();
  else j["data"] = nullptr;
  return j;
}

ojson GuiEvent::to_json() const {
  ojson j = ojson::object();
  j["event"] = event;
  auto put = [&j](const char* key, const auto& field) {
    if (field) j[key] = *field;
  };
  put("status", status);
  put("text", text);
  put("hero", hero);
  put("source", source);
  put("label", label);
  put("seconds", seconds);
  put("attempt", attempt);
  put("cleared", cleared);
  put("data", data);
  put("mode", mode);
  return j;
}

}  // namespace vantrel
