// 32-bit builds with 64-bit time call these twins of stat; only built where
// the C library has them. Here struct stat is the 64-bit-time one.
#include "sim_stat.h"

SIM_STAT_PATH(__stat64_time64, struct stat)
SIM_LSTAT_PATH(__lstat64_time64, __stat64_time64, struct stat)
SIM_STAT_FD(__fstat64_time64, struct stat)
SIM_STAT_AT(__fstatat64_time64, struct stat)
