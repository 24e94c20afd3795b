# SPDX-License-Identifier: Apache-2.0
# The extension fields of an NTS reply, fed arbitrary datagrams.
velk_fuzz_target(fuzz_nts_reply_fields ${CMAKE_CURRENT_SOURCE_DIR}/nts_reply_fields_fuzz.cc velk_nts_wire)
