# SPDX-License-Identifier: Apache-2.0
# Writes a help2man include file with the help of every subcommand, since
# help2man reads only the top-level --help.
#
#   cmake -DBINARY=<velk-check-time> -DOUTPUT=<file.h2m> -P subcommands.cmake
#
# The subcommands are the ones the top-level help lists (but "help"); each
# one's help becomes a subsection: its about text, its usage, and its options
# under their headings.

if(NOT BINARY OR NOT OUTPUT)
  message(FATAL_ERROR "usage: cmake -DBINARY=... -DOUTPUT=... -P subcommands.cmake")
endif()

function(run_help out)
  execute_process(COMMAND ${BINARY} ${ARGN}
                  OUTPUT_VARIABLE text ERROR_VARIABLE error RESULT_VARIABLE status
                  TIMEOUT 30)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${BINARY} ${ARGN} failed (${status}): ${error}")
  endif()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# The text as a list of lines. Semicolons and brackets would confuse CMake's
# lists, so they travel as placeholders until roff() puts them back.
function(split_lines out text)
  string(REPLACE ";" "@SEMICOLON@" text "${text}")
  string(REPLACE "[" "@LBRACKET@" text "${text}")
  string(REPLACE "]" "@RBRACKET@" text "${text}")
  string(REPLACE "\n" ";" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# Plain text as roff: backslashes and hyphens escaped, placeholders restored.
function(roff out text)
  string(REPLACE "\\" "\\e" text "${text}")
  string(REPLACE "-" "\\-" text "${text}")
  string(REPLACE "@SEMICOLON@" ";" text "${text}")
  string(REPLACE "@LBRACKET@" "[" text "${text}")
  string(REPLACE "@RBRACKET@" "]" text "${text}")
  # A line starting with a dot or quote would be a request.
  if(text MATCHES "^[.']")
    set(text "\\&${text}")
  endif()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

run_help(top --help)
split_lines(top_lines "${top}")
set(subcommands "")
set(in_list FALSE)
foreach(line IN LISTS top_lines)
  if(line MATCHES "^Subcommands:$")
    set(in_list TRUE)
  elseif(in_list AND line MATCHES "^  ([a-z0-9-]+)( |$)")
    if(NOT CMAKE_MATCH_1 STREQUAL "help")
      list(APPEND subcommands ${CMAKE_MATCH_1})
    endif()
  elseif(in_list AND NOT line MATCHES "^ ")
    set(in_list FALSE)
  endif()
endforeach()
if(NOT subcommands)
  message(FATAL_ERROR "no subcommands in the help of ${BINARY}:\n${top}")
endif()

set(h2m "[SUBCOMMANDS]\n")
foreach(subcommand IN LISTS subcommands)
  run_help(text ${subcommand} --help)
  split_lines(lines "${text}")
  roff(name "${subcommand}")
  string(APPEND h2m ".SS \"${name}\"\n")
  set(about_done FALSE)
  set(in_option FALSE)
  foreach(line IN LISTS lines)
    if(line STREQUAL "")
      set(in_option FALSE)
    elseif(line MATCHES "^Usage: (.*)$")
      roff(usage "${CMAKE_MATCH_1}")
      string(APPEND h2m ".PP\nUsage: ${usage}\n")
    elseif(line MATCHES "^([^ ].*):$")
      # An option heading.
      roff(heading "${CMAKE_MATCH_1}")
      string(APPEND h2m ".PP\n\\fI${heading}:\\fR\n")
    elseif(line MATCHES "^  (-[^ ]*)(.*)$")
      # "  --name VALUE_NAME REQUIRED" or "  --name VALUE=default", the help
      # text after two blanks or on the lines below.
      roff(names "${CMAKE_MATCH_1}")
      set(rest "${CMAKE_MATCH_2}")
      set(help "")
      if(rest MATCHES "^  +([^ ].*)$")
        set(rest "")
        set(help "${CMAKE_MATCH_1}")
      elseif(rest MATCHES "^(.*[^ ])   +([^ ].*)$")
        set(rest "${CMAKE_MATCH_1}")
        set(help "${CMAKE_MATCH_2}")
      endif()
      string(STRIP "${rest}" rest)
      if(NOT rest STREQUAL "")
        roff(rest "${rest}")
        set(rest " ${rest}")
      endif()
      string(APPEND h2m ".TP\n\\fB${names}\\fR${rest}\n")
      if(NOT help STREQUAL "")
        roff(help "${help}")
        string(APPEND h2m "${help}\n")
      endif()
      set(in_option TRUE)
    elseif(in_option AND line MATCHES "^   +([^ ].*)$")
      roff(help "${CMAKE_MATCH_1}")
      string(APPEND h2m "${help}\n")
    elseif(NOT about_done)
      roff(about "${line}")
      string(APPEND h2m "${about}\n")
      set(about_done TRUE)
    else()
      message(FATAL_ERROR "unexpected line in the help of ${subcommand}: '${line}'")
    endif()
  endforeach()
endforeach()

file(WRITE "${OUTPUT}" "${h2m}")
