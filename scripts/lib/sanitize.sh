# Sanitizer stage of scripts/test: the library and every test built with
# AddressSanitizer and UndefinedBehaviorSanitizer into build/sanitize, the whole
# suite run there, then each fuzz target for a short fixed time. Sourced after
# scripts/lib/setup.sh; run from the repository root.

# clang and its runtimes build the libFuzzer targets; gcc builds the suite.
VELMORA_SANITIZE_PACKAGES=(clang libclang-rt-14-dev)

# Seconds each fuzz target runs inside scripts/test (scripts/fuzz runs longer).
VELMORA_SANITIZE_FUZZ_SECONDS=30

# Runtime options shared by the suite and the fuzz targets.
#
# intercept_tls_get_addr=0: to find a thread's dynamic TLS blocks the runtime
# (gcc 12's and clang 14's alike) guesses, from the address of a block, where a
# header of glibc's sits in front of it. glibc 2.36 allocates the blocks with
# our malloc instead, so a block that happens to start 16 bytes into a page
# (a cold Mesa shader cache makes the libraries dlopened under libEGL land
# there) yields a made-up range, and LeakSanitizer's exit scan dies on it
# ("Tracer caught signal 11"). Without the interception those blocks are still
# scanned: every allocation of the dynamic linker, these blocks included, is a
# root of the scan (use_ld_allocations). Leaks of ours are found as before.
velmora_sanitizer_environment() {
  export ASAN_OPTIONS="detect_leaks=1:halt_on_error=1:detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1:intercept_tls_get_addr=0"
  export LSAN_OPTIONS="suppressions=$PWD/tests/sanitizer/lsan.supp:print_suppressions=0"
  export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
}

# velmora_keep_modules_preload DIR: builds tests/sanitizer/keep_modules.c into
# DIR and preloads it into every process started from here on. It is loaded
# before the AddressSanitizer runtime, so ASan's link-order check is relaxed.
velmora_keep_modules_preload() {
  local library=$1/libvelmora_keep_modules.so
  cc -shared -fPIC -O2 -o "$library" tests/sanitizer/keep_modules.c
  export LD_PRELOAD="$PWD/$library${LD_PRELOAD:+:$LD_PRELOAD}"
  export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0"
}

# velmora_print_soak_figures DIR: the figures that the soak and concurrency
# programs printed in DIR's last ctest run (ctest keeps passing output only in
# its log).
velmora_print_soak_figures() {
  local log=$1/Testing/Temporary/LastTest.log
  [ -f "$log" ] || return 0
  echo "=== soak and concurrency figures ($1) ==="
  grep -E '^(soak:|concurrency:|thread [0-9]+:| +calls +RSS| +[0-9]+ +[0-9]+ +[0-9]+ +[0-9]+ +[0-9]+( +[0-9]+)?$)' "$log" || true
}

velmora_sanitize_stage() {
  velmora_print_soak_figures build
  velmora_install_packages "${VELMORA_SANITIZE_PACKAGES[@]}"
  # The benchmarks run no test; they are not built here.
  velmora_configure_and_build build/sanitize -DVELMORA_SANITIZE=address,undefined -DVELMORA_BUILD_BENCH=OFF
  (
    velmora_sanitizer_environment
    velmora_keep_modules_preload build/sanitize
    export EGL_PLATFORM=surfaceless
    export MESA_SHADER_CACHE_DIR="$PWD/build/sanitize/mesa_shader_cache"
    ctest --test-dir build/sanitize --output-on-failure -j "$(velmora_jobs)"
  )
  velmora_print_soak_figures build/sanitize
  scripts/fuzz --seconds "$VELMORA_SANITIZE_FUZZ_SECONDS"
}
