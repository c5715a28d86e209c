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
quendle_pkg(pango pangocairo pangoft2 fontconfig)
quendle_pkg(zbar zbar)
quendle_pkg(gumbo gumbo)

# The page script engine is built from the source the distribution packages (duktape-dev), with its
# execution time-out hook on: the packaged shared library has it off, and a page's script must not
# hold the main thread for good. The hook asks quendle_script_timed_out (platform/ui/web) with the
# heap's user data; regular-expression matching asks it too, every 64 Ki steps, so a catastrophic
# pattern ends within the same budget.
set(QUENDLE_DUKTAPE_SOURCE_DIR /usr/share/duktape CACHE PATH "The engine's packaged source (duktape.c, duktape.h, duk_config.h)")
set(quendle_duktape_dir ${CMAKE_BINARY_DIR}/duktape)
function(quendle_duktape_patch file from to)
  string(FIND "${${file}}" "${from}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "duktape source: '${from}' not found; the packaged engine changed")
  endif()
  string(REPLACE "${from}" "${to}" patched "${${file}}")
  set(${file} "${patched}" PARENT_SCOPE)
endfunction()
file(READ ${QUENDLE_DUKTAPE_SOURCE_DIR}/duk_config.h duk_config)
quendle_duktape_patch(duk_config "#undef DUK_USE_EXEC_TIMEOUT_CHECK\n"
"#if defined(__cplusplus)
extern \"C\" int quendle_script_timed_out(void *udata);
#else
extern int quendle_script_timed_out(void *udata);
#endif
#define DUK_USE_EXEC_TIMEOUT_CHECK(udata) (quendle_script_timed_out((udata)) != 0)
")
quendle_duktape_patch(duk_config "#undef DUK_USE_INTERRUPT_COUNTER\n" "#define DUK_USE_INTERRUPT_COUNTER\n")
file(READ ${QUENDLE_DUKTAPE_SOURCE_DIR}/duktape.c duk_source)
quendle_duktape_patch(duk_source "\t\tre_ctx->steps_count++;\n"
"\t\tif ((re_ctx->steps_count & 0xffffUL) == 0 && DUK_USE_EXEC_TIMEOUT_CHECK(re_ctx->thr->heap->heap_udata)) {
\t\t\tDUK_ERROR_RANGE(re_ctx->thr, \"execution timeout\");
\t\t\tDUK_WO_NORETURN(return NULL;);
\t\t}
\t\tre_ctx->steps_count++;\n")
# Written only when changed, so that a reconfigure does not rebuild the engine.
function(quendle_duktape_write path content)
  if(EXISTS ${path})
    file(READ ${path} old)
    if(old STREQUAL content)
      return()
    endif()
  endif()
  file(WRITE ${path} "${content}")
endfunction()
quendle_duktape_write(${quendle_duktape_dir}/duk_config.h "${duk_config}")
quendle_duktape_write(${quendle_duktape_dir}/duktape.c "${duk_source}")
configure_file(${QUENDLE_DUKTAPE_SOURCE_DIR}/duktape.h ${quendle_duktape_dir}/duktape.h COPYONLY)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  ${QUENDLE_DUKTAPE_SOURCE_DIR}/duk_config.h ${QUENDLE_DUKTAPE_SOURCE_DIR}/duktape.c)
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
