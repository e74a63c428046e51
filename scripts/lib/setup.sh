# Shared set-up of the scripts: packages, configure, build. Sourced, not run.

# Debian packages the build, the tests and the tools need.
VELMORA_PACKAGES=(
  build-essential cmake pkg-config
  libegl-dev libgles-dev libegl-mesa0 libgl1-mesa-dri
  android-liblog-dev
  libgtest-dev
  libpng-dev libjpeg-dev libexif-dev
  pybind11-dev python3-dev python3-numpy python3-pytest python3-pil
  python3-venv python3-setuptools python3-pip python3-wheel python3-distributed
  libwebp-dev
  default-jdk-headless junit5
  libyuv-dev
)

# VELMORA_JOBS caps the parallel jobs where several builds share one machine.
velmora_jobs() { echo "${VELMORA_JOBS:-$(nproc 2>/dev/null || echo 2)}"; }

# Installs what is missing; runs apt-get update once, only when something is.
velmora_install_packages() {
  local missing=()
  for p in "${VELMORA_PACKAGES[@]}" "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing: ${missing[*]}"
  local sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get -o DPkg::Lock::Timeout=900 update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get -o DPkg::Lock::Timeout=900 install -y -qq --no-install-recommends "${missing[@]}"
}

# velmora_configure_and_build DIR [cmake options...]
velmora_configure_and_build() {
  local dir=$1
  shift
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
  cmake --build "$dir" -j "$(velmora_jobs)"
}
