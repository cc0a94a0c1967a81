#include "fakes/perks_stand_in.hpp"

namespace vantrel::fakes {

namespace {

constexpr std::string_view PERKS = "/lol-perks/v1/";

Reply error(int status, const std::string& message) {
  return Reply::json({{"errorCode", "RPC_ERROR"}, {"httpStatus", status}, {"message", message}}, status);
}

std::optional<long long> number(const std::string& text) {
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
  return std::stoll(text);
}

}  // namespace

PerksStandIn::PerksStandIn(FakeServer& lcu) : lcu_(lcu), pages_(client_fixture("lcu/perks-pages.json")) {
  owned_ = client_fixture("lcu/perks-inventory.json")["ownedPageCount"].get<int>();
  lcu_.set_handler([this](const std::string& m, const std::string& p, const std::string& b) {
    auto reply = handle(m, p, b);
    if (reply) {
      std::lock_guard lock(mutex_);
      reply->stall_ms = delay_ms_;
    }
    return reply;
  });
}

PerksStandIn::~PerksStandIn() { lcu_.set_handler(nullptr); }

fixture_json PerksStandIn::pages() const {
  std::lock_guard lock(mutex_);
  return pages_;
}

std::optional<fixture_json> PerksStandIn::page(long long id) const {
  std::lock_guard lock(mutex_);
  for (const auto& p : pages_)
    if (p["id"] == id) return p;
  return std::nullopt;
}

std::optional<long long> PerksStandIn::current_id() const {
  std::lock_guard lock(mutex_);
  for (const auto& p : pages_)
    if (p.value("current", false)) return p["id"].get<long long>();
  return std::nullopt;
}

void PerksStandIn::set_owned_pages(int owned) {
  std::lock_guard lock(mutex_);
  owned_ = owned;
}

void PerksStandIn::set_pages(fixture_json pages) {
  std::lock_guard lock(mutex_);
  pages_ = std::move(pages);
}

void PerksStandIn::set_rejected_perks(std::set<int> ids) {
  std::lock_guard lock(mutex_);
  rejected_ = std::move(ids);
}

void PerksStandIn::set_invalid_perks(std::set<int> ids) {
  std::lock_guard lock(mutex_);
  invalid_ = std::move(ids);
}

void PerksStandIn::set_answer_delay(int ms) {
  std::lock_guard lock(mutex_);
  delay_ms_ = ms;
}

void PerksStandIn::set_current_refused(bool refused) {
  std::lock_guard lock(mutex_);
  current_refused_ = refused;
}

// Pages that take a slot: the player's own, not the client's presets nor its temporary page.
int PerksStandIn::custom_pages() const {
  int n = 0;
  for (const auto& p : pages_) n += p.value("isEditable", false) && !p.value("isTemporary", false);
  return n;
}

void PerksStandIn::make_current(long long id) {
  for (auto& p : pages_) {
    p["current"] = p["id"] == id;
    p["isActive"] = p["id"] == id;
  }
}

std::optional<Reply> PerksStandIn::write_page(fixture_json& page, const fixture_json& body) {
  if (!body.is_object() || !body.contains("selectedPerkIds") || !body["selectedPerkIds"].is_array())
    return error(400, "Invalid page");
  bool valid = true;
  for (const auto& id : body["selectedPerkIds"]) {
    if (!id.is_number_integer()) return error(400, "Invalid perk id");
    if (rejected_.count(id.get<int>())) return error(400, "Invalid perk " + id.dump());
    if (invalid_.count(id.get<int>())) valid = false;
  }
  for (const char* key : {"name", "primaryStyleId", "subStyleId", "selectedPerkIds"})
    if (body.contains(key)) page[key] = body[key];
  page["isValid"] = valid;
  page["lastModified"] = page.value("lastModified", 0LL) + 1;
  return std::nullopt;
}

std::optional<Reply> PerksStandIn::handle(const std::string& method, const std::string& path, const std::string& body) {
  if (path.rfind(PERKS, 0) != 0) return std::nullopt;
  const std::string rest = path.substr(PERKS.size());
  std::lock_guard lock(mutex_);
  fixture_json parsed;
  if (!body.empty()) {
    try {
      parsed = fixture_json::parse(body);
    } catch (...) {
      return error(400, "Malformed body");
    }
  }
  auto find = [&](long long id) -> fixture_json* {
    for (auto& p : pages_)
      if (p["id"] == id) return &p;
    return nullptr;
  };

  if (rest == "inventory" && method == "GET") {
    fixture_json inv = client_fixture("lcu/perks-inventory.json");
    inv["customPageCount"] = custom_pages();
    inv["ownedPageCount"] = owned_;
    inv["canAddCustomPage"] = custom_pages() < owned_;
    return Reply::json(inv);
  }
  if (rest == "pages" && method == "GET") return Reply::json(pages_);
  if (rest == "currentpage" && method == "GET") {
    for (const auto& p : pages_)
      if (p.value("current", false)) return Reply::json(p);
    return error(404, "No current page");
  }
  if (rest == "currentpage" && method == "PUT") {
    if (!parsed.is_number_integer()) return error(400, "Page id expected");
    if (!find(parsed.get<long long>())) return error(404, "No such page");
    if (current_refused_) return error(400, "Unable to set current page");
    make_current(parsed.get<long long>());
    return Reply::empty(204);
  }
  if (rest == "pages" && method == "POST") {
    if (custom_pages() >= owned_) return error(400, "Max pages reached");
    fixture_json page = client_fixture("lcu/perks-currentpage.json");
    page["id"] = next_id_;
    page["current"] = false;
    page["isActive"] = false;
    page["order"] = 0;
    if (auto refused = write_page(page, parsed)) return refused;
    ++next_id_;
    pages_.insert(pages_.begin(), page);
    if (parsed.value("current", false) && !current_refused_) make_current(page["id"].get<long long>());
    return Reply::json(pages_.front());
  }
  if (rest.rfind("pages/", 0) == 0) {
    const auto id = number(rest.substr(6));
    if (!id) return std::nullopt;
    fixture_json* page = find(*id);
    if (!page) return error(404, "No such page");
    if (method == "GET") return Reply::json(*page);
    if (method == "PUT") {
      if (!page->value("isEditable", false)) return error(400, "Page is not editable");
      fixture_json copy = *page;
      if (auto refused = write_page(copy, parsed)) return refused;
      *page = copy;
      if (parsed.value("current", false) && !current_refused_) make_current(*id);
      return Reply::json(*find(*id));
    }
    if (method == "DELETE") {
      if (!page->value("isDeletable", false)) return error(400, "Page cannot be deleted");
      pages_.erase(pages_.begin() + (page - &pages_[0]));
      return Reply::empty(204);
    }
  }
  return std::nullopt;
}

}  // namespace vantrel::fakes
