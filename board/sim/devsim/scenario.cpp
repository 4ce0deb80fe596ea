// Reading a scenario: its lines split into words, includes expanded, each
// line parsed by its command's row of the table.
#include "player_parts.h"

#include "../sim.h"

#include <algorithm>
#include <filesystem>
#include <fstream>

namespace devsim {

using std::chrono::milliseconds;

namespace fs = std::filesystem;

namespace {

// How deep `include` may nest.
constexpr int kMaxInclude = 8;

}  // namespace

std::string rest_of(const std::string &line, size_t tokens) {
  size_t at = 0;
  for (size_t i = 0; i < tokens; ++i) {
    at = line.find_first_not_of(" \t", at);
    at = line.find_first_of(" \t", at);
    if (at == std::string::npos) return {};
  }
  std::string rest = line.substr(at + 1);
  if (rest.size() >= 2 && rest.front() == '"' && rest.back() == '"')
    rest = rest.substr(1, rest.size() - 2);
  return rest;
}

std::vector<std::string> split_words(const std::string &line) {
  std::vector<std::string> words;
  size_t at = 0;
  while ((at = line.find_first_not_of(" \t", at)) != std::string::npos) {
    size_t end = line.find_first_of(" \t", at);
    words.push_back(line.substr(at, end == std::string::npos ? std::string::npos : end - at));
    at = end;
  }
  return words;
}

void Player::need_power_node(const std::string &node) const {
  if (!is_power_node(node))
    throw ScenarioError("not a driver devsim plays: " + shown(node) + " (" + lowpower_node() +
                        " or " + backcar_node() + ")");
}

void Player::need_request_node(const std::string &node) const {
  if (node != zone_node()) need_power_node(node);
}

Player::Step Player::parse_line(const Line &line) {
  for (const Command &c : commands()) {
    if (line.words[0] != c.name) continue;
    Action run = (this->*c.parse)(line);
    if (std::string why = Sim::cannot_play(line.words); !why.empty()) throw ScenarioError(why);
    return Step{line, std::move(run)};
  }
  throw ScenarioError("unknown command: " + shown(line.words[0]));
}

void Player::load(std::istream &in, const std::string &name, const std::string &dir) {
  main_name_ = name;
  main_lines_ = load_from(in, name, dir, 0);
}

int Player::load_from(std::istream &in, const std::string &name, const std::string &dir,
                      int depth) {
  int number = 0;
  for (std::string text; std::getline(in, text);) {
    ++number;
    if (!text.empty() && text.back() == '\r') text.pop_back();
    Line line{name, number, text, split_words(text)};
    if (line.words.empty() || line.words[0][0] == '#') continue;
    try {
      if (line.words[0] == "include") {
        need_args(line, 2);
        const std::string path = (fs::path(dir) / rest_of(text, 1)).string();
        if (depth >= kMaxInclude) throw ScenarioError("includes nest too deep");
        if (std::find(including_.begin(), including_.end(), path) != including_.end())
          throw ScenarioError("includes itself: " + shown(path));
        // Only a regular file: a device or a FIFO could stream forever.
        std::error_code ec;
        std::ifstream inner;
        if (fs::is_regular_file(path, ec)) inner.open(path);
        if (!inner.is_open()) throw ScenarioError("cannot read " + shown(path));
        including_.push_back(path);
        load_from(inner, fs::path(path).filename().string(), fs::path(path).parent_path().string(),
                  depth + 1);
        including_.pop_back();
        continue;
      }
      steps_.push_back(parse_line(line));
    } catch (const ScenarioError &e) {
      throw ScenarioError(name + ":" + std::to_string(number) + ": " + e.what());
    }
  }
  if (in.bad()) throw ScenarioError("cannot read " + name);
  return number;
}

Player::Action Player::parse_include(const Line &) {
  // Expanded while loading; a line of standard input cannot include.
  throw ScenarioError("include works in scenario files only");
}

}  // namespace devsim
