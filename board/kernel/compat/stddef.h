/* The shared user-space headers include <stddef.h>; in the kernel the
 * kernel's own definitions stand in for it. */
#ifndef BOARDDRV_COMPAT_STDDEF_H
#define BOARDDRV_COMPAT_STDDEF_H
#include <linux/stddef.h>
#include <linux/types.h>
#endif
