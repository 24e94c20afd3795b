# SPDX-License-Identifier: Apache-2.0
# The duration and date-time parsers of the option values.
velk_fuzz_target(fuzz_value_parsers ${CMAKE_CURRENT_SOURCE_DIR}/value_parsers_fuzz.cc velk_cli)
