#pragma once
// The client's rune pages with state: the pages and inventory of tests/fixtures/client/ to start
// with, and the answers the client gives to reading, creating, overwriting, deleting and choosing
// pages, including its refusals (a full inventory, a page that cannot be edited, perk ids it no
// longer knows). Tests look at the pages it holds afterwards.
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "fakes/client_fixtures.hpp"

namespace vantrel::fakes {

class PerksStandIn {
 public:
  // Serves /lol-perks/v1/* on `lcu` from now on (other paths keep their scripts).
  explicit PerksStandIn(FakeServer& lcu);
  ~PerksStandIn();
  PerksStandIn(const PerksStandIn&) = delete;
  PerksStandIn& operator=(const PerksStandIn&) = delete;

  fixture_json pages() const;
  std::optional<fixture_json> page(long long id) const;
  std::optional<long long> current_id() const;

  // The player owns this many page slots (the fixture: 3, two of them used).
  void set_owned_pages(int owned);
  // Replaces the pages the player has; the one with "current" true is current.
  void set_pages(fixture_json pages);
  // Writes carrying one of these ids are refused with 400, as after a patch removed a rune.
  void set_rejected_perks(std::set<int> ids);
  // Writes carrying one of these ids are stored, but the page reads back with isValid false.
  void set_invalid_perks(std::set<int> ids);
  // The current page stays as it is: a PUT of the current page is refused with 400 and "current"
  // in a written page is ignored.
  void set_current_refused(bool refused);
  // Every answer about the pages comes this much later (a busy client).
  void set_answer_delay(int ms);

 private:
  std::optional<Reply> handle(const std::string& method, const std::string& path, const std::string& body);
  std::optional<Reply> write_page(fixture_json& page, const fixture_json& body);
  int custom_pages() const;
  void make_current(long long id);

  FakeServer& lcu_;
  mutable std::mutex mutex_;
  fixture_json pages_;
  int owned_ = 3;
  long long next_id_ = 2001;
  std::set<int> rejected_;
  std::set<int> invalid_;
  bool current_refused_ = false;
  int delay_ms_ = 0;
};

}  // namespace vantrel::fakes
