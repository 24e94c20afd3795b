// SPDX-License-Identifier: Apache-2.0
// CLI11, without the start-up cost of <iostream> where that is known to work.
//
// With libstdc++ every translation unit that includes <iostream> has the eight
// standard streams and the classic locale constructed before main: up to 12
// through a static object in each such unit, from 13 on through a reference
// to the library's initializer (std::ios_base_library_init), which a static
// libstdc++ then links in. That is 50 k instructions in every run, for
// streams that this program never writes to (its output goes out through
// write(2)). CLI11 includes <iostream> only for the default streams of
// App::exit() and for the warnings of retired and deprecated options, neither
// of which the command line uses; it gets the declarations of the streams
// here and skips the header.
//
// That defines libstdc++'s private include guard and declares names in std,
// which the standard does not allow; it is checked against libstdc++ 12 and
// 14 and taken for 12 to 14 alone, when GCC compiles. Everywhere else CLI11
// includes <iostream> as it is. The clang build of the fuzz targets takes that
// plain path on purpose: its start-up does not matter, and so one build of
// scripts/test compiles CLI11 the ordinary way. The test guard_no_stream_init
// fails when the guarded path stops working, or a GCC build of a later
// libstdc++ takes the plain one.
#pragma once

#include <istream>
#include <ostream>

#if defined(_GLIBCXX_RELEASE) && _GLIBCXX_RELEASE >= 12 && \
    _GLIBCXX_RELEASE <= 14 && !defined(__clang__) &&       \
    !defined(_GLIBCXX_IOSTREAM)
#define _GLIBCXX_IOSTREAM 1  // libstdc++'s include guard of <iostream>
namespace std {
extern istream cin;
extern ostream cout;
extern ostream cerr;
extern ostream clog;
}  // namespace std
#endif

#include <CLI/CLI.hpp>
