// SPDX-License-Identifier: Apache-2.0
// CLI11, without the start-up cost of <iostream>.
//
// With GCC 12 every translation unit that includes <iostream> constructs the
// eight standard streams and the classic locale before main: 0.1 M
// instructions in every run, for streams that this program never writes to
// (its output goes out through write(2)). CLI11 includes <iostream> only for
// the default streams of App::exit() and for the warnings of retired and
// deprecated options, neither of which the command line uses; it gets the
// declarations of the streams here and skips the header.
#pragma once

#include <istream>
#include <ostream>

#ifndef _GLIBCXX_IOSTREAM
#define _GLIBCXX_IOSTREAM 1  // libstdc++'s include guard of <iostream>
namespace std {
extern istream cin;
extern ostream cout;
extern ostream cerr;
extern ostream clog;
}  // namespace std
#endif

#include <CLI/CLI.hpp>
