/* The header compiles as C on every target. */
#include "mrf.h"

int mrf_header_check(void);
int mrf_header_check(void) {
  MrfEntry entry = {0};
  return (int)entry.id + MRF_OK;
}
