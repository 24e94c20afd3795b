# SPDX-License-Identifier: Apache-2.0
# The SNTP reply parser and checks, fed arbitrary datagrams and timestamps.
velk_fuzz_target(fuzz_sntp_reply ${CMAKE_CURRENT_SOURCE_DIR}/sntp_reply_fuzz.cc velk_sntp_wire)
