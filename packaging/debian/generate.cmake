# SPDX-License-Identifier: Apache-2.0
# Writes the Debian package's copyright file and changelog into OUTPUT_DIR
# from the templates beside this script:
#   cmake -DOUTPUT_DIR=... -DPROJECT_NAME=... -DPROJECT_VERSION=... -P generate.cmake
# A changelog whose top entry is not PROJECT_VERSION fails the build, so a
# release cannot ship without its entry.

foreach(var OUTPUT_DIR PROJECT_NAME PROJECT_VERSION)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "generate.cmake needs -D${var}=...")
  endif()
endforeach()

# The template's text without its '#' comment lines.
function(read_template name out)
  file(READ ${CMAKE_CURRENT_LIST_DIR}/${name} text)
  string(REGEX REPLACE "\n#[^\n]*" "" text "\n${text}")
  string(SUBSTRING "${text}" 1 -1 text)
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

read_template(copyright.in copyright)
string(CONFIGURE "${copyright}" copyright @ONLY)
file(WRITE ${OUTPUT_DIR}/copyright "${copyright}")

read_template(changelog changelog)
string(REGEX MATCH "^[^\n]*" top "${changelog}")
string(REGEX REPLACE "[.+]" "\\\\\\0" version_re "${PROJECT_VERSION}")
if(NOT top MATCHES "^${PROJECT_NAME} \\(${version_re}\\) ")
  message(FATAL_ERROR
    "packaging/debian/changelog: the top entry is '${top}', not version ${PROJECT_VERSION}")
endif()
file(WRITE ${OUTPUT_DIR}/changelog "${changelog}")
