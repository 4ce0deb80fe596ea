/*
 * Hands the command line to RunPackwright, whose result becomes the process exit status.
 */
#include "Packwright.h"

int main(int argc, char* argv[]) { return RunPackwright(argc, argv); }
