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

# QUENDLE_PCH: the test programs reuse one precompiled header (GoogleTest and the standard headers
# around it) made once per build. It saves about a sixth of a test file's compile, but the wrapper
# CMake makes for it names the checkout's absolute path, so ccache reuses no test object across
# checkouts; scripts/test.sh leaves it off for that. ccache then needs its
# precompiled-header sloppiness, which the launcher sets - not the include-file time sloppiness:
# with it, a header edited while a compile runs can be cached with an object of its older text.
# (For the libraries a precompiled standard library saved almost nothing: loading the large
# header costs about what parsing it did.)
option(QUENDLE_PCH "Precompile the test programs' common headers once per build" OFF)
if(QUENDLE_PCH)
  if(CCACHE_PROGRAM)
    set(launcher ${CMAKE_COMMAND} -E env ${QUENDLE_CCACHE_ENV}
        CCACHE_SLOPPINESS=pch_defines,time_macros ${CCACHE_PROGRAM})
    set(CMAKE_CXX_COMPILER_LAUNCHER ${launcher})
    set(CMAKE_C_COMPILER_LAUNCHER ${launcher})
  endif()
  # pkg-config hands some libraries' users -pthread, which defines _REENTRANT; a precompiled header
  # is used only where the macros it saw are the same, so every source gets it (glibc ignores it).
  add_compile_definitions(_REENTRANT)
  add_library(quendle_pch_test OBJECT ${PROJECT_SOURCE_DIR}/cmake/pch/pch.cpp)
  target_include_directories(quendle_pch_test PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(quendle_pch_test PRIVATE GTest::gtest)
  target_precompile_headers(quendle_pch_test PRIVATE ${PROJECT_SOURCE_DIR}/cmake/pch/test.h)
endif()

# The folder the build draws the application's pictures into (app/Resources). A program's folder is
# its bundle; quendle_bundle_images(<target>) links that folder there as "Images" and draws the
# pictures before the target is built.
set(QUENDLE_IMAGES_DIR ${CMAKE_BINARY_DIR}/Images)
file(MAKE_DIRECTORY ${QUENDLE_IMAGES_DIR})
function(quendle_bundle_images target)
  if(NOT EXISTS ${CMAKE_CURRENT_BINARY_DIR}/Images)
    file(CREATE_LINK ${QUENDLE_IMAGES_DIR} ${CMAKE_CURRENT_BINARY_DIR}/Images SYMBOLIC)
  endif()
  add_dependencies(${target} quendle_images)
endfunction()

# quendle_library(<name> SOURCES ... [DEPS ...] [PUBLIC_DEPS ...])
# Include paths are rooted at the repository top, so headers are included as "platform/core/Value.h".
function(quendle_library name)
  cmake_parse_arguments(Q "" "" "SOURCES;DEPS;PUBLIC_DEPS" ${ARGN})
  add_library(${name} STATIC ${Q_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${Q_PUBLIC_DEPS} PRIVATE ${Q_DEPS})
  # Read by the one-definition check (cmake/OneDefinition.cmake), which looks at every library together.
  set_property(GLOBAL APPEND PROPERTY QUENDLE_LIBRARIES ${name})
endfunction()

# A test's TIMEOUT bounds a hang; it is not a budget. The sanitizers slow the code they watch
# (ThreadSanitizer most, and more on a loaded machine), so in their builds every time-out that a
# folder sets is scaled once that folder is read: a slow pass is not a hang. And a program's
# time-out is never shorter than twice the bound of one wait in it (TestEnvironment::kHangSeconds,
# 60 s): a wait that hangs ends first, and the program reports what it waited for instead of
# being stopped with nothing said.
set(QUENDLE_TEST_HANG_SECONDS 60)
if(QUENDLE_SANITIZE STREQUAL "thread")
  set(QUENDLE_TIMEOUT_FACTOR 3)
elseif(QUENDLE_SANITIZE STREQUAL "address")
  set(QUENDLE_TIMEOUT_FACTOR 2)
else()
  set(QUENDLE_TIMEOUT_FACTOR 1)
endif()

function(quendle_scale_timeouts)
  get_property(tests DIRECTORY PROPERTY TESTS)
  foreach(test ${tests})
    get_test_property(${test} TIMEOUT seconds)
    if(seconds)
      math(EXPR seconds "${seconds} * ${QUENDLE_TIMEOUT_FACTOR}")
      math(EXPR floor "${QUENDLE_TEST_HANG_SECONDS} * 2")
      if(seconds LESS floor)
        set(seconds ${floor})
      endif()
      set_tests_properties(${test} PROPERTIES TIMEOUT ${seconds})
    endif()
  endforeach()
endfunction()

# Scales the time-outs of the folder being read once it has been read whole (its own
# set_tests_properties included); once per folder.
function(quendle_scale_timeouts_of_this_folder)
  get_property(scheduled DIRECTORY PROPERTY QUENDLE_TIMEOUTS_SCALED)
  if(NOT scheduled)
    set_property(DIRECTORY PROPERTY QUENDLE_TIMEOUTS_SCALED TRUE)
    cmake_language(DEFER CALL quendle_scale_timeouts)
  endif()
endfunction()

# Linked into every test program: a container of the program's own (tests/support/OwnContainer.cpp),
# in memory for the programs that ask (FILES_IN_MEMORY).
add_library(quendle_test_own_container OBJECT ${PROJECT_SOURCE_DIR}/tests/support/OwnContainer.cpp)
add_library(quendle_test_own_container_in_memory OBJECT ${PROJECT_SOURCE_DIR}/tests/support/OwnContainer.cpp)
target_compile_definitions(quendle_test_own_container_in_memory PRIVATE QUENDLE_TEST_FILES_IN_MEMORY=1)

# quendle_test(<name> LABEL <label> SOURCES ... [DEPS ...] [TIMEOUT s] [COST s] [FILES_IN_MEMORY])
# One CTest entry per test executable; GoogleTest with GoogleMock. COST: about how many seconds a
# long test takes in the ordinary build (see quendle_long_test). FILES_IN_MEMORY: the program's
# container and temporary folder in memory where the machine allows (tests/support/OwnContainer.cpp).
function(quendle_test name)
  quendle_scale_timeouts_of_this_folder()
  cmake_parse_arguments(Q "FILES_IN_MEMORY" "LABEL;TIMEOUT;COST" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${Q_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  set(container quendle_test_own_container)
  if(Q_FILES_IN_MEMORY)
    set(container quendle_test_own_container_in_memory)
  endif()
  target_link_libraries(${name} PRIVATE ${Q_DEPS} ${container} GTest::gmock GTest::gtest_main
                        Threads::Threads)
  if(QUENDLE_PCH)
    target_precompile_headers(${name} REUSE_FROM quendle_pch_test)
  endif()
  add_test(NAME ${name} COMMAND ${name})
  quendle_bundle_images(${name})
  if(NOT Q_TIMEOUT)
    set(Q_TIMEOUT 300)
  endif()
  # The product's discovery broadcast goes to 255.255.255.255; a test that forgets to aim it at
  # loopback must still send nothing beyond the machine. A page's synchronous evaluation waits 5 s
  # for its answer (the application waits 0.05 s): how soon a slow page is ended is the hostile page
  # tests' matter, which set the application's wait themselves, and elsewhere a loaded machine must
  # not end a page that is only slow to answer (a page process still starting spends a quarter of
  # the application's wait in CPU time within a few times that wait on such a machine).
  set_tests_properties(${name} PROPERTIES LABELS "${Q_LABEL}" TIMEOUT ${Q_TIMEOUT}
    ENVIRONMENT "QUENDLE_DISCOVERY_ADDRESS=127.255.255.255;QUENDLE_PAGE_ANSWER_WAIT=5")
  if(Q_COST)
    quendle_long_test(${name} ${Q_COST})
  endif()
endfunction()

# quendle_long_test(<test> <seconds>): CTest starts the costliest tests first, but a fresh build has
# no timings of its own yet and would start them in the order they were declared; a long test
# declared late then holds the end of the whole run while the other processors stand idle. The
# seconds are the test's time in the ordinary build on 8 cores (only the order they give matters).
function(quendle_long_test test seconds)
  set_tests_properties(${test} PROPERTIES COST ${seconds})
endfunction()

# quendle_test_paths(<target> <NAME> <path> [<NAME> <path> ...])
# The programs and source files a test program reaches, written beside it as <program>.paths and
# read when it runs (tests/support/TestPaths.h); generator expressions allowed. As compiled-in
# definitions, the checkout's absolute path made the test's objects differ in every clone, and a
# fresh clone's build could reuse none of them from ccache.
function(quendle_test_paths target)
  set(content "")
  set(rest ${ARGN})
  while(rest)
    list(POP_FRONT rest key value)
    string(APPEND content "${key}=${value}\n")
  endwhile()
  file(GENERATE OUTPUT "$<TARGET_FILE:${target}>.paths" CONTENT "${content}")
endfunction()

# A fuzz build (QUENDLE_LIBFUZZER) instruments every library, not only the harnesses: libFuzzer
# steers by the coverage of the code under test, and without it sees little beyond the harness.
# Only the fuzz executables link libFuzzer's main; everything else links the bare runtime.
if(QUENDLE_LIBFUZZER)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "QUENDLE_LIBFUZZER needs clang (e.g. -DCMAKE_CXX_COMPILER=clang++-14)")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link)
  add_link_options(-fsanitize=fuzzer-no-link)
endif()

# quendle_fuzz(<name> LABEL <label> SOURCES ... [DEPS ...] [RUNS n])
# The sources define LLVMFuzzerTestOneInput. Seeds live in the source folder under corpus/<name>/
# (small real inputs). Without QUENDLE_LIBFUZZER the target links the standalone driver
# (fuzz/driver.cpp), which runs every seed, then a fixed count of seeded mutations; CTest runs it.
# With it, CTest runs libFuzzer for the same count, reading the seeds and writing what it finds to
# a folder in the build tree (never into the source tree).
function(quendle_fuzz name)
  quendle_scale_timeouts_of_this_folder()
  cmake_parse_arguments(Q "" "LABEL;RUNS" "SOURCES;DEPS" ${ARGN})
  if(NOT Q_RUNS)
    set(Q_RUNS 20000)
  endif()
  add_executable(${name} ${Q_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  # A harness that reaches stored settings or logs without a container of its own still writes
  # into one of the run's, not the user's.
  target_link_libraries(${name} PRIVATE ${Q_DEPS} quendle_test_own_container)
  set(corpus ${CMAKE_CURRENT_SOURCE_DIR}/corpus/${name})
  set(seeds)
  if(IS_DIRECTORY ${corpus})
    set(seeds ${corpus})
  endif()
  if(QUENDLE_LIBFUZZER)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    set(found ${CMAKE_CURRENT_BINARY_DIR}/${name}.found)
    file(MAKE_DIRECTORY ${found})
    add_test(NAME ${name} COMMAND ${name} -runs=${Q_RUNS} -seed=1 ${found} ${seeds})
  else()
    target_link_libraries(${name} PRIVATE quendle_fuzz_driver)
    add_test(NAME ${name} COMMAND ${name} --runs=${Q_RUNS} ${seeds})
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
  quendle_bundle_images(${name})
endfunction()
