# Test helpers. Every test case runs in its own process (gtest_discover_tests), so the core's
# process-wide state (store slot, registries) starts empty in each.
find_package(GTest REQUIRED)
include(GoogleTest)

# parlivo_add_test(<name> SOURCES ... [ABI] [X11|DESKTOP] [SERIAL] [LABELS unit|integration]
#                  [TIMEOUT s] [ENV ...] [LIBS ...])
# What the test links and where it runs follow the layer of its folder, PARLIVO_TEST_LAYER (set
# in core/tests, app/tests and host/tests for every folder under them):
#  core  The core's internal library, to call its C++ functions directly; with ABI, only the
#        built liborvelle_core.so through the C bridge (dlopen). The cases run with
#        ORVELLE_BACKTRACE=0.
#  app   The interface's test main on an offscreen QApplication (app/testing/test_main.cpp); with
#        DESKTOP, on a private Xvfb desktop with the accessibility bus.
#  host  The host library and its test kit, offscreen; with X11, on a private Xvfb display that
#        the test main starts (host/testing/x_test_main.cpp); with DESKTOP, on a private
#        1440 x 900 desktop with a session bus (host/testing/host_desktop.h).
# SERIAL: the cases run alone (audio played and captured in real time, which a loaded machine
# would starve). LABELS defaults to unit, TIMEOUT to 120 s. ENV: NAME=value for each case; the
# discovered cases get the first entry only (gtest_discover_tests splits the list).
function(parlivo_add_test name)
  cmake_parse_arguments(T "ABI;X11;DESKTOP;SERIAL" "TIMEOUT" "SOURCES;LABELS;LIBS;ENV" ${ARGN})
  if(T_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "parlivo_add_test(${name}): unknown arguments ${T_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT T_LABELS)
    set(T_LABELS unit)
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  set(env ${T_ENV})

  set(layer "${PARLIVO_TEST_LAYER}")
  if(layer STREQUAL "core" AND NOT T_X11 AND NOT T_DESKTOP)
    if(T_ABI)
      set(kit orvelle_test_abi)
    else()
      set(kit orvelle_core_internal orvelle_test_support)
    endif()
    list(APPEND kit GTest::gtest GTest::gmock GTest::gtest_main)
    list(PREPEND env "ORVELLE_BACKTRACE=0")
  elseif(layer STREQUAL "app" AND NOT T_ABI AND NOT T_X11)
    if(T_DESKTOP)
      set(kit parlivo_desktop_test_main)
    else()
      set(kit parlivo_test_main)
    endif()
  elseif(layer STREQUAL "host" AND NOT T_ABI)
    if(T_X11 AND T_DESKTOP)
      message(FATAL_ERROR "parlivo_add_test(${name}): X11 or DESKTOP, not both")
    elseif(T_X11)
      set(kit parlivo_host_x_test_main)
    elseif(T_DESKTOP)
      set(kit parlivo_host_desktop_test_main)
    else()
      set(kit parlivo_test_main)
    endif()
    list(APPEND kit parlivo_host parlivo_host_testing)
  else()
    message(FATAL_ERROR "parlivo_add_test(${name}): no such test kind in layer '${layer}'")
  endif()

  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${kit} ${T_LIBS})
  if(NOT layer STREQUAL "core")
    set_target_properties(${name} PROPERTIES AUTOMOC ON)
  endif()
  # Whatever opens the built core by path needs it built first.
  if(T_ABI OR NOT layer STREQUAL "core")
    add_dependencies(${name} orvelle_core)
  endif()

  set(serial FALSE)
  if(T_SERIAL)
    set(serial TRUE)
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    PROPERTIES LABELS "${T_LABELS}" TIMEOUT ${T_TIMEOUT} RUN_SERIAL ${serial}
               ENVIRONMENT "${env}")
endfunction()
