# Every third-party package comes from Debian (see scripts/setup.sh).
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)

find_package(Boost 1.74.0 EXACT CONFIG REQUIRED COMPONENTS regex iostreams)
find_package(OpenSSL REQUIRED)
find_package(ZLIB REQUIRED)
find_package(nlohmann_json REQUIRED)
find_package(fmt REQUIRED)
find_package(spdlog REQUIRED)
find_package(simdjson REQUIRED)
find_package(TBB REQUIRED)
find_package(utf8cpp REQUIRED)
find_package(zstd REQUIRED)
find_package(LibArchive REQUIRED)
find_package(Protobuf REQUIRED)
find_package(gRPC CONFIG REQUIRED)

pkg_check_modules(CRYPTOPP REQUIRED IMPORTED_TARGET libcrypto++)
pkg_check_modules(BROTLIDEC REQUIRED IMPORTED_TARGET libbrotlidec)
pkg_check_modules(BROTLIENC REQUIRED IMPORTED_TARGET libbrotlienc)
pkg_check_modules(QRENCODE REQUIRED IMPORTED_TARGET libqrencode)

# SQLiteCpp links SQLCipher alone: the SQLite target it expects is defined
# as SQLCipher before SQLiteCpp is looked up.
pkg_check_modules(SQLCIPHER REQUIRED IMPORTED_TARGET sqlcipher)
if(NOT TARGET SQLite::SQLite3)
  add_library(SQLite::SQLite3 INTERFACE IMPORTED)
  target_link_libraries(SQLite::SQLite3 INTERFACE PkgConfig::SQLCIPHER)
  target_compile_definitions(SQLite::SQLite3 INTERFACE SQLITE_HAS_CODEC)
endif()
find_package(SQLiteCpp 3.2 CONFIG REQUIRED)

find_package(Qt6 REQUIRED COMPONENTS Core Gui Qml Quick QuickControls2 Network WebSockets Core5Compat QuickTest Test)
set(CMAKE_AUTOMOC OFF)

if(CORVALEN_BUILD_TESTS)
  find_package(GTest REQUIRED)
endif()
if(CORVALEN_BUILD_BENCHMARKS)
  find_package(benchmark REQUIRED)
endif()
