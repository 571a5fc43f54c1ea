# The window host: the `sondrel` program, the front-end file table embedded into it, and the host tests.
# Included at the end of backend/CMakeLists.txt, after `sondrel_core` exists.

enable_language(ASM)
pkg_check_modules(WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.1)
pkg_check_modules(BROTLI REQUIRED IMPORTED_TARGET libbrotlienc libbrotlidec)
pkg_check_modules(GLIB REQUIRED IMPORTED_TARGET glib-2.0)

get_filename_component(SONDREL_HOST_DIR ${CMAKE_CURRENT_LIST_DIR} ABSOLUTE)
get_filename_component(SONDREL_BACKEND_DIR ${SONDREL_HOST_DIR}/../.. ABSOLUTE)

set(SONDREL_DIST_DIR ${SONDREL_BACKEND_DIR}/../app/dist CACHE PATH "Front-end build embedded into the program")
set(SONDREL_IDENTIFIER "de.kestrin.sondrel" CACHE STRING "Application identifier (reverse-domain form)")
set(SONDREL_UPDATE_HOST "updates.kestrin.example" CACHE STRING "Host name of the update server")
set(SONDREL_UPDATE_PUBKEY
  "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgMzE4RkIzMjM5MzE1NDMzOApSV1E0UXhXVEk3T1BNWXRoaWI1UURqVDRURlRsMXMvU0g0MjM0SkxteFpOTU9wYzQyNHZLWVMxTQo="
  CACHE STRING "Base64 of the minisign public key that update signatures are checked against")
option(SONDREL_DEV_SERVER "Debug builds load the page from the development server on port 1421" OFF)

# ---- the file table: generated on every build, recompressed only when the front-end build changed ----

add_executable(sondrel_table_gen ${SONDREL_HOST_DIR}/table_gen.cpp ${SONDREL_HOST_DIR}/file_table_build.cpp)
target_link_libraries(sondrel_table_gen PRIVATE PkgConfig::BROTLI PkgConfig::GLIB Threads::Threads)
set_target_properties(sondrel_table_gen PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})

set(SONDREL_TABLE_DIR ${CMAKE_CURRENT_BINARY_DIR}/file_table)
add_custom_target(sondrel_file_table
  COMMAND sondrel_table_gen ${SONDREL_DIST_DIR} ${SONDREL_TABLE_DIR}
  BYPRODUCTS ${SONDREL_TABLE_DIR}/file_table_index.cpp ${SONDREL_TABLE_DIR}/file_table.bin
  COMMENT "Embedding the front-end files of ${SONDREL_DIST_DIR}"
  VERBATIM)

