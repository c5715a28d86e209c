# Helpers that every module folder uses. One library per folder; tests, benchmarks and fuzz
# targets declared with the functions below so that labels, drivers and run counts stay uniform.

# Adds every immediate subfolder that has a CMakeLists.txt, in name order.
function(quendle_add_subdirectories)
  file(GLOB children LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT children)
  foreach(child ${children})
    if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${child} AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()

# quendle_library(<name> SOURCES ... [DEPS ...] [PUBLIC_DEPS ...])
# Include paths are rooted at the repository top, so headers are included as "platform/core/Value.h".
function(quendle_library name)
  cmake_parse_arguments(Q "" "" "SOURCES;DEPS;PUBLIC_DEPS" ${ARGN})
  add_library(${name} STATIC ${Q_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${Q_PUBLIC_DEPS} PRIVATE ${Q_DEPS})
endfunction()

# quendle_test(<name> LABEL <label> SOURCES ... [DEPS ...] [TIMEOUT s])
# One CTest entry per test executable; GoogleTest with GoogleMock.
function(quendle_test name)
  cmake_parse_arguments(Q "" "LABEL;TIMEOUT" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${Q_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE ${Q_DEPS} GTest::gmock GTest::gtest_main Threads::Threads)
  add_test(NAME ${name} COMMAND ${name})
  if(NOT Q_TIMEOUT)
    set(Q_TIMEOUT 300)
  endif()
  set_tests_properties(${name} PROPERTIES LABELS "${Q_LABEL}" TIMEOUT ${Q_TIMEOUT})
endfunction()

# quendle_fuzz(<name> LABEL <label> SOURCES ... [DEPS ...] [RUNS n])
# The sources define LLVMFuzzerTestOneInput. Without QUENDLE_LIBFUZZER the target links the
# standalone driver (fuzz/driver.cpp), which feeds a fixed count of seeded inputs; CTest runs it.
function(quendle_fuzz name)
  cmake_parse_arguments(Q "" "LABEL;RUNS" "SOURCES;DEPS" ${ARGN})
  if(NOT Q_RUNS)
    set(Q_RUNS 20000)
  endif()
  add_executable(${name} ${Q_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE ${Q_DEPS})
  if(QUENDLE_LIBFUZZER)
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    add_test(NAME ${name} COMMAND ${name} -runs=${Q_RUNS} -seed=1)
  else()
    target_link_libraries(${name} PRIVATE quendle_fuzz_driver)
    add_test(NAME ${name} COMMAND ${name} --runs=${Q_RUNS})
  endif()
  set_tests_properties(${name} PROPERTIES LABELS "${Q_LABEL};fuzz" TIMEOUT 600)
endfunction()

# quendle_bench(<name> SOURCES ... [DEPS ...]): Google Benchmark executables, built in bench/ and
# run by hand (scripts/bench.sh), never by CTest.
function(quendle_bench name)
  cmake_parse_arguments(Q "" "" "SOURCES;DEPS" ${ARGN})
  if(NOT QUENDLE_BENCH)
    return()
  endif()
  add_executable(${name} ${Q_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE ${Q_DEPS} benchmark::benchmark Threads::Threads)
endfunction()
