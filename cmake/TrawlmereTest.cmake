# Under ThreadSanitizer, accesses that intercepted calls (memcpy, free, ...)
# make from inside libraries not built with it (Debian's Qt, GLib, SQLite,
# libsecret) are not checked: those libraries order them with their own
# futex-based locks, which the checker cannot see. Their pthread locks,
# condition variables and thread starts still count, and every access the
# project's own code makes is checked; where that code hands data to another
# thread through Qt, the hand-over is marked (trawlmere_thread_checker.h).
set(TRAWLMERE_TSAN_OPTIONS "ignore_noninstrumented_modules=1 second_deadlock_stack=1")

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
  set(environment "QT_QPA_PLATFORM=offscreen;TRAWLMERE_SOURCE_DIR=${CMAKE_SOURCE_DIR}")
  if(TRAWLMERE_TSAN)
    list(APPEND environment "TSAN_OPTIONS=${TRAWLMERE_TSAN_OPTIONS}")
  endif()
  set_tests_properties(${name} PROPERTIES
    TIMEOUT ${T_TIMEOUT}
    ENVIRONMENT "${environment}"
    LABELS "${T_LABELS}")
  if(T_KEYRING)
    set_tests_properties(${name} PROPERTIES RESOURCE_LOCK keyring)
  endif()
endfunction()
