# Minimum-driver stage of scripts/test: the filter's accuracy and equality
# tests (ctest label "accuracy") on a context reduced to the OpenGL ES 3.1
# minimums by scripts/min_driver, after build/velmora-min-driver-check has
# shown that the context really is reduced. Once with every minimum (rows beyond the
# 2048 texture size skip themselves, saying so), once with the driver's
# texture size and every other minimum, so that the 12 MP rows run on them
# too. Sourced after scripts/lib/setup.sh; run from the repository root.

velmora_min_driver_stage() {
  echo "== the minimum driver: Mesa and the layer reduce the context"
  scripts/min_driver build/velmora-min-driver-check
  echo "== accuracy tests at the OpenGL ES 3.1 minimums"
  scripts/min_driver ctest --test-dir build -L accuracy --output-on-failure -j "$(velmora_jobs)"
  echo "== the same with the driver's texture size"
  VELMORA_MIN_DRIVER_TEXTURE_SIZE=driver \
    scripts/min_driver ctest --test-dir build -L accuracy --output-on-failure -j "$(velmora_jobs)"
}
