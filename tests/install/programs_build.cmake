# The programs alone, built as a packager builds them: Release, without the
# tests and benchmarks, and with GoogleTest made unfindable, so that the
# build shows it does not need it. Xlib is found: peer_check, which is
# installed and packaged with the programs, reads windows back through it
# (without it the other programs still build, configure_test shows). The
# install suite installs and packages
# this build. Each run configures afresh (a new cache: nothing found earlier
# is taken for granted) and builds what changed.
#
#   cmake -DSOURCE_DIR=<tree> -DBUILD_DIR=<folder> -DGENERATOR=<generator>
#         -DCXX_COMPILER=<compiler> -P programs_build.cmake
foreach(var SOURCE_DIR BUILD_DIR GENERATOR CXX_COMPILER)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "programs_build.cmake: -D${var}=... is missing")
  endif()
endforeach()

file(REMOVE ${BUILD_DIR}/CMakeCache.txt)
execute_process(
  COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${BUILD_DIR} -G ${GENERATOR}
    -DCMAKE_CXX_COMPILER=${CXX_COMPILER}
    -DCMAKE_BUILD_TYPE=Release
    -DBUILD_TESTING=OFF
    -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "configuring the programs alone failed (${status})")
endif()

cmake_host_system_information(RESULT cores QUERY NUMBER_OF_LOGICAL_CORES)
execute_process(COMMAND ${CMAKE_COMMAND} --build ${BUILD_DIR} --parallel ${cores} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "building the programs alone failed (${status})")
endif()
