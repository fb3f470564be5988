zel_fuzzer(state_fuzz SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/state_fuzz.cpp LIBS zel_plugin)
