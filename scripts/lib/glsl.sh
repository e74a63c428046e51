# GLSL stage of scripts/test: every text the library generates (the quad
# passes and the compute downscale of every body for a table of size pairs,
# build/velmora-shader-texts) compiled by Debian's glslangValidator as
# GLSL ES 3.10 and 3.20; any error or warning fails. Sourced after
# scripts/lib/setup.sh; run from the repository root.

velmora_glsl_stage() {
  velmora_install_packages glslang-tools
  local dir=build/shader_texts
  rm -rf "$dir" && mkdir -p "$dir"
  build/velmora-shader-texts "$dir"
  local failed=0 version text output
  for version in 310es 320es; do
    for text in "$dir"/*; do
      if ! output=$(glslangValidator --glsl-version "$version" "$text" 2>&1) ||
          grep -qiE 'warning|error' <<<"$output"; then
        echo "glslangValidator $version $text:" >&2
        echo "$output" >&2
        failed=1
      fi
    done
  done
  [ "$failed" -eq 0 ] || return 1
  echo "GLSL: $(ls "$dir" | wc -l) texts compile as 310 es and 320 es without a warning"
}
