# SPDX-License-Identifier: Apache-2.0
# Where the plugin and its private D-Bus module are installed, and where the
# build tree keeps them. The plugin finds the module relative to its own file
# (/proc/self/exe), so the build tree keeps the relative path between the two
# that the installed layout has.
#
# Included by the top-level CMakeLists.txt before the targets.

# Debian's monitoring plugins live in /usr/lib/nagios/plugins, which is where
# Icinga's PluginDir points; relative paths are taken under the prefix.
set(VELK_PLUGIN_DIR "lib/nagios/plugins" CACHE STRING
    "Directory for the plugin binary, relative to the install prefix")
# The module is a private library: Debian keeps those in a directory of the
# package's own under the multiarch library directory, where ldconfig does not
# look (a package with a shared object directly below /usr/lib would call it).
if(CMAKE_LIBRARY_ARCHITECTURE)
  set(velk_default_module_dir "lib/${CMAKE_LIBRARY_ARCHITECTURE}/velk-check-time")
else()
  set(velk_default_module_dir "lib/velk-check-time")
endif()
set(VELK_MODULE_DIR "${velk_default_module_dir}" CACHE STRING
    "Directory for the plugin's private D-Bus module, relative to the install prefix")

# The absolute forms, as installed without DESTDIR, and the path from the
# plugin's directory to the module's. With both directories relative that path
# holds for any prefix; an absolute one is related to the other through
# CMAKE_INSTALL_PREFIX.
foreach(dir PLUGIN MODULE)
  set(VELK_INSTALLED_${dir}_DIR "${VELK_${dir}_DIR}")
  if(NOT IS_ABSOLUTE "${VELK_INSTALLED_${dir}_DIR}")
    set(VELK_INSTALLED_${dir}_DIR "${CMAKE_INSTALL_PREFIX}/${VELK_${dir}_DIR}")
  endif()
  cmake_path(NORMAL_PATH VELK_INSTALLED_${dir}_DIR)
endforeach()
cmake_path(RELATIVE_PATH VELK_INSTALLED_MODULE_DIR
           BASE_DIRECTORY "${VELK_INSTALLED_PLUGIN_DIR}"
           OUTPUT_VARIABLE VELK_MODULE_FROM_PLUGIN_DIR)

# The binary stays where its directory's build puts it; the module goes where
# that relative path leads from there.
set(VELK_BUILD_PLUGIN_DIR "${PROJECT_BINARY_DIR}/src/bin/velk_check_time")
set(VELK_BUILD_MODULE_DIR "${VELK_BUILD_PLUGIN_DIR}/${VELK_MODULE_FROM_PLUGIN_DIR}")
cmake_path(NORMAL_PATH VELK_BUILD_MODULE_DIR)
cmake_path(IS_PREFIX PROJECT_BINARY_DIR "${VELK_BUILD_MODULE_DIR}" NORMALIZE
           module_in_build_tree)
if(NOT module_in_build_tree)
  message(FATAL_ERROR
    "VELK_MODULE_DIR (${VELK_INSTALLED_MODULE_DIR}) is too far from "
    "VELK_PLUGIN_DIR (${VELK_INSTALLED_PLUGIN_DIR}) to mirror in the build "
    "tree: choose directories closer to each other")
endif()
