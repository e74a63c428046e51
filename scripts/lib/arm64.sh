# The arm64 stage: cross-compiles the CPU-only units and their tests with
# Debian's aarch64 toolchain and runs them under qemu-aarch64, so the Advanced
# SIMD code runs for real on every test run. Sourced after setup.sh, not run.

VELMORA_ARM64_PACKAGES=(
  g++-aarch64-linux-gnu qemu-user
  android-liblog-dev:arm64 libgtest-dev:arm64 libegl-dev:arm64 libgles-dev:arm64
)

# Enables the arm64 architecture in dpkg (once) and installs what is missing.
velmora_arm64_install() {
  if ! dpkg --print-foreign-architectures | grep -qx arm64; then
    local sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    $sudo dpkg --add-architecture arm64
  fi
  velmora_install_packages "${VELMORA_ARM64_PACKAGES[@]}"
}

# velmora_arm64_test [DIR]: cross build into DIR (default build-arm64), then ctest under qemu.
velmora_arm64_test() {
  local dir=${1:-build-arm64}
  echo "=== aarch64: cross build of the CPU-only units and tests, run under qemu-aarch64 ==="
  echo "emulator: $(qemu-aarch64 --version | head -n 1)"
  velmora_configure_and_build "$dir" \
    -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/aarch64-linux-gnu.cmake" \
    -DVELMORA_CPU_TESTS_ONLY=ON -DVELMORA_BUILD_TOOLS=OFF
  echo "test programs: $(readelf -h "$dir"/tests/*_test | grep -m 1 'Machine:' | tr -s ' ' | sed 's/^ //')"
  ctest --test-dir "$dir" --output-on-failure -j "$(velmora_jobs)"
  echo "=== aarch64: done ==="
}

# Install, cross build and run: the one call scripts/test makes.
velmora_arm64_stage() {
  velmora_arm64_install
  velmora_arm64_test "$@"
}
