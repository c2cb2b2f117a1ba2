# Both formatters on templates from the input, with a fixed mix of arguments.
qe_fuzz(format ${CMAKE_CURRENT_LIST_DIR}/format_fuzz.cpp qe_diagnostics)
