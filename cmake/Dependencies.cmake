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
quendle_pkg(duktape duktape)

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
