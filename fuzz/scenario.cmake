# Scenario files read and checked (no step runs), then written back and read again.
qe_fuzz(scenario ${CMAKE_CURRENT_LIST_DIR}/scenario_fuzz.cpp qe_host_scenario)
