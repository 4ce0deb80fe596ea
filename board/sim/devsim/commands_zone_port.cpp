// The commands of the zone file and the port.
#include "player_parts.h"

#include "../sim.h"
#include "../vlm_zone.h"
#include "words.h"

#include <termios.h>
#include <algorithm>
#include <cstring>

namespace devsim {

using std::chrono::milliseconds;

namespace {

// A zone area as a scenario names it: "binary INDEX" or "reserved" from
// `words[i]` on; `used` gets how many words it took.
struct NamedArea {
  vlm_area area;
  std::string name;
};

NamedArea area_named(const Player::Line &l, size_t i, size_t &used) {
  need_args(l, i + 1);
  const bool binary = l.words[i] == "binary";
  if (!binary && l.words[i] != "reserved") throw ScenarioError("unknown zone command");
  u32 index = 0;
  if (binary) {
    need_args(l, i + 2);
    index = parsed([&] { return unsigned_word(l.words[i + 1]); });
  }
  NamedArea a;
  if (!vlm_area_of(binary, index, &a.area))
    throw ScenarioError("no such binary record: " + shown(l.words[i + 1]));
  a.name = binary ? "binary " + std::to_string(index) : "reserved area";
  used = binary ? 2 : 1;
  return a;
}

u32 value_index(const Player::Line &l, size_t i) {
  need_args(l, i + 1);
  u32 index = parsed([&] { return unsigned_word(l.words[i]); });
  if (index >= vlm_value_count) throw ScenarioError("no such value index: " + shown(l.words[i]));
  return index;
}

}  // namespace

Player::Action Player::parse_zone(const Line &l) {
  need_args(l, 2);
  if (parsed_drivers_.count(zone_node()) == 0)
    throw ScenarioError("no zone: say \"driver " + zone_node() + "\" first");
  if (l.words[1] == "dump") return zone_dump(l);
  return zone_store(l);
}

Player::Action Player::zone_store(const Line &l) {
  if (l.words[1] == "value") {
    need_args(l, 4);
    most_args(l, 4);
    const u32 index = value_index(l, 2);
    const u32 value = parsed([&] { return any_word(l.words[3]); });
    return [this, index, value] {
      sim_->zone_write(vlm_values_at + off_t(index) * 4,
                       std::string_view(reinterpret_cast<const char *>(&value), sizeof value));
      event(zone_node(), "value " + hex(index) + " set to " + hex(value));
    };
  }
  size_t used = 0;
  const NamedArea area = area_named(l, 1, used);
  std::string bytes;
  for (size_t i = 1 + used; i < l.words.size(); ++i)
    bytes.push_back(static_cast<char>(parsed([&] { return hex_byte(l.words[i]); })));
  if (bytes.size() > area.area.limit)
    throw ScenarioError("the " + area.name + " holds at most " + std::to_string(area.area.limit) +
                        " bytes");
  return [this, area, bytes] {
    const u32 length = static_cast<u32>(bytes.size());
    std::string stored(reinterpret_cast<const char *>(&length), sizeof length);
    sim_->zone_write(area.area.at, stored + bytes);
    event(zone_node(), area.name + " set to " + bytes_text(bytes));
  };
}

Player::Action Player::zone_dump(const Line &l) {
  need_args(l, 3);
  const std::string what = l.words[2];
  if (l.words.size() > (what == "value" || what == "binary" ? 4u : 3u))
    throw ScenarioError("too many arguments for zone dump " + shown(what));
  auto word_at = [this](off_t at) {
    u32 v = 0;
    std::memcpy(&v, sim_->zone_read(at, 4).data(), sizeof v);
    return v;
  };
  if (what == "info") {
    return [this, word_at] {
      std::string s = "info";
      for (int i = 0; i < 9; ++i) s += " " + std::to_string(word_at(vlm_info_at + 4 * i));
      event(zone_node(), s);
    };
  }
  if (what == "value") {
    const u32 index = value_index(l, 3);
    return [this, index, word_at] {
      event(zone_node(),
            "value " + hex(index) + " is " + hex(word_at(vlm_values_at + off_t(index) * 4)));
    };
  }
  size_t used = 0;
  const NamedArea area = area_named(l, 2, used);
  return [this, area, word_at] {
    // A damaged length word shows no more than the area holds.
    const u32 length = std::min(word_at(area.area.at), area.area.limit);
    const std::string bytes = length > 0 ? sim_->zone_read(area.area.at + 4, length) : "";
    event(zone_node(), area.name + " holds " + bytes_text(bytes));
  };
}

Player::Action Player::parse_port(const Line &l) {
  need_args(l, 2);
  if (parsed_drivers_.count(port_node()) == 0)
    throw ScenarioError("no port: say \"driver " + port_node() + "\" first");
  if (l.words[1] == "settings") {
    most_args(l, 2);
    return [this] {
      termios t{};
      if (!sim_->port_settings(t)) throw StepFailed("cannot read the port settings");
      event(port_node(), "settings " + settings_text(t));
    };
  }
  if (l.words[1] == "received") {
    need_args(l, 3);
    most_args(l, 3);
    const size_t want = static_cast<size_t>(parsed([&] { return count(l.words[2]); }));
    return [this, want] {
      std::string got;
      port_bytes(got, want, timeout_);
      event(port_node(), "received " + std::to_string(got.size()) +
                             " bytes:" + bytes_text(got).substr(bytes_text(got).find(':') + 1));
      if (got.size() != want)
        throw StepFailed("the port received " + std::to_string(got.size()) + " bytes, not " +
                         std::to_string(want));
    };
  }
  if (l.words[1] == "send" || l.words[1] == "expect") {
    need_args(l, 3);
    std::string bytes;
    for (size_t i = 2; i < l.words.size(); ++i)
      bytes.push_back(static_cast<char>(parsed([&] { return hex_byte(l.words[i]); })));
    if (l.words[1] == "send") {
      return [this, bytes] {
        event(port_node(), "sent " + bytes_text(bytes));
        size_t done = 0;
        until(timeout_, [&] {
          done += sim_->port_write(std::string_view(bytes).substr(done));
          return done == bytes.size();
        });
        if (done != bytes.size())
          throw StepFailed("the port took only " + std::to_string(done) + " of the bytes");
      };
    }
    return [this, bytes] {
      until(timeout_, [&] {
        sim_->port_drain(port_received_);
        return port_received_.size() >= bytes.size();
      });
      if (port_received_ != bytes)
        throw StepFailed("the port received " + bytes_text(port_received_) + ", not " +
                         bytes_text(bytes));
      check("the port received " + bytes_text(bytes));
    };
  }
  throw ScenarioError("unknown port command");
}

// Everything the port received so far, waiting up to `timeout` for `want`
// bytes and then a short quiet time in which nothing more may come.
void Player::port_bytes(std::string &got, size_t want, milliseconds timeout) {
  until(timeout, [&] {
    sim_->port_drain(port_received_);
    return port_received_.size() >= want;
  });
  until(kQuietTime, [&] {
    sim_->port_drain(port_received_);
    return false;
  });
  got = port_received_;
}

}  // namespace devsim
