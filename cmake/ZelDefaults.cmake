# Compiler settings shared by every target of ours, and small helpers that
# declare a folder's library, tests and benchmarks.

# The numbers must be the ones the formulas give: no fast-math, no FMA
# contraction, baseline x86-64 code. Warnings are errors only when asked
# (ZEL_WERROR, on in the presets CI uses), so a packager's flags or a newer
# compiler never stop a build.
set(ZEL_CXX_FLAGS -Wall -Wextra -ffp-contract=off -fno-fast-math)
if(ZEL_WERROR)
    list(APPEND ZEL_CXX_FLAGS -Werror)
endif()

# Whole-program optimisation (on in the release presets) inlines across
# files; the link step compiles code again, so it gets the same number rules.
if(CMAKE_INTERPROCEDURAL_OPTIMIZATION)
    add_link_options(-ffp-contract=off -fno-fast-math)
endif()

if(ZEL_SANITIZE)
    set(ZEL_SAN_FLAGS -fsanitize=${ZEL_SANITIZE} -fno-omit-frame-pointer)
    if(ZEL_SANITIZE MATCHES "undefined")
        list(APPEND ZEL_SAN_FLAGS -fno-sanitize-recover=all)
    endif()
    # ThreadSanitizer does not model standalone fences; the sequence locks
    # use them around atomic data, so the race checks still hold.
    if(ZEL_SANITIZE MATCHES "thread" AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
        add_compile_options(-Wno-tsan)
    endif()
    add_compile_options(${ZEL_SAN_FLAGS})
    add_link_options(${ZEL_SAN_FLAGS})
endif()

if(ZEL_BUILD_FUZZ)
    add_compile_options(-fsanitize=fuzzer-no-link)
endif()

# Applies our warning and floating-point settings to a target.
function(zel_target_defaults target)
    target_compile_options(${target} PRIVATE ${ZEL_CXX_FLAGS})
    target_compile_features(${target} PUBLIC cxx_std_20)
endfunction()

# zel_library(NAME [DEPS libs...] [SOURCES extra...])
# A static library of every .cpp in the calling folder (not recursive), with the
# project root on the include path. A folder without sources yields an
# interface library, so dependants link either way.
function(zel_library name)
    cmake_parse_arguments(ARG "" "" "DEPS;SOURCES" ${ARGN})
    file(GLOB srcs CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
    list(APPEND srcs ${ARG_SOURCES})
    if(srcs)
        add_library(${name} STATIC ${srcs})
        zel_target_defaults(${name})
        target_include_directories(${name} PUBLIC "${PROJECT_SOURCE_DIR}")
        target_link_libraries(${name} PUBLIC ${ARG_DEPS})
    else()
        add_library(${name} INTERFACE)
        target_include_directories(${name} INTERFACE "${PROJECT_SOURCE_DIR}")
        target_link_libraries(${name} INTERFACE ${ARG_DEPS})
    endif()
endfunction()

# Leak-check suppressions for every test process and the programs it starts.
# (One variable only: gtest_discover_tests flattens a list property.)
set(ZEL_TEST_ENV
    "LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/common/lsan.supp:print_suppressions=0")

# zel_test(NAME LIBS libs...)
# One GoogleTest binary from the *_test.cpp files of the calling folder, except
# the *_concurrency_test.cpp files, which form NAME_concurrency with the
# label "concurrency" (the ThreadSanitizer run picks those).
function(zel_test name)
    cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
    file(GLOB all CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp")
    file(GLOB conc CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*_concurrency_test.cpp")
    set(plain ${all})
    if(conc)
        list(REMOVE_ITEM plain ${conc})
    endif()
    if(plain)
        add_executable(${name} ${plain})
        zel_target_defaults(${name})
        target_link_libraries(${name} PRIVATE ${ARG_LIBS} zel_testsupport GTest::gtest_main)
        gtest_discover_tests(${name} DISCOVERY_TIMEOUT 120
            PROPERTIES LABELS unit TIMEOUT 600 ENVIRONMENT "${ZEL_TEST_ENV}")
    endif()
    if(conc)
        add_executable(${name}_concurrency ${conc})
        zel_target_defaults(${name}_concurrency)
        target_link_libraries(${name}_concurrency PRIVATE ${ARG_LIBS} zel_testsupport
            GTest::gtest_main Threads::Threads)
        gtest_discover_tests(${name}_concurrency DISCOVERY_TIMEOUT 120
            PROPERTIES LABELS concurrency TIMEOUT 600
            ENVIRONMENT "${ZEL_TEST_ENV}")
    endif()
endfunction()

# zel_module_host(TARGET MODULES modules...)
# For a test program that dlopens the given modules. In sanitizer builds it
# links the libraries the modules are built from, so that their shared
# libraries load at start. GCC 12's sanitizer runtime guesses the bounds of a
# dlopen'd library's thread-local block from 16 bytes before the block, a
# header only old glibc wrote; glibc 2.36 takes the block from the runtime's
# own malloc, and when it lands 16 bytes into a page the guess reads the
# allocator's chunk header, and LeakSanitizer scans that garbage range at exit
# and crashes. (gnutls, under libcurl, has such a block, first used by its
# destructor at unload.) Libraries loaded at start keep their thread-local
# data in static TLS, whose bounds the runtime knows. ZEL_TEST_MODULE_HOST
# lets tests check that no loaded module is left with a dynamic block.
function(zel_module_host target)
    cmake_parse_arguments(ARG "" "" "MODULES" ${ARGN})
    if(NOT ZEL_SANITIZE)
        return()
    endif()
    foreach(module ${ARG_MODULES})
        target_link_libraries(${target} PRIVATE "$<TARGET_PROPERTY:${module},LINK_LIBRARIES>")
    endforeach()
    target_link_options(${target} PRIVATE "LINKER:--no-as-needed")
    target_compile_definitions(${target} PRIVATE ZEL_TEST_MODULE_HOST=1)
endfunction()

# zel_fuzzer(NAME SOURCE file LIBS libs...)
# A libFuzzer binary in <build>/fuzzers, built only in the fuzz configuration.
# scripts/fuzz.sh runs every binary there, seeded from tests/fuzz/corpus/NAME.
function(zel_fuzzer name)
    cmake_parse_arguments(ARG "" "SOURCE" "LIBS" ${ARGN})
    if(NOT ZEL_BUILD_FUZZ)
        return()
    endif()
    add_executable(${name} ${ARG_SOURCE})
    zel_target_defaults(${name})
    target_link_libraries(${name} PRIVATE ${ARG_LIBS})
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/fuzzers")
    add_dependencies(fuzzers ${name})
endfunction()

find_package(Threads REQUIRED)
