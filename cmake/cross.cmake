# Shared part of the cross toolchain files: Debian's cross compiler for HALCYONE_CROSS_TRIPLET,
# the target's libraries from the tree scripts/install-cross-deps.sh unpacks them into, and
# qemu-user as the emulator that ctest runs the tests through. The emulator is named with the
# cross C library's directory (-L), so nothing depends on the host's binfmt registration.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_CXX_COMPILER ${HALCYONE_CROSS_TRIPLET}-g++)
set(CMAKE_C_COMPILER ${HALCYONE_CROSS_TRIPLET}-gcc)
set(CMAKE_LIBRARY_ARCHITECTURE ${HALCYONE_CROSS_TRIPLET})

if(DEFINED ENV{HALCYONE_CROSS_ROOT})
  set(HALCYONE_CROSS_LIBS $ENV{HALCYONE_CROSS_ROOT}/${HALCYONE_CROSS_DEB_ARCH})
else()
  set(HALCYONE_CROSS_LIBS /opt/halcyone-cross/${HALCYONE_CROSS_DEB_ARCH})
endif()
set(CMAKE_FIND_ROOT_PATH ${HALCYONE_CROSS_LIBS} /usr/${HALCYONE_CROSS_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config reads only the target's .pc files and prefixes their paths with the tree.
set(ENV{PKG_CONFIG_LIBDIR}
    ${HALCYONE_CROSS_LIBS}/usr/lib/${HALCYONE_CROSS_TRIPLET}/pkgconfig:${HALCYONE_CROSS_LIBS}/usr/share/pkgconfig)
set(ENV{PKG_CONFIG_SYSROOT_DIR} ${HALCYONE_CROSS_LIBS})
unset(ENV{PKG_CONFIG_PATH})

# The libraries' own dependencies (libtelnet's zlib) are found there too, when linking and when
# the emulated loader runs a program (the variable is set in the emulated program only).
set(HALCYONE_CROSS_LIB_DIRS
    ${HALCYONE_CROSS_LIBS}/lib/${HALCYONE_CROSS_TRIPLET}:${HALCYONE_CROSS_LIBS}/usr/lib/${HALCYONE_CROSS_TRIPLET})
set(CMAKE_EXE_LINKER_FLAGS_INIT "-Wl,-rpath-link,${HALCYONE_CROSS_LIB_DIRS}")

find_program(HALCYONE_QEMU ${HALCYONE_CROSS_QEMU} REQUIRED)
# The character set converters and the C.UTF-8 locale come from the target's C library
# packages (the cross C library has none, and the host's locale files are in the host's byte
# order); a real system has them where its C library looks.
set(CMAKE_CROSSCOMPILING_EMULATOR ${HALCYONE_QEMU} -L /usr/${HALCYONE_CROSS_TRIPLET}
    -E LD_LIBRARY_PATH=${HALCYONE_CROSS_LIB_DIRS}
    -E GCONV_PATH=${HALCYONE_CROSS_LIBS}/usr/lib/${HALCYONE_CROSS_TRIPLET}/gconv
    -E LOCPATH=${HALCYONE_CROSS_LIBS}/usr/lib/locale)
