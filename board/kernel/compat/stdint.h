/* The shared user-space headers include <stdint.h>; in the kernel the
 * fixed-width types come from <linux/types.h>. */
#ifndef BOARDDRV_COMPAT_STDINT_H
#define BOARDDRV_COMPAT_STDINT_H
#include <linux/types.h>
#endif
