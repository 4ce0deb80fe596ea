// The commands that play the drivers: words sent, how reads behave, the
// answers to requests and the requests held.
#include "player_parts.h"

#include "../sim.h"
#include "words.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fstream>

namespace devsim {

using std::chrono::milliseconds;

namespace {

// An answer's RESULT [errno E] [word W], from `words[at]` on.
Answer answer_from(const std::vector<std::string> &words, size_t at) {
  Answer a;
  if (at < words.size()) a.result = signed_word(words[at++]);
  while (at + 1 < words.size()) {
    if (words[at] == "errno")
      a.err = errno_number(words[at + 1]);
    else if (words[at] == "word")
      a.word = any_word(words[at + 1]);
    else
      throw std::runtime_error("expected errno or word, not " + shown(words[at]));
    at += 2;
  }
  if (at != words.size()) throw std::runtime_error("missing value after " + shown(words[at]));
  if (a.result == -1 && a.err == 0) a.err = EIO;
  return a;
}

}  // namespace

Player::Action Player::parse_send(const Line &l) {
  need_args(l, 3);
  const std::string node = l.words[1];
  need_power_node(node);
  if (l.words.size() - 2 > Sim::kBurstWords)
    throw ScenarioError("send takes " + std::to_string(Sim::kBurstWords) + " words at most, not " +
                        std::to_string(l.words.size() - 2));
  std::vector<int32_t> words;
  for (size_t i = 2; i < l.words.size(); ++i)
    words.push_back(parsed([&] { return signed_word(l.words[i]); }));
  return [this, node, words] {
    // Before the program can react; the words go as one burst and a word
    // that did not go says so after.
    for (int32_t word : words) event(node, "word " + std::to_string(word) + " sent");
    // One word to the reverse-gear driver is timed to the picture it brings;
    // the pictures after a burst cannot be told apart by the word they follow.
    const bool timed = node == "backcardrv" && words.size() == 1;
    if (node == "backcardrv") time_from_word(words.back(), timed);
    size_t sent = 0;
    try {
      send_burst(node, words, sent);
    } catch (const std::runtime_error &e) {
      event(node, "word " + std::to_string(words[sent]) + " not sent: " + e.what());
      throw StepFailed(e.what());
    }
    if (timed) word_ns_ = sim_->word_sent_ns(node);
  };
}

// Under a pending-signal limit the kernel queues the signals of as many
// words of a burst as it has room for when the burst comes, and the rest
// fall back to SIGIO: the program cannot take one in between. Here it can
// (it runs beside the simulator), so once those words have gone, the room
// is closed (a limit of 0) while the rest go, then opened again. With the
// node open once; each descriptor of several raises its own signals.
void Player::send_burst(const std::string &node, const std::vector<int32_t> &words,
                        size_t &sent) {
  auto full = [this] { tick(milliseconds(5)); };
  const size_t opens = sim_->open_flags(node).size();
  long queued = -1, limit = -1;
  if (Sim::preloaded() && sigpending_ >= 0 && program_ && !end_noted_ && opens > 0 &&
      sim_->wait_closed(node, static_cast<int>(opens) - 1, milliseconds(0))) {
    std::ifstream status("/proc/" + std::to_string(program_->pid()) + "/status");
    for (std::string line; std::getline(status, line);)
      if (line.starts_with("SigQ:"))
        std::sscanf(line.c_str() + 5, "%ld/%ld", &queued, &limit);
  }
  const size_t room = queued < 0 || limit < 0 ? words.size()
                                              : static_cast<size_t>(std::max(0L, limit - queued));
  if (room >= words.size()) {
    sim_->send_words(node, words, sent, full);
    return;
  }
  sim_->send_words(node, std::vector<int32_t>(words.begin(), words.begin() + room), sent, full);
  program_->limit_sigpending(0);
  size_t more = 0;
  try {
    sim_->send_words(node, std::vector<int32_t>(words.begin() + room, words.end()), more, full);
  } catch (...) {
    program_->limit_sigpending(sigpending_);
    sent += more;
    throw;
  }
  program_->limit_sigpending(sigpending_);
  sent += more;
}

Player::Action Player::parse_send_bytes(const Line &l) {
  need_args(l, 3);
  const std::string node = l.words[1];
  need_power_node(node);
  std::string bytes;
  for (size_t i = 2; i < l.words.size(); ++i)
    bytes.push_back(static_cast<char>(parsed([&] { return hex_byte(l.words[i]); })));
  return [this, node, bytes] {
    event(node, std::to_string(bytes.size()) + " bytes sent");
    try {
      sim_->send_bytes(node, bytes, [this] { tick(milliseconds(5)); });
    } catch (const std::runtime_error &e) {
      event(node, std::to_string(bytes.size()) + " bytes not sent: " + e.what());
      throw StepFailed(e.what());
    }
  };
}

Player::Action Player::parse_reads(const Line &l) {
  need_args(l, 3);
  const std::string node = l.words[1];
  need_power_node(node);
  const std::string &how = l.words[2];
  ReadMode mode = ReadMode::wait;
  int err = EIO;
  if (how == "wait" || how == "nowait") {
    most_args(l, 3);
    mode = how == "wait" ? ReadMode::wait : ReadMode::nowait;
  } else if (how == "fail" || how == "fail-once") {
    most_args(l, 4);
    mode = ReadMode::fail;
    if (l.words.size() > 3) err = parsed([&] { return errno_number(l.words[3]); });
  } else {
    throw ScenarioError("reads wait, nowait, fail or fail-once, not " + shown(how));
  }
  if (how == "fail-once") return [this, node, err] { sim_->fail_next_read(node, err); };
  return [this, node, mode, err] { sim_->set_read_mode(node, mode, err); };
}

// A power driver's node, a request and an answer from the words after them.
struct Player::Answering {
  std::string node;
  uint32_t request;
  Answer answer;
};

Player::Answering Player::answering(const Line &l, size_t at_least) {
  need_args(l, at_least);
  need_request_node(l.words[1]);
  Answering a{l.words[1], parsed([&] { return request_number(l.words[2]); }),
              parsed([&] { return answer_from(l.words, 3); })};
  need_request_of(a.node, a.request);
  if (a.node == zone_node() && a.answer.word)
    throw ScenarioError("the zone's requests take no word in their answer");
  // Released with no answer, a zone request is served as usual.
  if (a.node == zone_node() && l.words.size() == 3) a.answer = Answer{SIM_SERVE_AS_USUAL, 0, {}};
  return a;
}

Player::Action Player::parse_answer(const Line &l) {
  const Answering a = answering(l, 4);
  return [this, a] { sim_->set_answer(a.node, a.request, a.answer); };
}

Player::Action Player::parse_fail(const Line &l) {
  need_args(l, 3);
  most_args(l, 4);
  const std::string node = l.words[1];
  const uint32_t request = parsed([&] { return request_number(l.words[2]); });
  const int err = l.words.size() > 3 ? parsed([&] { return errno_number(l.words[3]); }) : EIO;
  need_request_of(node, request);
  return [this, node, request, err] {
    sim_->set_answer(node, request, Answer{-1, err, std::nullopt});
  };
}

Player::Action Player::parse_hold(const Line &l) {
  need_args(l, 3);
  most_args(l, 4);
  const std::string node = l.words[1];
  need_request_node(node);
  const uint32_t request = parsed([&] { return request_number(l.words[2]); });
  need_request_of(node, request);
  Hold how = Hold::interruptible;
  if (l.words.size() > 3) {
    if (l.words[3] != "uninterruptible")
      throw ScenarioError("hold ... uninterruptible, not " + shown(l.words[3]));
    how = Hold::uninterruptible;
  }
  return [this, node, request, how] { sim_->hold(node, request, how); };
}

Player::Action Player::parse_release(const Line &l) {
  const Answering a = answering(l, 3);
  return [this, a] {
    std::optional<Request> held = sim_->held_request(a.node, a.request);
    if (!held) throw StepFailed("no " + request_text(a.request) + " is held on " + a.node);
    sim_->release(*held, a.answer);
  };
}

}  // namespace devsim
