# What every test program starts with under CTest: the build directory, and
# a registry and sysfs root that cannot be used (a path below /dev/null is
# not a directory, whoever runs the test). The GoogleTest main and the Qt
# Test fixtures replace both with a private directory for each case; a test
# or a program it runs that reaches the registry without one fails with "Not
# a directory" instead of using the machine's own.
set(POLEDRV_TEST_UNUSABLE_ROOT /dev/null/no-private-directory)
set(POLEDRV_TEST_ENVIRONMENT
  "POLEDRV_BUILD_DIR=${CMAKE_BINARY_DIR}"
  "POLEDRV_REGISTRY=${POLEDRV_TEST_UNUSABLE_ROOT}/registry"
  "POLEDRV_SYSFS_ROOT=${POLEDRV_TEST_UNUSABLE_ROOT}/sys")

# Every CTest entry has a timeout that fits it, so that a hang shows within
# minutes as that entry's failure. The figures given are for the plain build
# on a busy two-core machine, about three times the longest run seen there; a
# sanitizer build gets this many times as long (most cases wait on devices
# and run about as fast, a CPU-bound one up to ten times slower).
if(POLEDRV_SANITIZE STREQUAL "thread")
  set(POLEDRV_TEST_SLOWDOWN 3)
elseif(POLEDRV_SANITIZE STREQUAL "address")
  set(POLEDRV_TEST_SLOWDOWN 2)
else()
  set(POLEDRV_TEST_SLOWDOWN 1)
endif()
# A GoogleTest case takes seconds; programs with longer ones say how long.
set(POLEDRV_TEST_CASE_TIMEOUT 30)

# poledrv_test_timeout(VAR seconds): seconds for this build's speed.
function(poledrv_test_timeout var seconds)
  math(EXPR scaled "${seconds} * ${POLEDRV_TEST_SLOWDOWN}")
  set(${var} ${scaled} PARENT_SCOPE)
endfunction()

# poledrv_add_test(NAME src... [LIBS lib...] [LABELS label...] [TIMEOUT seconds])
# One GoogleTest executable per call, its cases registered with CTest one by one
# so that a failure names the case; TIMEOUT is each case's, for the plain build
# (default POLEDRV_TEST_CASE_TIMEOUT). The program's main (tests/support) gives
# every case a private registry directory and an empty sysfs root through
# POLEDRV_REGISTRY and POLEDRV_SYSFS_ROOT, made under $TMPDIR before the case
# and removed after it, and fails a case that left them or changed the
# machine's registry. It is the main's job rather than CTest's, whose
# ENVIRONMENT is one value for all cases of a program, and which is not there
# when a program is run by hand; CTest gives the unusable roots above, so
# that nothing outside a case reaches the machine's.
function(poledrv_add_test name)
  cmake_parse_arguments(T "" "TIMEOUT" "LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_UNPARSED_ARGUMENTS})
  target_link_libraries(${name} PRIVATE ${T_LIBS} poledrv_test_main GTest::gtest GTest::gmock Threads::Threads)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT ${POLEDRV_TEST_CASE_TIMEOUT})
  endif()
  poledrv_test_timeout(timeout ${T_TIMEOUT})
  set(props TIMEOUT ${timeout} ENVIRONMENT "${POLEDRV_TEST_ENVIRONMENT}")
  if(T_LABELS)
    list(APPEND props LABELS "${T_LABELS}")
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES ${props})
endfunction()

# poledrv_add_test_folders()
# Adds each folder below the current one that has a CMakeLists.txt, and looks
# into those that have none (tests/platform holds only folders), so that the
# tests can mirror the sources at any depth.
function(poledrv_add_test_folders)
  file(GLOB entries LIST_DIRECTORIES true ${CMAKE_CURRENT_SOURCE_DIR}/*)
  set(dirs)
  foreach(entry ${entries})
    if(IS_DIRECTORY ${entry})
      list(APPEND dirs ${entry})
    endif()
  endforeach()
  while(dirs)
    list(POP_FRONT dirs dir)
    if(EXISTS ${dir}/CMakeLists.txt)
      add_subdirectory(${dir})
    else()
      file(GLOB entries LIST_DIRECTORIES true ${dir}/*)
      foreach(entry ${entries})
        if(IS_DIRECTORY ${entry})
          list(APPEND dirs ${entry})
        endif()
      endforeach()
    endif()
  endwhile()
endfunction()
