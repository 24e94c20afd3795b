# SPDX-License-Identifier: Apache-2.0
# The NTS key exchange's response parser, fed arbitrary records.
velk_fuzz_target(fuzz_nts_ke_records ${CMAKE_CURRENT_SOURCE_DIR}/nts_ke_records_fuzz.cc velk_nts_wire)
