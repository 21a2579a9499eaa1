# The Windows build of the thumbnail extension: the portable reader and rendering, the COM server
# (thumbnail/windows) and, with VEMAR_TESTS, the test driver and the stand-in colour system that run
# under wine (tests/thumbnail/windows).
find_program(CCACHE_PROGRAM ccache)
if(CCACHE_PROGRAM)
  set(CMAKE_C_COMPILER_LAUNCHER "${CCACHE_PROGRAM}")
  set(CMAKE_CXX_COMPILER_LAUNCHER "${CCACHE_PROGRAM}")
endif()
add_compile_options(-Wall -Wextra -ffp-contract=off -fno-fast-math)
find_package(ZLIB REQUIRED)
include(cmake/VemarTargets.cmake)
# Modules, the stand-in colour system and the test driver side by side, as Windows finds them.
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/bin")

add_subdirectory(thumbnail)
if(VEMAR_TESTS)
  enable_testing()
  add_subdirectory(tests/thumbnail)
endif()
