# One class per name across the libraries: two classes of one qualified name link silently (their
# vtables are weak and the linker keeps one), so a test reads every library's symbols and fails on
# a second definition. A fixture of two conflicting libraries shows the check still catches one.
find_package(Python3 COMPONENTS Interpreter REQUIRED)
get_property(quendle_libraries GLOBAL PROPERTY QUENDLE_LIBRARIES)
set(quendle_library_files "")
foreach(lib ${quendle_libraries})
  list(APPEND quendle_library_files $<TARGET_FILE:${lib}>)
endforeach()
add_test(NAME one_definition_per_name
  COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/scripts/check_one_definition.py ${quendle_library_files})
set_tests_properties(one_definition_per_name PROPERTIES LABELS build TIMEOUT 300)

add_library(one_definition_fixture_a STATIC ${PROJECT_SOURCE_DIR}/tests/linkcheck/one_definition/ScreenA.cpp)
add_library(one_definition_fixture_b STATIC ${PROJECT_SOURCE_DIR}/tests/linkcheck/one_definition/ScreenB.cpp)
add_test(NAME one_definition_catches_two_classes
  COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/scripts/check_one_definition.py
          $<TARGET_FILE:one_definition_fixture_a> $<TARGET_FILE:one_definition_fixture_b>)
# Passes only when the check names the conflicting class and fails.
set_tests_properties(one_definition_catches_two_classes PROPERTIES LABELS build TIMEOUT 60
  PASS_REGULAR_EXPRESSION "two definitions of vtable for fixture::Screen:.*1 name\\(s\\) defined twice")
