// SPDX-License-Identifier: Apache-2.0
// A shared object that loads but is no timedate1 module: it lacks the entry.
extern "C" int velk_test_no_interface() { return 0; }
