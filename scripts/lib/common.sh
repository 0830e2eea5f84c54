# Shared by the scripts: package check, job count and the private network
# namespace.

TOLVO_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)

TOLVO_PACKAGES=(
  cmake ninja-build g++ lld ccache git
  libboost1.81-dev libboost-log1.81-dev libboost-program-options1.81-dev
  libboost-filesystem1.81-dev libboost-thread1.81-dev libboost-regex1.81-dev
  libboost-system1.81-dev libboost-date-time1.81-dev
  nlohmann-json3-dev libexpat1-dev libgtest-dev googletest libgmock-dev libbenchmark-dev
  python3 curl iproute2 util-linux
)

# Installs whatever of the package list, and of the packages named as
# arguments, is missing; the package index is refreshed only when something
# has to be installed.
tolvo_ensure_packages() {
  local missing=()
  local pkg
  for pkg in "${TOLVO_PACKAGES[@]}" "$@"; do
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

# The unshare option that makes a private network namespace here: -n as root,
# -rn (with a user namespace of its own) otherwise, and -rn too for a root
# that may not make a network namespace directly (a container without
# CAP_SYS_ADMIN). Each is tried with loopback brought up; prints the first
# that works, or fails when none does.
tolvo_netns_option() {
  local candidates=(-rn)
  if [ "$(id -u)" -eq 0 ]; then
    candidates=(-n -rn)
  fi
  local option
  for option in "${candidates[@]}"; do
    if unshare "$option" sh -c 'ip link set lo up' >/dev/null 2>&1; then
      printf "%s\n" "$option"
      return 0
    fi
  done
  return 1
}

# Runs the command in a private network namespace of its own with only
# loopback up, so nothing it opens can reach a real network, and returns its
# exit status. When no such namespace can be made the command does not run at
# all: the calling script ends with exit status 1 and the reason.
tolvo_run_isolated() {
  local option
  if ! option=$(tolvo_netns_option); then
    cat >&2 <<'TEXT'
error: cannot make a private network namespace (tried "unshare -rn", and
"unshare -n" as root), so nothing that opens sockets is run here.
Run as root, or allow user namespaces for your user: they need util-linux's
unshare and iproute2's ip, and the kernel settings
kernel.unprivileged_userns_clone=1 (where it exists) and
user.max_user_namespaces greater than 0.
TEXT
    exit 1
  fi
  unshare "$option" sh -c 'ip link set lo up && exec "$@"' sh "$@"
}
