#!/usr/bin/env bash
# Set-up, build and run in one command, on Debian 12:
#   ./dev.sh run    install what is missing, build, run surface_grid
#   ./dev.sh test   install what is missing, build, run every test: unit and end-to-end
#                   tests in the optimised build, again under AddressSanitizer and
#                   UndefinedBehaviorSanitizer, and the threaded program under ThreadSanitizer
#   ./dev.sh bench  install what is missing, build and run the benchmarks: the figures on one
#                   core, then the table of frames on 1, 2, 4, 8 and all cores, which it
#                   keeps in build/bench/scaling.txt
#   ./dev.sh pictures  remake the README's pictures in docs/ with surface_capture, and the
#                   statistics panel's from a window under Xvfb
#   ./dev.sh plots  install matplotlib if missing, build, and draw the README's plots in docs/
#                   from surface_sweep and surface_capture runs (and from the scaling table
#                   the last ./dev.sh bench kept in build/bench/scaling.txt, if there is one)
set -euo pipefail
cd "$(dirname "$0")"

packages=(
  cmake ninja-build g++ pkg-config
  libsdl2-dev libx11-dev libspng-dev libcli11-dev libgtest-dev libgmock-dev libbenchmark-dev libhwy-dev
  python3 python3-xlib python3-skimage xvfb xdotool
)

# The packages above, and any named: those only one command needs.
install_missing() {
  local missing=()
  for package in "${packages[@]}" "$@"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "ok installed" || missing+=("$package")
  done
  [ ${#missing[@]} -eq 0 ] && return
  local sudo=()
  [ "$(id -u)" -eq 0 ] || sudo=(sudo)
  echo "Installing: ${missing[*]}"
  "${sudo[@]}" apt-get update -q
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
}

build() {
  cmake --preset "$1" >/dev/null
  cmake --build --preset "$1"
}

jobs=$(nproc)

case "${1:-run}" in
  run)
    install_missing
    build release
    exec ./build/release/bin/surface_grid
    ;;
  test)
    install_missing
    build release
    ctest --preset release -j "$jobs"
    build asan
    ctest --preset asan -j "$jobs"
    build tsan
    ctest --preset tsan -j "$jobs" -L threads
    ;;
  bench)
    install_missing
    build bench
    # On one core, the last, as the figures are defined: every benchmark runs on one thread.
    core=$(($(nproc) - 1))
    taskset -c "$core" ./build/bench/bench/surface_bench
    taskset -c "$core" ./build/bench/bench/simd_bench
    # On every core: the frames split over threads. The table is kept for ./dev.sh plots.
    ./build/bench/bench/scaling_bench | tee build/bench/scaling.txt
    ;;
  pictures)
    install_missing
    build release
    capture=./build/release/bin/surface_capture
    "$capture" surface_grid --frame 700 --compare --error-map docs/surface_grid_error.png --out docs/surface_grid.png
    "$capture" surface_grid --frame 700 --overlay --out docs/surface_grid_overlay.png
    "$capture" surface_grid_mt --frame 900 --out docs/surface_grid_mt.png
    "$capture" surface_grid_gray --frame 60 --out docs/surface_grid_gray.png
    "$capture" surface_grid_gray --frame 60 --overlay --out docs/surface_grid_gray_overlay.png
    "$capture" surface_brute --frame 60 --out docs/surface_brute.png
    # The panel is drawn in the window only: a private X server shows it. Debian's python3
    # has the Xlib module the harness needs.
    /usr/bin/python3 tests/e2e/panel_picture.py --program build/release/bin/surface_grid \
      --out docs/surface_grid_panel.png
    ;;
  plots)
    # Debian's matplotlib lives with Debian's python3, not with another python3 on PATH.
    install_missing python3-matplotlib
    build release
    /usr/bin/python3 tools/plots/plots.py --bin build/release/bin --work build/plots --docs docs \
      --scaling build/bench/scaling.txt
    ;;
  *)
    echo "usage: $0 [run|test|bench|pictures|plots]" >&2
    exit 2
    ;;
esac
