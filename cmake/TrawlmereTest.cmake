# trawlmere_add_test(<name> SOURCES <files...> [LIBS <targets...>] [TIMEOUT <s>]
#                    [LABELS <labels...>] [KEYRING])
# One QtTest executable per unit, registered with CTest. Every test runs headless
# (offscreen platform) and makes its own temporary home. Tests that write the
# credential store entry pass KEYRING, so that no two of them run at once.
# Labels: "unit" for in-process tests without widgets (also run under the
# sanitizers), "gui" for widget tests, "process" for tests that start the real
# programs.
function(trawlmere_add_test name)
  cmake_parse_arguments(T "KEYRING" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE trawlmere_cfg Qt5::Test ${T_LIBS})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests/support)
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES
    TIMEOUT ${T_TIMEOUT}
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;TRAWLMERE_SOURCE_DIR=${CMAKE_SOURCE_DIR}"
    LABELS "${T_LABELS}")
  if(T_KEYRING)
    set_tests_properties(${name} PROPERTIES RESOURCE_LOCK keyring)
  endif()
endfunction()
