# The player's files, one for each job: devsim and the fuzz target of the
# scenario reader both take them.
set(devsim_player_sources player.cpp scenario.cpp commands.cpp commands_setup.cpp
  commands_drivers.cpp commands_waits.cpp commands_checks.cpp commands_zone_port.cpp
  transcript.cpp timing.cpp)
list(TRANSFORM devsim_player_sources PREPEND ${CMAKE_CURRENT_LIST_DIR}/)
