# GoogleTest for a cross build, compiled from Debian's sources (package googletest) with the
# cross compiler, since the host's libgtest cannot link into the target's programs. Gives the
# same GTest::gtest and GTest::gtest_main targets find_package(GTest) gives natively.
set(MIRN_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources for cross builds")
if(NOT EXISTS ${MIRN_GOOGLETEST_SOURCE}/CMakeLists.txt)
    message(FATAL_ERROR "No GoogleTest sources at ${MIRN_GOOGLETEST_SOURCE} "
                        "(Debian package googletest)")
endif()
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
add_subdirectory(${MIRN_GOOGLETEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
foreach(target gtest gtest_main)
    # Not our code: our warning flags (and -Werror) do not apply to it.
    set_property(TARGET ${target} PROPERTY COMPILE_OPTIONS -w)
    if(NOT TARGET GTest::${target})
        add_library(GTest::${target} ALIAS ${target})
    endif()
endforeach()
include(GoogleTest)
