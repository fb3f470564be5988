zel_fuzzer(manifest_select_fuzz SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/manifest_select_fuzz.cpp
    LIBS zel_support)
