# Cross build for arm64 (Debian's aarch64-linux-gnu compiler); tests run under qemu-aarch64.
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(HALCYONE_CROSS_TRIPLET aarch64-linux-gnu)
set(HALCYONE_CROSS_DEB_ARCH arm64)
set(HALCYONE_CROSS_QEMU qemu-aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/cross.cmake)
