zel_fuzzer(amount_text_fuzz SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/amount_text_fuzz.cpp LIBS zel_knob)
