# SPDX-License-Identifier: Apache-2.0
# Where the plugin is installed. It is one file: the libraries it loads at run
# time it finds by their sonames, wherever the binary is copied.
#
# Included by the top-level CMakeLists.txt before the targets.

# Debian's monitoring plugins live in /usr/lib/nagios/plugins, which is where
# Icinga's PluginDir points; relative paths are taken under the prefix.
set(VELK_PLUGIN_DIR "lib/nagios/plugins" CACHE STRING
    "Directory for the plugin binary, relative to the install prefix")

# The absolute form, as installed without DESTDIR.
set(VELK_INSTALLED_PLUGIN_DIR "${VELK_PLUGIN_DIR}")
if(NOT IS_ABSOLUTE "${VELK_INSTALLED_PLUGIN_DIR}")
  set(VELK_INSTALLED_PLUGIN_DIR "${CMAKE_INSTALL_PREFIX}/${VELK_PLUGIN_DIR}")
endif()
cmake_path(NORMAL_PATH VELK_INSTALLED_PLUGIN_DIR)
