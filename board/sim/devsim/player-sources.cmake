# The player's files, one for each job: devsim and the fuzz target of the
# scenario reader both take them.
set(devsim_player_sources player.cpp scenario.cpp commands.cpp commands_setup.cpp
  commands_drivers.cpp commands_waits.cpp commands_checks.cpp commands_zone_port.cpp
  commands_screen.cpp
  transcript.cpp timing.cpp)
# PNG files are read and written on the host; the kernel bed's player has none.
if(CMAKE_CROSSCOMPILING)
  list(APPEND devsim_player_sources screen_png-none.cpp)
else()
  list(APPEND devsim_player_sources screen_png-stb.cpp)
endif()
list(TRANSFORM devsim_player_sources PREPEND ${CMAKE_CURRENT_LIST_DIR}/)
