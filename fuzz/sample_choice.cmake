# SPDX-License-Identifier: Apache-2.0
# The choice of the sample to show, fed random sets of samples per address.
velk_fuzz_target(fuzz_sample_choice ${CMAKE_CURRENT_SOURCE_DIR}/sample_choice_fuzz.cc velk_sntp_wire)
