# Cross build for 64-bit Arm Linux with Debian's aarch64 toolchain and the
# arm64 multiarch libraries (dpkg --add-architecture arm64). Test programs run
# under qemu-aarch64 through CMAKE_CROSSCOMPILING_EMULATOR.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)

set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)

# The loader and the C library must come from one build of glibc: the
# multiarch arm64 C library (libc6:arm64, which the arm64 packages bring) is
# found through the host's loader cache whatever prefix qemu is given, so its
# own loader runs the programs (-L /). The cross toolchain's copy
# (libc6-arm64-cross) may be another Debian revision, and its loader with the
# multiarch libc.so.6 loops forever in the first pthread_create. Without the
# multiarch C library, the cross copy serves alone.
if(EXISTS /lib/ld-linux-aarch64.so.1)
  set(VELMORA_AARCH64_PREFIX /)
else()
  set(VELMORA_AARCH64_PREFIX /usr/aarch64-linux-gnu)
endif()
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64 -L ${VELMORA_AARCH64_PREFIX})

# Headers are shared with the host; pkg-config sees the arm64 package files only.
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/aarch64-linux-gnu/pkgconfig:/usr/share/pkgconfig)

# The area-downscale tables are compared bit for bit: a*b+c keeps its two
# roundings (GCC contracts to FMA on aarch64 unless told not to).
set(CMAKE_C_FLAGS_INIT -ffp-contract=off)
set(CMAKE_CXX_FLAGS_INIT -ffp-contract=off)
