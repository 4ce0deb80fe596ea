// Built as C for every target: the two headers must stay usable from C, and
// their record checks hold there too.
#include "vellum.h"

u32 vellum_c_header_check(void) {
  VELLUM_INFO_T info;
  return Vellum_ReadInfo(&info) == VELLUM_E_NOT_OPEN ? VELLUM_E_NOT_OPEN : VELLUM_OK;
}
