#!/usr/bin/env bash
# The README's quick-start examples run exactly as printed, in an empty folder
# outside the tree that sees this build as build/: the C program built by its
# printed commands against an install, the command-line lines, and the Java
# program by its printed javac and java lines (when the build has the
# binding). The Python example is run by the Python tests and, after pip
# install, by scripts/test.
#   readme_examples.sh SOURCE_DIR BUILD_DIR JAVA(0|1)
set -euo pipefail
source_dir=$1 build_dir=$2 java=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
example() { python3 "$source_dir/scripts/lib/readme_example.py" "$1" "$source_dir/README.md"; }
# Runs an example's shell lines as a user would type them, in the work folder.
run_lines() { (cd "$work" && HOME="$work/home" bash -euo pipefail -c "$(example "$1")"); }

ln -s "$build_dir" "$work/build"
mkdir "$work/home"
/usr/bin/python3 "$source_dir/scripts/lib/readme_example.py" --photo "$work/photo.jpg"

# Mean red and blue of a picture.
red_blue() { /usr/bin/python3 -c "
import sys; import numpy as np; from PIL import Image
p = np.asarray(Image.open(sys.argv[1]).convert('RGB')).astype(float); print(p[..., 0].mean(), p[..., 2].mean())" "$1"; }
# Fails unless $2 is warmer than $1 (more red, less blue) and of its size.
expect_warmer() {
  read -r red blue < <(red_blue "$1")
  read -r warm_red warm_blue < <(red_blue "$2")
  awk -v r="$red" -v b="$blue" -v wr="$warm_red" -v wb="$warm_blue" -v what="$2" \
    'BEGIN { if (!(wr > r && wb < b)) { print what ": not warmer (" r " " b " -> " wr " " wb ")" > "/dev/stderr"; exit 1 } }'
}

example c > "$work/example.c"
printed=$(run_lines c-build | tail -n 1)  # the install's lines, then the program's
echo "$printed"
grep -Eq '^centre pixel [0-9]+ [0-9]+ [0-9]+, photo [0-9]+ [0-9]+ [0-9]+$' <<<"$printed"
read -r _ _ r _ b _ pr _ pb <<<"$(tr ',' ' ' <<<"$printed")"
[ "$r" -gt "$pr" ] && [ "$b" -lt "$pb" ] || { echo "the C example's result is not warmer" >&2; exit 1; }

run_lines cli
expect_warmer "$work/photo.jpg" "$work/photo_warm.jpg"
rm "$work/photo_warm.jpg"

if [ "$java" = 1 ]; then
  example java > "$work/FilterPhoto.java"
  run_lines java-build
  expect_warmer "$work/photo.jpg" "$work/photo_warm.jpg"
fi
echo "readme examples: C, command line$([ "$java" = 1 ] && echo ", Java") ran as printed"
