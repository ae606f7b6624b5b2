# Builds the tools and the data file in a folder of their own with none of the media libraries to
# be found (SDL2, GL, GLU, FreeType, fontconfig, GLUT, X11), as on a machine without their
# development packages, and checks that its data file holds what the full build's holds: the same
# entries with the same sizes, packed sizes and CRCs (the entries' times are the build's own).
# Run with cmake -P and -D for: SOURCE_DIR, BINARY_DIR (the scratch folder), GENERATOR,
# CXX_COMPILER, C_COMPILER, PASSPHRASE, BYTE_OFFSET, REFERENCE (the full build's mirn.rar, the
# data file before scrambling), JOBS.
foreach(setting SOURCE_DIR BINARY_DIR GENERATOR CXX_COMPILER C_COMPILER PASSPHRASE BYTE_OFFSET
        REFERENCE JOBS)
    if(NOT DEFINED ${setting})
        message(FATAL_ERROR "ToolsWithoutMedia.cmake needs -D${setting}=...")
    endif()
endforeach()

# pkg-config finds nothing in an empty folder; the find modules are switched off by name, which
# makes a required one an error.
set(no_packages ${BINARY_DIR}/no-pkgconfig)
file(MAKE_DIRECTORY ${no_packages})
set(ENV{PKG_CONFIG_LIBDIR} ${no_packages})
set(ENV{PKG_CONFIG_PATH} "")
set(disabled)
foreach(package OpenGL Freetype Fontconfig GLUT X11 SDL2)
    list(APPEND disabled -DCMAKE_DISABLE_FIND_PACKAGE_${package}=ON)
endforeach()

execute_process(
    COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${BINARY_DIR}/build -G ${GENERATOR}
            -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_COMPILER=${CXX_COMPILER}
            -DCMAKE_C_COMPILER=${C_COMPILER} -DMIRN_PROGRAMS=OFF -DMIRN_SANITIZE=OFF
            -DMIRN_PASSPHRASE=${PASSPHRASE} -DMIRN_BYTE_OFFSET=${BYTE_OFFSET} ${disabled}
    RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "the tools-only configure failed (status ${status}):\n${output}")
endif()
execute_process(
    COMMAND ${CMAKE_COMMAND} --build ${BINARY_DIR}/build --parallel ${JOBS}
            --target mirnpack xmrender mediagen composer mirn_media
    RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "the tools-only build failed (status ${status}):\n${output}")
endif()

set(mirnpack ${BINARY_DIR}/build/tools/mirnpack/mirnpack)
foreach(archive ${BINARY_DIR}/build/mirn.rar ${REFERENCE})
    execute_process(COMMAND ${mirnpack} list ${archive} RESULT_VARIABLE status
                    OUTPUT_VARIABLE listing ERROR_VARIABLE listing)
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "mirnpack list ${archive} failed (status ${status}):\n${listing}")
    endif()
    list(APPEND listings "${listing}")
endforeach()
list(GET listings 0 built)
list(GET listings 1 reference)
if(NOT built STREQUAL reference)
    message(FATAL_ERROR "the tools-only build's data file differs from ${REFERENCE}:\n"
                        "${built}\nagainst\n${reference}")
endif()
message(STATUS "the tools and mirn.dat built without the media libraries, with the same entries")
