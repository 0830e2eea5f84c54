# Shared by scripts/run and scripts/test: package check and configure step.

TOLVO_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)

TOLVO_PACKAGES=(
  cmake ninja-build g++ ccache git
  libboost1.81-dev libboost-log1.81-dev libboost-program-options1.81-dev
  libboost-filesystem1.81-dev libboost-thread1.81-dev libboost-regex1.81-dev
  libboost-system1.81-dev libboost-date-time1.81-dev
  nlohmann-json3-dev libgtest-dev googletest libgmock-dev libbenchmark-dev
  python3 curl iproute2 util-linux
)

# Installs whatever of the package list is missing; the package index is
# refreshed only when something has to be installed.
tolvo_ensure_packages() {
  local missing=()
  local pkg
  for pkg in "${TOLVO_PACKAGES[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
      missing+=("$pkg")
    fi
  done
  if [ ${#missing[@]} -eq 0 ]; then
    return 0
  fi
  echo "Installing missing packages: ${missing[*]}"
  local sudo=()
  if [ "$(id -u)" -ne 0 ]; then
    sudo=(sudo)
  fi
  "${sudo[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq "${missing[@]}"
}

tolvo_jobs() {
  nproc 2>/dev/null || echo 2
}
