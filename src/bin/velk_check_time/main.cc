// SPDX-License-Identifier: Apache-2.0
#include "driver/run.h"

// Hands the arguments to velk::run, whose result becomes the exit status.
int main(int argc, char** argv) { return velk::run(argc, argv); }
