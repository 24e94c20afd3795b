# SPDX-License-Identifier: Apache-2.0
# velk_startup_order(target list): links the functions named in `list` (one
# mangled name a line, '#' starts a comment line) together at the start of the
# target's text, after the static constructors and main.
#
# The kernel maps a binary's text 64 KiB around each page that a run touches.
# The few hundred functions of a check's run are spread over the whole text by
# the link, so nearly all of it would count in every run's memory; together
# they fill three of those windows. A linker script inserted into the default
# one gives .text this order; names that no longer exist match nothing. The
# hot functions, the jump finder's probe loop, start on a page of their own:
# under an emulator that flushes its TLB at every system call, each page a
# probe touches costs a refill twice per probe.
#
# The names are those of the compiler at hand: libstdc++'s, fmt's and Asio's
# internals are named differently with each GCC release and what Debian builds
# with it (fmt::v9 and fmt::v10). So each major GCC release has its list,
# src/bin/velk_check_time/startup-gcc<N>.order, written with it;
# velk_startup_order_list() picks it, or the newest list when there is none
# for this compiler (guard_startup_order then says which to write).
function(velk_startup_order_list out)
  set(dir ${PROJECT_SOURCE_DIR}/src/bin/velk_check_time)
  string(REGEX MATCH "^[0-9]+" major "${CMAKE_CXX_COMPILER_VERSION}")
  set(list ${dir}/startup-gcc${major}.order)
  # A list added later configures the build anew.
  file(GLOB lists CONFIGURE_DEPENDS ${dir}/startup-gcc*.order)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU" OR NOT EXISTS ${list})
    list(SORT lists COMPARE NATURAL ORDER DESCENDING)
    list(GET lists 0 list)
    message(STATUS "No start-up order list for ${CMAKE_CXX_COMPILER_ID} "
      "${CMAKE_CXX_COMPILER_VERSION}; linking with ${list}")
  endif()
  set(${out} ${list} PARENT_SCOPE)
endfunction()

function(velk_startup_order target list)
  file(STRINGS ${list} names REGEX "^[^#]")
  set(rules "")
  foreach(name IN LISTS names)
    string(APPEND rules "    *(.text.${name})\n")
  endforeach()
  set(script ${CMAKE_CURRENT_BINARY_DIR}/${target}-startup-order.ld)
  # Written only when it changes, so that a configure alone relinks nothing.
  file(CONFIGURE OUTPUT ${script} @ONLY CONTENT "\
/* The start of .text in the order of ${list}. */
SECTIONS
{
  .text :
  {
    *(.text.startup .text.startup.*)
    . = ALIGN(4096);
    *(.text.hot .text.hot.*)
${rules}    *(.text.unlikely .text.*_unlikely .text.unlikely.*)
    *(.text.exit .text.exit.*)
    *(.text .stub .text.* .gnu.linkonce.t.*)
  }
}
INSERT BEFORE .text;
")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${list})
  target_link_options(${target} PRIVATE "LINKER:-T,${script}")
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${script})
endfunction()
