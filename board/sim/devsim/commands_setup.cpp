// The commands that set up the drivers, the folder and the program's start,
// and those that signal or stop it.
#include "player_parts.h"

#include "../sim.h"
#include "words.h"

#include <termios.h>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <set>

namespace devsim {

using std::chrono::milliseconds;

Player::Action Player::parse_driver(const Line &l) {
  need_args(l, 2);
  std::vector<std::string> nodes(l.words.begin() + 1, l.words.end());
  // All checked before any is taken: a refused line changes nothing.
  std::set<std::string> named;
  for (const std::string &node : nodes) {
    if (!is_power_node(node) && node != zone_node() && node != port_node())
      throw ScenarioError("no such driver: " + shown(node));
    if (parsed_drivers_.count(node) != 0 || !named.insert(node).second)
      throw ScenarioError("the driver " + node + " is present already");
  }
  parsed_drivers_.insert(named.begin(), named.end());
  return [this, nodes] {
    for (const std::string &node : nodes) {
      if (is_power_node(node)) {
        sim_->add_driver(node);
        power_drivers_.push_back(node);
        unplugged_.erase(node);
      } else if (node == zone_node()) {
        sim_->add_zone(zone_node());
      } else {
        sim_->add_port(port_node());
        termios t{};
        if (sim_->port_settings(t)) port_settings_ = settings_text(t);
      }
    }
  };
}

Player::Action Player::parse_file(const Line &l) {
  need_args(l, 2);
  const std::string name = l.words[1];
  if (name.find('/') != std::string::npos || name == "." || name == ".." ||
      name == SIM_CONTROL_ENTRY)
    throw ScenarioError("a file of the folder, please: " + shown(name));
  // Only a file some driver reads: a misspelt one would steer nothing.
  const std::string known[] = {zone_node() + ".refuse",          zone_node() + ".positive",
                               zone_node() + ".nocount",         zone_node() + ".log",
                               port_node() + ".refuse-settings", port_node() + ".write-interrupt",
                               port_node() + ".write-limit",     port_node() + ".write-chunk"};
  if (std::find(std::begin(known), std::end(known), name) == std::end(known)) {
    std::string list;
    for (const std::string &k : known) list += (list.empty() ? "" : ", ") + k;
    throw ScenarioError("no driver reads a file " + shown(name) + " (" + list + ")");
  }
  const std::string text = rest_of(l.text, 2);
  return [this, name, text] { sim_->steer(name, text); };
}

Player::Action Player::parse_carry(const Line &l) {
  need_args(l, 2);
  for (size_t i = 1; i < l.words.size(); ++i) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(l.words[i], ec))
      throw ScenarioError("cannot carry " + shown(l.words[i]) + ": not a file");
  }
  // The kernel run carries them before the machine starts.
  return [] {};
}

Player::Action Player::parse_env(const Line &l) {
  need_args(l, 2);
  if (parsed_start_) throw ScenarioError("env must come before start");
  const std::string var = rest_of(l.text, 1);
  size_t eq = var.find('=');
  if (eq == std::string::npos || eq == 0) throw ScenarioError("env NAME=VALUE, not " + shown(var));
  if (var.substr(0, eq) == SIM_DIR_ENV)
    throw ScenarioError(SIM_DIR_ENV " is devsim's own; a scenario cannot set it");
  return [this, var] { env_.push_back(var); };
}

Player::Action Player::parse_limit(const Line &l) {
  need_args(l, 3);
  most_args(l, 3);
  if (l.words[1] != "sigpending") throw ScenarioError("unknown limit: " + shown(l.words[1]));
  const int n = parsed([&] { return count(l.words[2]); });
  // Its room then depends on its own pending signals only, as on the bed.
  target_.own_signal_count = true;
  return [this, n] {
    sigpending_ = n;
    if (program_ && !end_noted_) program_->limit_sigpending(n);
  };
}

Player::Action Player::parse_start(const Line &l) {
  if (parsed_start_) throw ScenarioError("the program has been started already");
  parsed_start_ = true;
  std::vector<std::string> args(l.words.begin() + 1, l.words.end());
  return [this, args] { start(args); };
}

void Player::start(const std::vector<std::string> &args) {
  // Held from before the program exists: what it does first is printed
  // after its start.
  std::lock_guard lock(io_);
  auto p = std::make_unique<Program>(target_, *sim_, args, env_, sigpending_);
  p->on_output([this](bool err, std::string_view chunk) { output(err, chunk); });
  std::string argv = target_.program;
  // An argument with blanks shows in quotes, as the scenario gives it.
  for (const std::string &a : args)
    argv += " " + (a.empty() || a.find_first_of(" \t") != std::string::npos ? "\"" + a + "\"" : a);
  event("program",
        "started, pid " + std::to_string(p->pid()) + ", " + mode_text(p->mode()) + ": " + argv);
  program_ = std::move(p);
}

Player::Action Player::parse_unplug(const Line &l) {
  need_args(l, 2);
  most_args(l, 2);
  const std::string node = l.words[1];
  need_power_node(node);
  if (parsed_drivers_.erase(node) == 0) throw ScenarioError("the driver " + node + " is absent");
  return [this, node] {
    event(node, "unplugged");
    sim_->remove_driver(node);
    unplugged_.insert(node);
  };
}

Player::Action Player::parse_signal(const Line &l) {
  need_args(l, 2);
  most_args(l, 2);
  const int sig = parsed([&] { return signal_number(l.words[1]); });
  return [this, sig] {
    Program &p = program();
    tick(milliseconds(0));
    need_running("the signal " + signal_text(sig) + " could be sent");
    // What the program does on the signal is printed after this event: the
    // drivers' thread waits for the lock, and what the program wrote before
    // is read first, since a program on another processor (or the kernel's
    // one) may answer the signal before this event is written.
    std::lock_guard lock(io_);
    if (program_ && !end_noted_) program_->drain();
    if (!p.signal(sig)) {
      const int err = errno;
      event("devsim", "signal " + signal_text(sig) + " not sent: " + errno_text(err));
      throw StepFailed("cannot send signal " + signal_text(sig) + ": " + std::strerror(err));
    }
    event("devsim", "signal " + signal_text(sig) + " sent", false);
  };
}

Player::Action Player::parse_stop(const Line &l) {
  most_args(l, 1);
  return [this] {
    Program &p = program();
    tick(milliseconds(0));
    if (!p.running() || end_noted_) throw StepFailed("the program has ended already");
    event("program", "stopped");
    end_group();
    finish_output();
    end_noted_ = true;
    stopped_ = true;
  };
}

}  // namespace devsim