# The compressed files go in as one binary blob; a C array of many megabytes would crawl through the compiler.
file(CONFIGURE OUTPUT ${SONDREL_TABLE_DIR}/file_table_blob.S CONTENT
"    .section .rodata.sondrel_file_table,\"a\",@progbits
    .balign 16
    .global sondrel_file_table_blob
    .hidden sondrel_file_table_blob
    .type sondrel_file_table_blob, @object
sondrel_file_table_blob:
    .incbin \"${SONDREL_TABLE_DIR}/file_table.bin\"
    .byte 0
    .size sondrel_file_table_blob, . - sondrel_file_table_blob
    .section .note.GNU-stack,\"\",@progbits
")
set_source_files_properties(${SONDREL_TABLE_DIR}/file_table_blob.S PROPERTIES
  OBJECT_DEPENDS ${SONDREL_TABLE_DIR}/file_table.bin)

# ---- the host layer ----

add_library(sondrel_host STATIC
  ${SONDREL_HOST_DIR}/host.cpp
  ${SONDREL_HOST_DIR}/automation.cpp
  ${SONDREL_HOST_DIR}/instance.cpp
  ${SONDREL_HOST_DIR}/rules.cpp
  ${SONDREL_HOST_DIR}/file_table.cpp
  ${SONDREL_TABLE_DIR}/file_table_index.cpp
  ${SONDREL_TABLE_DIR}/file_table_blob.S)
add_dependencies(sondrel_host sondrel_file_table)
target_include_directories(sondrel_host PUBLIC ${SONDREL_BACKEND_DIR}/src)
set(SONDREL_CONFIG_DEFINITIONS
  SONDREL_IDENTIFIER="${SONDREL_IDENTIFIER}"
  SONDREL_UPDATE_HOST="${SONDREL_UPDATE_HOST}"
  SONDREL_UPDATE_PUBKEY="${SONDREL_UPDATE_PUBKEY}")
target_compile_definitions(sondrel_host PRIVATE ${SONDREL_CONFIG_DEFINITIONS})
if(SONDREL_DEV_SERVER)
  target_compile_definitions(sondrel_host PRIVATE $<$<CONFIG:Debug>:SONDREL_DEV_SERVER>)
endif()
target_link_libraries(sondrel_host PUBLIC nlohmann_json::nlohmann_json PRIVATE PkgConfig::WEBKIT PkgConfig::BROTLI)

# The core links no window: `main` alone wires the host to the dispatcher.
add_executable(sondrel ${SONDREL_BACKEND_DIR}/src/main.cpp)
target_link_libraries(sondrel PRIVATE sondrel_host sondrel_core)
target_precompile_headers(sondrel REUSE_FROM sondrel_core)
set_target_properties(sondrel PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${SONDREL_BIN_DIR})

# ---- tests ----

# Beside the back end's other tests, in tests/host/; built here since they need the host layer.
set(SONDREL_HOST_TESTS_DIR ${SONDREL_BACKEND_DIR}/tests/host)
add_executable(sondrel_host_tests
  ${SONDREL_HOST_TESTS_DIR}/automation_test.cpp
  ${SONDREL_HOST_TESTS_DIR}/file_table_test.cpp
  ${SONDREL_HOST_TESTS_DIR}/host_test.cpp
  ${SONDREL_HOST_TESTS_DIR}/instance_test.cpp
  ${SONDREL_HOST_TESTS_DIR}/rules_test.cpp
  ${SONDREL_HOST_DIR}/file_table_build.cpp)
target_link_libraries(sondrel_host_tests PRIVATE sondrel_core sondrel_host PkgConfig::BROTLI PkgConfig::GLIB
  GTest::gtest_main)
target_compile_definitions(sondrel_host_tests PRIVATE ${SONDREL_CONFIG_DEFINITIONS}
  SONDREL_DIST_DIR="${SONDREL_DIST_DIR}")
set_target_properties(sondrel_host_tests PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
gtest_discover_tests(sondrel_host_tests DISCOVERY_TIMEOUT 30)

# The real window under Xvfb: a probe program starts it the way `run` does and drives the page.
add_executable(sondrel_window_probe ${SONDREL_HOST_TESTS_DIR}/window_probe.cpp)
target_link_libraries(sondrel_window_probe PRIVATE sondrel_core sondrel_host PkgConfig::WEBKIT)
set_target_properties(sondrel_window_probe PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})

add_executable(sondrel_window_tests ${SONDREL_HOST_TESTS_DIR}/host_window_test.cpp)
target_link_libraries(sondrel_window_tests PRIVATE sondrel_host PkgConfig::GLIB GTest::gtest_main)
target_compile_definitions(sondrel_window_tests PRIVATE ${SONDREL_CONFIG_DEFINITIONS}
  SONDREL_PROBE_PATH="$<TARGET_FILE:sondrel_window_probe>"
  SONDREL_PROGRAM_PATH="$<TARGET_FILE:sondrel>")
add_dependencies(sondrel_window_tests sondrel_window_probe sondrel)
set_target_properties(sondrel_window_tests PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
# One X server at a time: xvfb-run -a picks its display number racily when started in parallel.
gtest_discover_tests(sondrel_window_tests DISCOVERY_TIMEOUT 30
  PROPERTIES LABELS window RESOURCE_LOCK xvfb TIMEOUT 180)
