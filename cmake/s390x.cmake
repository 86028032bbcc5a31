# Cross build for s390x (Debian's s390x-linux-gnu compiler); tests run under qemu-s390x.
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(HALCYONE_CROSS_TRIPLET s390x-linux-gnu)
set(HALCYONE_CROSS_DEB_ARCH s390x)
set(HALCYONE_CROSS_QEMU qemu-s390x)
include(${CMAKE_CURRENT_LIST_DIR}/cross.cmake)
