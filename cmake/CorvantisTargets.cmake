# Shared helpers for the project's targets: one place for warnings and test registration.

function(corvantis_warnings target)
  target_compile_options(${target} PRIVATE
    -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wno-sign-conversion
    -Wnon-virtual-dtor -Wold-style-cast -Woverloaded-virtual -Wimplicit-fallthrough)
endfunction()

# corvantis_library(<name> SOURCES ... [DEPS ...])
# A static library rooted at the repository (includes read "core/Misc.h").
function(corvantis_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  corvantis_warnings(${name})
endfunction()

# corvantis_test(<area> <name> SOURCES ... [DEPS ...] [LABEL unit|e2e|gui] [TSAN])
# Builds one GoogleTest binary and registers its cases as <area>.<Suite>.<Case>. TSAN marks the
# binary for the ThreadSanitizer run: its cases get the label tsan (which the tsan test preset
# runs) and the target corvantis_tsan_tests (which the tsan build preset builds) depends on it.
function(corvantis_test area name)
  cmake_parse_arguments(ARG "TSAN" "LABEL" "SOURCES;DEPS" ${ARGN})
  if(NOT ARG_LABEL)
    set(ARG_LABEL unit)
  endif()
  set(target test_${area}_${name})
  add_executable(${target} ${ARG_SOURCES})
  target_link_libraries(${target} PRIVATE ${ARG_DEPS} corvantis_testsupport GTest::gmock_main)
  corvantis_warnings(${target})
  gtest_discover_tests(${target}
    TEST_PREFIX "${area}."
    PROPERTIES LABELS "${ARG_LABEL}"
    DISCOVERY_TIMEOUT 30)
  if(ARG_TSAN)
    # gtest_discover_tests flattens a list given in PROPERTIES (LABELS "e2e;tsan" arrives as two
    # words), so the second label is set by a script ctest reads after the discovered tests.
    set(script "${CMAKE_CURRENT_BINARY_DIR}/${target}_tsan.cmake")
    file(WRITE "${script}" "if(${target}_TESTS)\n"
      "  set_tests_properties(\${${target}_TESTS} PROPERTIES LABELS \"${ARG_LABEL};tsan\")\n"
      "endif()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${script}")
    if(NOT TARGET corvantis_tsan_tests)
      add_custom_target(corvantis_tsan_tests)
    endif()
    add_dependencies(corvantis_tsan_tests ${target})
  endif()
endfunction()

# corvantis_script_tests(<area> <Suite> <script> [SERIAL] CASES <mode> <Name> [<mode> <Name> ...])
# Registers <area>.<Suite>.<Name> for each case: the Python script of this folder run with its mode
# and the headless program, labelled e2e; a script that exits with 77 is skipped. SERIAL runs each
# case alone, for scripts whose time and memory bounds measure the host.
function(corvantis_script_tests area suite script)
  cmake_parse_arguments(ARG "SERIAL" "" "CASES" ${ARGN})
  set(cases ${ARG_CASES})
  while(cases)
    list(POP_FRONT cases mode name)
    set(test ${area}.${suite}.${name})
    add_test(NAME ${test}
      COMMAND Python3::Interpreter ${CMAKE_CURRENT_SOURCE_DIR}/${script} ${mode}
              $<TARGET_FILE:corvantis-headless>)
    set_tests_properties(${test} PROPERTIES LABELS e2e SKIP_RETURN_CODE 77 TIMEOUT 120 RUN_SERIAL ${ARG_SERIAL})
  endwhile()
endfunction()
