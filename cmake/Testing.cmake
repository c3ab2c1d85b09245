# Test helpers. Every test case runs in its own process (gtest_discover_tests), so the core's
# process-wide state (store slot, registries) starts empty in each.
find_package(GTest REQUIRED)
include(GoogleTest)

# orvelle_add_test(<name> SOURCES ... [LABELS unit|integration] [ABI] [SERIAL] [LIBS ...] [TIMEOUT s])
#  ABI: the test talks to the built liborvelle_core.so through the C bridge only (dlopen).
#  Otherwise it links the core's internal library and tests C++ functions directly.
#  SERIAL: the cases run alone (audio played and captured in real time, which a loaded machine
#          would starve).
function(orvelle_add_test name)
  cmake_parse_arguments(T "ABI;SERIAL" "TIMEOUT" "SOURCES;LABELS;LIBS" ${ARGN})
  if(NOT T_LABELS)
    set(T_LABELS unit)
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  math(EXPR T_TIMEOUT "${T_TIMEOUT} * ${PARLIVO_TEST_TIMEOUT_FACTOR}")
  add_executable(${name} ${T_SOURCES})
  if(T_ABI)
    target_link_libraries(${name} PRIVATE orvelle_test_abi GTest::gtest GTest::gmock GTest::gtest_main ${T_LIBS})
    add_dependencies(${name} orvelle_core)
  else()
    target_link_libraries(${name} PRIVATE orvelle_core_internal orvelle_test_support
                                          GTest::gtest GTest::gmock GTest::gtest_main ${T_LIBS})
  endif()
  set(serial FALSE)
  if(T_SERIAL)
    set(serial TRUE)
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    PROPERTIES LABELS "${T_LABELS}" TIMEOUT ${T_TIMEOUT} RUN_SERIAL ${serial}
               ENVIRONMENT "ORVELLE_BACKTRACE=0")
endfunction()
