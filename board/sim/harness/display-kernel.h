// The display and the camera of the kernel bed's machine (display-kernel.cpp).
#pragma once

#include <string>
#include <vector>

namespace devsim {

// Why the bed cannot show what a display or camera line asks for, or empty.
std::string cannot_show(const std::vector<std::string> &words);
// Checks that the framebuffer is of the mode ("W H FORMAT") and fills it
// with what no picture is, before the program draws. Throws saying why not.
void show_display(const std::string &mode);
// Sets vivid up for the camera's mode ("FORMAT W H FPS solid R G B"): its
// solid pattern without text or movement, that format and rate. Throws
// saying why not.
// "FORMAT W H FPS off": no frames; "FORMAT W H FPS image RGB-FILE": the
// picture's pixels looped back from vivid's output to its HDMI input.
void set_camera(const std::string &mode);
// Stops what set_camera keeps going.
void stop_camera();

}  // namespace devsim
