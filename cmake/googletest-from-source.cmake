# GoogleTest built from Debian's source package (googletest, /usr/src/googletest) with this
# build's compiler, for cross builds that have no packaged build of it; it defines
# GTest::gtest, GTest::gtest_main and GTest::gmock.
set(VORBEL_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources (Debian: googletest)")
if(NOT EXISTS ${VORBEL_GOOGLETEST_SOURCE}/CMakeLists.txt)
  message(FATAL_ERROR "No GoogleTest sources in ${VORBEL_GOOGLETEST_SOURCE}: install googletest")
endif()
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
if(CMAKE_SYSTEM_NAME STREQUAL "WASI")
  set(gtest_disable_pthreads ON CACHE BOOL "" FORCE)
endif()
# GoogleTest is built with its own warning settings, not this project's -Werror.
get_property(vorbel_saved_options DIRECTORY PROPERTY COMPILE_OPTIONS)
set_property(DIRECTORY PROPERTY COMPILE_OPTIONS -ffp-contract=off)
add_subdirectory(${VORBEL_GOOGLETEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
set_property(DIRECTORY PROPERTY COMPILE_OPTIONS ${vorbel_saved_options})
if(CMAKE_SYSTEM_NAME STREQUAL "WASI")
  # WASI has no threads, no exceptions, no regular expressions of POSIX, no pipes to capture
  # streams and no processes to die in.
  foreach(t gtest gtest_main gmock gmock_main)
    target_compile_definitions(${t} PUBLIC GTEST_HAS_PTHREAD=0 GTEST_HAS_EXCEPTIONS=0
      GTEST_HAS_POSIX_RE=0 GTEST_HAS_STREAM_REDIRECTION=0 GTEST_HAS_DEATH_TEST=0)
    target_compile_options(${t} PRIVATE -fno-exceptions)
  endforeach()
endif()

