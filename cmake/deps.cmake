# Every dependency is a Debian package installed by scripts/setup.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(GTest REQUIRED)
find_package(CURL REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(Boost 1.81 REQUIRED)
find_package(spdlog REQUIRED)
find_package(fmt REQUIRED)
# spdlog and fmt are compiled into each program from their headers, once
# each (lib/loginit/CMakeLists.txt, cmake/yarra.cmake): as shared libraries, they and the C++
# runtime they pull in cost every run, `yarra -v` included, its mapping and
# symbol binding at start.
set_target_properties(spdlog::spdlog_header_only PROPERTIES INTERFACE_LINK_LIBRARIES "Threads::Threads;yarra_fmt")
find_package(CLI11 CONFIG REQUIRED)
find_package(nlohmann_json 3.11 REQUIRED)
pkg_check_modules(fyaml REQUIRED IMPORTED_TARGET libfyaml)
pkg_check_modules(re2 REQUIRED IMPORTED_TARGET re2)
pkg_check_modules(zstd REQUIRED IMPORTED_TARGET libzstd)
pkg_check_modules(xxhash REQUIRED IMPORTED_TARGET libxxhash)
find_path(UTFCPP_INCLUDE_DIR utf8.h PATH_SUFFIXES utf8cpp REQUIRED)
add_library(utfcpp INTERFACE)
target_include_directories(utfcpp SYSTEM INTERFACE ${UTFCPP_INCLUDE_DIR})
# yarra-serve: Markdown blocks, JSON for model servers, the translation memory.
pkg_check_modules(cmark_gfm REQUIRED IMPORTED_TARGET libcmark-gfm)
find_library(CMARK_GFM_EXTENSIONS cmark-gfm-extensions REQUIRED)
find_package(nlohmann_json 3.11 REQUIRED)
pkg_check_modules(sqlite3 REQUIRED IMPORTED_TARGET sqlite3)

# libfyaml, RE2 and libzstd are linked from Debian's archives: each shared
# library costs every run, `yarra -v` included, its mapping and symbol
# binding at start.
foreach(pc fyaml re2 zstd)
  find_library(${pc}_ARCHIVE lib${${pc}_LIBRARIES}.a HINTS ${${pc}_LIBRARY_DIRS} NO_CACHE REQUIRED)
  set_target_properties(PkgConfig::${pc} PROPERTIES INTERFACE_LINK_LIBRARIES "${${pc}_ARCHIVE};Threads::Threads")
endforeach()
# xxHash is compiled into each file that hashes (libfyaml's archive holds an
# xxHash of its own, whose symbols would clash with libxxhash's).
set_target_properties(PkgConfig::xxhash PROPERTIES INTERFACE_LINK_LIBRARIES "")
set_property(TARGET PkgConfig::xxhash APPEND PROPERTY INTERFACE_COMPILE_DEFINITIONS XXH_INLINE_ALL)
