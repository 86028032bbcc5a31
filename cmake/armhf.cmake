# Cross build for armhf (Debian's arm-linux-gnueabihf compiler); tests run under qemu-arm.
set(CMAKE_SYSTEM_PROCESSOR arm)
set(HALCYONE_CROSS_TRIPLET arm-linux-gnueabihf)
set(HALCYONE_CROSS_DEB_ARCH armhf)
set(HALCYONE_CROSS_QEMU qemu-arm)
include(${CMAKE_CURRENT_LIST_DIR}/cross.cmake)
