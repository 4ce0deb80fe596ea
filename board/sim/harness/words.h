// The words of a scenario and of devsim's event lines: numbers checked for
// their range, and the names of nodes, requests, signals, errno values, open
// flags and port settings. Every reader throws std::runtime_error saying what
// was wrong with the word.
#pragma once

#include <termios.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace devsim {

// The base names of the nodes, from the paths the programs open.
const std::string &lowpower_node();
const std::string &backcar_node();
const std::string &zone_node();
const std::string &port_node();
bool is_power_node(const std::string &node);

// A word as messages show it: cut short when long, odd bytes escaped.
std::string shown(std::string_view word);

std::string hex(uint64_t v);
// "N byte(s)" and the bytes in hex.
std::string bytes_text(std::string_view bytes);

// Numbers: decimal (a leading 0 too) or 0x-prefixed hex, in the range each
// reader names.
bool is_number(const std::string &text);
int32_t signed_word(const std::string &text);  // -2^31 .. 2^31-1; hex to 0xffffffff as its bits
uint32_t unsigned_word(const std::string &text);             // 0 .. 2^32-1
uint32_t any_word(const std::string &text);                  // -2^31 .. 2^32-1, as its 32 bits
int count(const std::string &text);                          // 0 .. 2^31-1
unsigned char hex_byte(const std::string &text);             // one or two hex digits
std::chrono::milliseconds seconds(const std::string &text);  // finite, 0 .. 10^7 s
bool is_time(const std::string &text);

// Requests by the name the programs use, or numbers.
uint32_t request_number(const std::string &text);
std::string request_text(uint32_t number);
// The node whose driver serves a named request; empty for other numbers.
std::string request_node(uint32_t number);

// Signals as the program numbers them: 1 to 64, by name (SIGTERM,
// SIGRTMIN+2, SIGRTMAX-1) or number.
int signal_number(const std::string &text);
std::string signal_text(int sig);

int errno_number(const std::string &text);  // by name (EIO) or number, 1 to 4095
std::string errno_text(int err);

std::string flags_text(int flags);
std::string settings_text(const termios &t);

}  // namespace devsim
