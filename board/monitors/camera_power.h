// Nodes, requests and signals of the power and reverse-camera drivers.
// Shared by the monitors and by the simulator that plays these drivers.
#pragma once

#define LOWPOWER_NODE "/dev/low_power"
#define BACKCAR_NODE "/dev/backcardrv"

// Numbers in the Linux layout (direction, type letter, number, size).
#define IOCTL_ZEP_NOTIFY_APP_READY 0x80044D01u         // read 'M' 1, 4: address of a word
#define IOCTL_ZEP_NOTIFY_ARM2_STOP 0x80044D02u         // read 'M' 2, 4: address of a word
#define IOCTL_ZEP_NOTIFY_ARM2_BUFF_MEMSET 0x80044D03u  // read 'M' 3, 4: address of a word
#define IOCTL_BC_GPIOINIT 0x80044D06u                  // read 'M' 6, 4: but the value itself
#define IOCTL_ZEP_OUTOF_READ 0x4D08u                   // none 'M' 8: may block
#define LOWPOWER_OUTOF_READ 0x4C03u                    // none 'L' 3: may block

// The value IOCTL_BC_GPIOINIT carries.
#define BC_GPIOINIT_VALUE 36

// A status word read from either driver: 1 means the condition (low power,
// reverse gear) has been entered, any other value that it has been left.
#define STATUS_WORD_INTO 1

// Signals chosen with F_SETSIG.
#define LOWPOWER_SIGNAL 42
#define BACKCAR_SIGNAL 43
