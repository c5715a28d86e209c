# Every outside library, found once. Targets are named dep::<name> so that module CMakeLists
# never repeat pkg-config details.
find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)
find_package(GTest REQUIRED)
find_package(nlohmann_json REQUIRED)
find_package(ZLIB REQUIRED)
if(QUENDLE_BENCH)
  find_package(benchmark REQUIRED)
endif()

function(quendle_pkg name)
  pkg_check_modules(${name} REQUIRED IMPORTED_TARGET ${ARGN})
  add_library(dep::${name} ALIAS PkgConfig::${name})
endfunction()

quendle_pkg(spdlog spdlog)
quendle_pkg(plist libplist-2.0)
quendle_pkg(nettle nettle)
quendle_pkg(curl libcurl)
quendle_pkg(icu icu-uc icu-i18n)
quendle_pkg(sqlite sqlite3)
quendle_pkg(uuid uuid)
quendle_pkg(expat expat)
quendle_pkg(png libpng)
quendle_pkg(jpeg libjpeg)
quendle_pkg(qrencode libqrencode)
quendle_pkg(avcodec libavcodec libavutil)
quendle_pkg(swscale libswscale)
quendle_pkg(unwind libunwind)
quendle_pkg(dw libdw)
quendle_pkg(gles egl glesv2)
quendle_pkg(protobuf protobuf)
quendle_pkg(gif libgif)
quendle_pkg(cairo cairo)
quendle_pkg(pango pangocairo pangoft2 fontconfig fribidi)
quendle_pkg(zbar zbar)
quendle_pkg(gumbo gumbo)

# The page script engine is built from the source the distribution packages (duktape-dev) with the
# changes of cmake/duktape/execution-timeout.patch (its execution time-out on; the patch says why).
# The patch is made for one version of the engine: another one stops the configure, so that the
# patch is brought to it by hand, never applied to a source it was not written against.
set(QUENDLE_DUKTAPE_SOURCE_DIR /usr/share/duktape CACHE PATH "The engine's packaged source (duktape.c, duktape.h, duk_config.h)")
set(quendle_duktape_patch ${CMAKE_CURRENT_LIST_DIR}/duktape/execution-timeout.patch)
set(quendle_duktape_patched_version 20700)  # DUK_VERSION of the source the patch was made against
set(quendle_duktape_dir ${CMAKE_BINARY_DIR}/duktape)
file(STRINGS ${QUENDLE_DUKTAPE_SOURCE_DIR}/duktape.h quendle_duktape_version_line
     REGEX "^#define[ \t]+DUK_VERSION[ \t]+[0-9]+L?[ \t]*$")
string(REGEX REPLACE "^#define[ \t]+DUK_VERSION[ \t]+([0-9]+).*" "\\1" quendle_duktape_version "${quendle_duktape_version_line}")
if(NOT quendle_duktape_version STREQUAL quendle_duktape_patched_version)
  message(FATAL_ERROR "The page script engine in ${QUENDLE_DUKTAPE_SOURCE_DIR} is version "
    "'${quendle_duktape_version}' (DUK_VERSION in duktape.h), but ${quendle_duktape_patch} is made for "
    "${quendle_duktape_patched_version}: bring the patch to this version's duktape.c and duk_config.h, "
    "then set quendle_duktape_patched_version in ${CMAKE_CURRENT_LIST_FILE}.")
endif()
find_program(QUENDLE_PATCH_PROGRAM patch)
if(NOT QUENDLE_PATCH_PROGRAM)
  message(FATAL_ERROR "The 'patch' program is needed to apply ${quendle_duktape_patch} (scripts/setup.sh installs it).")
endif()
# Patched in a scratch copy, every hunk exactly where its context says (no fuzz), then copied over
# only where it changed, so that a reconfigure does not rebuild the engine.
set(quendle_duktape_scratch ${CMAKE_BINARY_DIR}/duktape-patching)
file(REMOVE_RECURSE ${quendle_duktape_scratch})
file(COPY ${QUENDLE_DUKTAPE_SOURCE_DIR}/duktape.c ${QUENDLE_DUKTAPE_SOURCE_DIR}/duk_config.h
     ${QUENDLE_DUKTAPE_SOURCE_DIR}/duktape.h DESTINATION ${quendle_duktape_scratch})
execute_process(
  COMMAND ${QUENDLE_PATCH_PROGRAM} --batch --forward --fuzz=0 --no-backup-if-mismatch --reject-file=- -p1
          -i ${quendle_duktape_patch}
  WORKING_DIRECTORY ${quendle_duktape_scratch}
  RESULT_VARIABLE quendle_duktape_patch_result
  OUTPUT_VARIABLE quendle_duktape_patch_output
  ERROR_VARIABLE quendle_duktape_patch_output)
if(NOT quendle_duktape_patch_result EQUAL 0)
  message(FATAL_ERROR "${quendle_duktape_patch} does not apply to the page script engine in "
    "${QUENDLE_DUKTAPE_SOURCE_DIR}:\n${quendle_duktape_patch_output}")
endif()
file(MAKE_DIRECTORY ${quendle_duktape_dir})
foreach(name duktape.c duk_config.h duktape.h)
  file(COPY_FILE ${quendle_duktape_scratch}/${name} ${quendle_duktape_dir}/${name} ONLY_IF_DIFFERENT)
endforeach()
file(REMOVE_RECURSE ${quendle_duktape_scratch})
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${quendle_duktape_patch}
  ${QUENDLE_DUKTAPE_SOURCE_DIR}/duk_config.h ${QUENDLE_DUKTAPE_SOURCE_DIR}/duktape.c ${QUENDLE_DUKTAPE_SOURCE_DIR}/duktape.h)
add_library(dep_duktape STATIC ${quendle_duktape_dir}/duktape.c)
# Its own header directory first, so that <duktape.h> and its "duk_config.h" are the patched pair.
target_include_directories(dep_duktape SYSTEM BEFORE PUBLIC ${quendle_duktape_dir})
target_link_libraries(dep_duktape PRIVATE m)
# Outside code: its warnings are not ours to fix.
target_compile_options(dep_duktape PRIVATE -w)
add_library(dep::duktape ALIAS dep_duktape)

# Standalone Asio has no pkg-config file: headers plus threads.
add_library(dep_asio INTERFACE)
target_link_libraries(dep_asio INTERFACE Threads::Threads)
target_compile_definitions(dep_asio INTERFACE ASIO_STANDALONE ASIO_NO_DEPRECATED)
add_library(dep::asio ALIAS dep_asio)

# The HTTP library comes compiled, so the thread checker does not see inside it: a program that
# links it takes platform/sanitizers/http (pulled in by its anchor), which under that checker builds
# the library's statics on the main thread before any worker thread exists.
pkg_check_modules(httplib REQUIRED IMPORTED_TARGET cpp-httplib)
add_library(dep_httplib INTERFACE)
target_link_libraries(dep_httplib INTERFACE PkgConfig::httplib platform_sanitizers_http)
target_link_options(dep_httplib INTERFACE LINKER:--undefined=_ZN8platform10sanitizers18kHttpLibraryAnchorE)
add_library(dep::httplib ALIAS dep_httplib)

add_library(dep::json ALIAS nlohmann_json::nlohmann_json)
add_library(dep::zlib ALIAS ZLIB::ZLIB)
