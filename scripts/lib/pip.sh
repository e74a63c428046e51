# pip stage of scripts/test: the package as a user installs it, offline, with
# Debian's setuptools: `pip install --no-build-isolation --no-index .` into a
# fresh virtual environment (numpy from the system's site packages), then the
# README's Python example run unchanged from a folder outside the tree; then the
# same from the sdist alone. Sourced after scripts/lib/setup.sh; run from the
# repository root.

# velmora_pip_venv DIR: a fresh environment on Debian's interpreter.
velmora_pip_venv() {
  rm -rf "$1"
  /usr/bin/python3 -m venv --system-site-packages "$1"
}

# velmora_pip_check_package VENV: the installed folder finds its libraries
# through $ORIGIN alone.
velmora_pip_check_package() {
  local site library runpath
  site=$("$1/bin/python" -c "import sysconfig; print(sysconfig.get_path('platlib'))")
  for library in "$site"/velmora/_velmora*.so "$site"/velmora/libvelmora_gpu_framework.so.*; do
    runpath=$(readelf -d "$library" | sed -n 's/.*(RUNPATH).*\[\(.*\)\]/\1/p')
    if [ "$runpath" != '$ORIGIN' ]; then
      echo "pip: $library has RUNPATH '$runpath', not \$ORIGIN" >&2
      return 1
    fi
  done
  (cd / && "$1/bin/python" -c "import velmora.batch")
}

# velmora_pip_run_example VENV: the README's example in an empty folder, on a
# photo.jpg, with no loader path, EGL platform or window system named.
velmora_pip_run_example() {
  local work
  work=$(mktemp -d)
  python3 scripts/lib/readme_example.py python > "$work/example.py"
  "$1/bin/python" scripts/lib/readme_example.py --photo "$work/photo.jpg"
  (cd "$work" && env -u LD_LIBRARY_PATH -u EGL_PLATFORM -u DISPLAY -u WAYLAND_DISPLAY -u PYTHONPATH \
     "$1/bin/python" example.py) || { rm -rf "$work"; return 1; }
  [ -s "$work/photo_warm.jpg" ] || { echo "pip: the example wrote no photo_warm.jpg" >&2; rm -rf "$work"; return 1; }
  rm -rf "$work"
}

velmora_pip_stage() {
  local venv="$PWD/build/pip-venv" sdist
  velmora_pip_venv "$venv"
  "$venv/bin/pip" install -q --no-build-isolation --no-index .
  velmora_pip_check_package "$venv"
  velmora_pip_run_example "$venv"

  # The sdist carries what the build needs: built from it alone, elsewhere.
  sdist=$(mktemp -d)
  /usr/bin/python3 setup.py -q sdist --dist-dir "$sdist" >/dev/null
  velmora_pip_venv "$venv"
  (cd "$sdist" && "$venv/bin/pip" install -q --no-build-isolation --no-index "$sdist"/velmora-*.tar.gz)
  velmora_pip_check_package "$venv"
  velmora_pip_run_example "$venv"
  rm -rf "$sdist" "$venv"
  echo "pip: installed offline from the tree and from the sdist; the README's Python example runs"
}
