# ThreadSanitizer stage of scripts/test: the library and the tests built with
# -fsanitize=thread into build/tsan, and the tests labelled "tsan" (those with
# threads of their own) run there. Sourced after scripts/lib/setup.sh and
# scripts/lib/sanitize.sh (for velmora_keep_modules_preload and
# velmora_print_soak_figures); run from the
# repository root.

velmora_tsan_environment() {
  # Reports in Mesa, LLVM and GLVND frames only are suppressed; one in the
  # library's own code stops the run.
  export TSAN_OPTIONS="suppressions=$PWD/tests/sanitizer/tsan.supp:halt_on_error=1:second_deadlock_stack=1:print_suppressions=0"
  export EGL_PLATFORM=surfaceless
  export MESA_SHADER_CACHE_DIR="$PWD/build/tsan/mesa_shader_cache"
}

velmora_tsan_stage() {
  # The benchmarks run no test; they are not built here.
  velmora_configure_and_build build/tsan -DVELMORA_SANITIZE=thread -DVELMORA_BUILD_BENCH=OFF
  (
    velmora_tsan_environment
    velmora_keep_modules_preload build/tsan
    ctest --test-dir build/tsan -L tsan --output-on-failure -j "$(velmora_jobs)"
  )
  velmora_print_soak_figures build/tsan
}
