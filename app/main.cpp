/*
 * Hands the command line straight to lumivane_main and returns its exit code.
 */
#include "app/app_main.h"

int main(int argc, char** argv) { return lumivane_main(argc, argv); }
