# SPDX-License-Identifier: Apache-2.0
# chronyd's reply checks and decoders, fed arbitrary datagrams.
velk_fuzz_target(fuzz_chrony_reply ${CMAKE_CURRENT_SOURCE_DIR}/chrony_reply_fuzz.cc velk_chrony_wire)
