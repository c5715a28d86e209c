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
# heap's user data. The bytecode interpreter asks it on its own; the loops of the engine's native
# code whose length a page chooses do not, so they report their work to
# quendle_script_native_step, which asks the hook now and then and answers whether the script's
# time is up: every property read, write, test and delete (array iteration, join, sort, reverse,
# splice, concat, index searches over array-likes of any length), every comparison of a string
# search (indexOf, lastIndexOf, includes, split, replace) and every step of a regular expression.
# The engine then throws the same RangeError "execution timeout" as its interpreter, and its
# interpreter stops at the next instruction, so no catch of the page runs. Since one instruction or
# native call may itself cost much, a CPU-time timer signal at the deadline makes both kinds of check
# look at the clock at once (quendle_script_check_soon, added below).
set(QUENDLE_DUKTAPE_SOURCE_DIR /usr/share/duktape CACHE PATH "The engine's packaged source (duktape.c, duktape.h, duk_config.h)")
set(quendle_duktape_dir ${CMAKE_BINARY_DIR}/duktape)
# Replaces `count` occurrences (exactly) of `from` with `to`.
function(quendle_duktape_patch file count from to)
  string(LENGTH "${${file}}" whole)
  string(REPLACE "${from}" "" without "${${file}}")
  string(LENGTH "${without}" rest)
  string(LENGTH "${from}" piece)
  math(EXPR found "(${whole} - ${rest}) / ${piece}")
  if(NOT found EQUAL count)
    message(FATAL_ERROR "duktape source: '${from}' found ${found} times, not ${count}; the packaged engine changed")
  endif()
  string(REPLACE "${from}" "${to}" patched "${${file}}")
  set(${file} "${patched}" PARENT_SCOPE)
endfunction()
file(READ ${QUENDLE_DUKTAPE_SOURCE_DIR}/duk_config.h duk_config)
quendle_duktape_patch(duk_config 1 "#undef DUK_USE_EXEC_TIMEOUT_CHECK\n"
"#if defined(__cplusplus)
extern \"C\" {
#endif
extern int quendle_script_timed_out(void *udata);
extern int quendle_script_native_step(void *udata, unsigned long cost);
/* Makes the running engine look at the clock at its next instruction (async-signal-safe). */
extern void quendle_script_check_soon(void *ctx);
#if defined(__cplusplus)
}
#endif
#define DUK_USE_EXEC_TIMEOUT_CHECK(udata) (quendle_script_timed_out((udata)) != 0)
/* Native work of `cost` units (a property access, 64 bytes compared, a regular expression step);
 * throws the time-out, except while the engine makes an error object of its own. */
#define DUK_QUENDLE_NATIVE_STEP(thr, cost) do { \\
\tif (quendle_script_native_step((thr)->heap->heap_udata, (unsigned long) (cost)) && !(thr)->heap->creating_error) { \\
\t\t(thr)->interrupt_init = 0; \\
\t\t(thr)->interrupt_counter = 0; \\
\t\tDUK_ERROR_RANGE((thr), \"execution timeout\"); \\
\t} \\
} while (0)
")
quendle_duktape_patch(duk_config 1 "#undef DUK_USE_INTERRUPT_COUNTER\n" "#define DUK_USE_INTERRUPT_COUNTER\n")
file(READ ${QUENDLE_DUKTAPE_SOURCE_DIR}/duktape.c duk_source)
# Regular expressions: each step.
quendle_duktape_patch(duk_source 1 "\t\tre_ctx->steps_count++;\n"
"\t\tDUK_QUENDLE_NATIVE_STEP(re_ctx->thr, 1);
\t\tre_ctx->steps_count++;\n")
# Property reads, writes, tests and deletes.
quendle_duktape_patch(duk_source 1 "\tDUK_STATS_INC(thr->heap, stats_getprop_all);\n"
"\tDUK_STATS_INC(thr->heap, stats_getprop_all);
\tDUK_QUENDLE_NATIVE_STEP(thr, 1);\n")
quendle_duktape_patch(duk_source 1 "\tDUK_STATS_INC(thr->heap, stats_putprop_all);\n"
"\tDUK_STATS_INC(thr->heap, stats_putprop_all);
\tDUK_QUENDLE_NATIVE_STEP(thr, 1);\n")
quendle_duktape_patch(duk_source 1 "\t/*\n\t *  The 'in' operator requires an object as its right hand side,"
"\tDUK_QUENDLE_NATIVE_STEP(thr, 1);
\t/*\n\t *  The 'in' operator requires an object as its right hand side,")
quendle_duktape_patch(duk_source 1 "\tentry_top = duk_get_top(thr);\n\n\tif (DUK_TVAL_IS_UNDEFINED(tv_obj) || DUK_TVAL_IS_NULL(tv_obj)) {"
"\tDUK_QUENDLE_NATIVE_STEP(thr, 1);
\tentry_top = duk_get_top(thr);\n\n\tif (DUK_TVAL_IS_UNDEFINED(tv_obj) || DUK_TVAL_IS_NULL(tv_obj)) {")
# String searches (indexOf, lastIndexOf, includes, replace and split with a string): each comparison.
quendle_duktape_patch(duk_source 3 "if (duk_memcmp((const void *) p, (const void *) q_start, (size_t) q_blen) == 0) {"
"DUK_QUENDLE_NATIVE_STEP(thr, 1 + q_blen / 64);
\t\t\t\tif (duk_memcmp((const void *) p, (const void *) q_start, (size_t) q_blen) == 0) {")
# What the time-out signal's handler (platform/ui/web) calls: the running thread's next
# instruction enters the interrupt, which asks the hook.
string(APPEND duk_source "
void quendle_script_check_soon(void *ctx) {
\tduk_hthread *thr = (duk_hthread *) ctx;
\tif (thr != NULL && thr->heap != NULL && thr->heap->curr_thread != NULL) {
\t\tthr->heap->curr_thread->interrupt_counter = 0;
\t}
}
")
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
