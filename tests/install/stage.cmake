# SPDX-License-Identifier: Apache-2.0
# cmake -DSTAGE=dir -DBUILD=dir -P stage.cmake: installs the build into STAGE
# with DESTDIR, replacing what an earlier run left there.
file(REMOVE_RECURSE ${STAGE})
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env DESTDIR=${STAGE} ${CMAKE_COMMAND} --install ${BUILD}
  OUTPUT_QUIET
  COMMAND_ERROR_IS_FATAL ANY)
