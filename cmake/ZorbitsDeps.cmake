# Third-party dependencies, all from Debian packages (scripts/setup installs them).
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)

# BoringSSL, as Debian ships it for Android tools. It is the one crypto/TLS library:
# its headers must win over OpenSSL's /usr/include/openssl, so they come first.
set(ZORBITS_BORINGSSL_INCLUDE /usr/include/android)
set(ZORBITS_BORINGSSL_LIBDIR /usr/lib/${CMAKE_LIBRARY_ARCHITECTURE}/android)
if(NOT EXISTS ${ZORBITS_BORINGSSL_INCLUDE}/openssl/curve25519.h)
  message(FATAL_ERROR "BoringSSL headers not found (install android-libboringssl-dev: scripts/setup)")
endif()
add_library(boringssl_crypto SHARED IMPORTED GLOBAL)
set_target_properties(boringssl_crypto PROPERTIES
  IMPORTED_LOCATION ${ZORBITS_BORINGSSL_LIBDIR}/libcrypto.so
  INTERFACE_INCLUDE_DIRECTORIES ${ZORBITS_BORINGSSL_INCLUDE}
  INTERFACE_SYSTEM_INCLUDE_DIRECTORIES ${ZORBITS_BORINGSSL_INCLUDE})
add_library(boringssl_ssl SHARED IMPORTED GLOBAL)
set_target_properties(boringssl_ssl PROPERTIES
  IMPORTED_LOCATION ${ZORBITS_BORINGSSL_LIBDIR}/libssl.so
  INTERFACE_LINK_LIBRARIES boringssl_crypto)
add_library(zorbits::boringssl ALIAS boringssl_ssl)
# The Android libraries live outside the loader's search path.
set(CMAKE_BUILD_RPATH ${ZORBITS_BORINGSSL_LIBDIR})
set(CMAKE_INSTALL_RPATH ${ZORBITS_BORINGSSL_LIBDIR})

find_package(nlohmann_json 3.11 REQUIRED)
find_package(fmt REQUIRED)
find_package(ICU REQUIRED COMPONENTS uc i18n)
find_package(SQLite3 REQUIRED)
find_package(Boost 1.74 REQUIRED)
find_package(CLI11 QUIET)
pkg_check_modules(TAGLIB REQUIRED IMPORTED_TARGET taglib)
pkg_check_modules(LIBSECRET REQUIRED IMPORTED_TARGET libsecret-1)
pkg_check_modules(AVAHI REQUIRED IMPORTED_TARGET avahi-client)
pkg_check_modules(PUGIXML REQUIRED IMPORTED_TARGET pugixml)
# The tray reads an XEmbed tray manager's colours over the X connection Qt opened.
pkg_check_modules(XCB REQUIRED IMPORTED_TARGET xcb)
pkg_check_modules(EXPAT REQUIRED IMPORTED_TARGET expat)
pkg_check_modules(GIO REQUIRED IMPORTED_TARGET gio-2.0)
find_package(Qt6 REQUIRED COMPONENTS Core Gui)
# The desktop app is built by default where Qt 6 Widgets and D-Bus are there, and the
# configuration says when it is not.
find_package(Qt6 QUIET COMPONENTS Widgets DBus)
if(TARGET Qt6::Widgets AND TARGET Qt6::DBus)
  set(zorbits_desktop_default ON)
else()
  set(zorbits_desktop_default OFF)
endif()
option(ZORBITS_DESKTOP "Build the Qt desktop application" ${zorbits_desktop_default})
if(ZORBITS_DESKTOP AND NOT zorbits_desktop_default)
  message(FATAL_ERROR "ZORBITS_DESKTOP is ON but Qt 6 Widgets or D-Bus was not found (install qt6-base-dev: scripts/setup)")
elseif(NOT ZORBITS_DESKTOP)
  if(zorbits_desktop_default)
    message(STATUS "zorbits-desktop is not built: ZORBITS_DESKTOP is OFF")
  else()
    message(STATUS "zorbits-desktop is not built: Qt 6 Widgets or D-Bus was not found (install qt6-base-dev)")
  endif()
endif()
if(ZORBITS_TESTS)
  find_package(GTest REQUIRED)
endif()
