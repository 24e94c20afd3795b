# SPDX-License-Identifier: Apache-2.0
# The log filter directive parser, and the escaping of logged text.
velk_fuzz_target(fuzz_log_filter ${CMAKE_CURRENT_SOURCE_DIR}/log_filter_fuzz.cc velk_log)
