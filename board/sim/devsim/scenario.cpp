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

struct Word {
  size_t from, to;  // as written, quotes included
  std::string text;
};

// The words of a line: blanks part them; a word that starts with a double
// quote runs to the quote that ends it (one before a blank or the end of the
// line) and loses its quotes.
std::vector<Word> words_of(const std::string &line) {
  std::vector<Word> words;
  size_t at = 0;
  while ((at = line.find_first_not_of(" \t", at)) != std::string::npos) {
    size_t end = 0;
    if (line[at] == '"') {
      size_t close = at;
      for (;;) {
        close = line.find('"', close + 1);
        if (close == std::string::npos) throw ScenarioError("a quote is not closed");
        if (close + 1 == line.size() || line[close + 1] == ' ' || line[close + 1] == '\t') break;
      }
      end = close + 1;
      words.push_back(Word{at, end, line.substr(at + 1, close - at - 1)});
    } else {
      end = std::min(line.find_first_of(" \t", at), line.size());
      words.push_back(Word{at, end, line.substr(at, end - at)});
    }
    at = end;
  }
  return words;
}

}  // namespace

std::string rest_of(const std::string &line, size_t tokens) {
  const std::vector<Word> words = words_of(line);
  if (words.size() <= tokens) return {};
  // After the blank that follows the word before; one quoted word loses its quotes.
  const size_t from = tokens == 0 ? 0 : words[tokens - 1].to + 1;
  if (words.size() == tokens + 1 && words[tokens].from == from && line[from] == '"')
    return words[tokens].text;
  return line.substr(from);
}

std::vector<std::string> split_words(const std::string &line) {
  std::vector<std::string> words;
  for (Word &w : words_of(line)) words.push_back(std::move(w.text));
  return words;
}

bool is_remark(const std::string &line) {
  const size_t at = line.find_first_not_of(" \t");
  return at == std::string::npos || line[at] == '#';
}

void Player::need_power_node(const std::string &node) const {
  if (!is_power_node(node))
    throw ScenarioError("not a driver devsim plays: " + shown(node) + " (" + lowpower_node() +
                        " or " + backcar_node() + ")");
}

void Player::need_request_node(const std::string &node) const {
  if (node != zone_node()) need_power_node(node);
}

void Player::need_request_of(const std::string &node, uint32_t request) const {
  need_request_node(node);
  const std::string owner = request_node(request);
  if (!owner.empty() && owner != node)
    throw ScenarioError(request_text(request) + " is a request of " + owner + ", not of " + node);
}

Player::Step Player::parse_line(const Line &line) {
  for (const Command &c : commands()) {
    if (line.words[0] != c.name) continue;
    // Before its parse, which may need what these drivers lack (a PNG file).
    if (std::string why = Sim::cannot_play(line.words); !why.empty()) throw ScenarioError(why);
    Action run = (this->*c.parse)(line);
    return Step{line, std::move(run)};
  }
  throw ScenarioError("unknown command: " + shown(line.words[0]));
}

void Player::load(std::istream &in, const std::string &name, const std::string &dir) {
  main_name_ = name;
  main_lines_ = load_from(in, name, dir, 0);
  // Nothing runs of a scenario that would fail at its end for want of a start.
  if (!parsed_start_) throw ScenarioError(name + ": the scenario never starts the program");
}

int Player::load_from(std::istream &in, const std::string &name, const std::string &dir,
                      int depth) {
  int number = 0;
  for (std::string text; std::getline(in, text);) {
    ++number;
    if (!text.empty() && text.back() == '\r') text.pop_back();
    if (is_remark(text)) continue;
    try {
      const Line line{name, number, text, split_words(text)};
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
