#!/usr/bin/env bash
# Set-up, build and run in one command, on Debian 12; ./dev.sh help lists the commands.
set -euo pipefail
cd "$(dirname "$0")"

packages=(
  cmake ninja-build g++ pkg-config
  libsdl2-dev libx11-dev libspng-dev libcli11-dev libgtest-dev libgmock-dev libbenchmark-dev libhwy-dev nlohmann-json3-dev
  python3 python3-xlib python3-skimage xvfb xdotool
  emscripten node-acorn nodejs chromium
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

# The page (build/web/site/) and playwright-core for its test, at the version package-lock.json pins.
build_web() {
  build web
  command -v npm >/dev/null || install_missing npm
  (cd tests/web && npm ci --no-audit --no-fund --silent)
}

usage() {
  cat <<EOF
usage: $0 [COMMAND]   (default: run)
  run [PROGRAM] [OPTIONS...]
            install what is missing, build, run PROGRAM (default surface_grid) with the
            options given, in the current folder (where its screenshots go)
  build     install what is missing, build the optimised programs and tools, run nothing
  test      build and run every test, optimised (the page's in headless Chromium too), under
            ASan+UBSan and TSan; ends "N passed, N failed"
  bench     build and run the benchmarks on one core, then the scaling and capture tables (build/bench/)
  pictures  remake the README's pictures in docs/ with surface_capture and a window under Xvfb
  plots     install matplotlib if missing, build, draw the README's plots in docs/
  readme    build, rerun the examples of README.md and docs/reference.md, rewrite their output
  web       install what is missing, build the page into build/web/site/ and serve it on
            127.0.0.1:\${PORT:-8000} (1 to 65535), cross-origin isolated
  web-measure  surface_grid's frame time on the page against the native one-thread frame
  help      show this list (also -h, --help)
EOF
}

# ctest's own summary, "95% tests passed, 4 tests failed out of 85", added to the totals;
# a run that printed none (it stopped before) counts as one failure.
passed=0
failed=0
count_tests() {
  local summary
  summary=$(grep -Eo '[0-9]+ tests? failed out of [0-9]+' "$1" | tail -n 1 || true)
  if [ -z "$summary" ]; then
    failed=$((failed + 1))
    return
  fi
  local failures total
  read -r failures _ _ _ _ total <<<"$summary"
  passed=$((passed + total - failures))
  failed=$((failed + failures))
}

# One preset's tests, counted; a failure is remembered, not the end of the run.
run_tests() {
  local log status=0
  log=$(mktemp)
  ctest "$@" | tee "$log" || status=$?
  count_tests "$log"
  rm -f "$log"
  [ "$status" -eq 0 ] || tests_status=1
}

case "${1:-run}" in
  run)
    # ./dev.sh run [PROGRAM] [OPTIONS...]: the program (surface_grid unless named) with the
    # options given, in the folder the command was typed in, where its screenshots go
    # (OLDPWD: the folder before the cd at the top).
    shift || true
    program=surface_grid
    case "${1:-}" in
      surface_brute | surface_grid | surface_grid_mt | surface_grid_gray)
        program=$1
        shift
        ;;
      "" | -*) ;;
      *)
        echo "$0: unknown program '$1'; the programs are surface_brute, surface_grid, surface_grid_mt and surface_grid_gray" >&2
        exit 2
        ;;
    esac
    # A test seam, not an option: SURFACE_RUN_BIN names a folder of programs already built,
    # which run starts as it is, installing and building nothing.
    if [ -n "${SURFACE_RUN_BIN:-}" ]; then
      bin=$SURFACE_RUN_BIN
    else
      install_missing
      build release
      bin=$PWD/build/release/bin
    fi
    cd "$OLDPWD"
    exec "$bin/$program" "$@"
    ;;
  build)
    install_missing
    build release
    ;;
  test)
    # ffmpeg for the README's video example, which the tests run as written; matplotlib for
    # the check of ./dev.sh plots' script.
    install_missing ffmpeg python3-matplotlib
    tests_status=0
    build release
    build_web
    run_tests --preset release -j "$jobs"
    build asan
    run_tests --preset asan -j "$jobs"
    build tsan
    run_tests --preset tsan -j "$jobs" -L threads
    echo "$passed passed, $failed failed"
    exit "$tests_status"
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
    # Whole capture runs as typed: what the cascade keeps of its lead over brute force.
    python3 bench/capture_speedups.py --capture build/bench/bin/surface_capture |
      tee build/bench/capture_speedups.txt
    # A frame's timeline on every core at two sizes, which ./dev.sh plots draws.
    /usr/bin/python3 tools/plots/timeline.py --capture build/bench/bin/surface_capture --work build/bench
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
    # The panel is drawn in the window only: a private X server shows it, held at a frame with
    # the panel's clock standing still. Debian's python3 has the Xlib module the harness needs.
    /usr/bin/python3 tests/e2e/panel_picture.py --program build/release/bin/surface_grid \
      --out docs/surface_grid_panel.png
    # The page on a stand-in clock: its frames and statistics the same on every run.
    build_web
    node tests/web/page_check.js picture docs/web_page.png --site build/web/site
    ;;
  plots)
    # Debian's matplotlib lives with Debian's python3, not with another python3 on PATH. The
    # plots draw nothing the runs time, so each run writes the same bytes; scaling.png is drawn
    # from a benchmark's timings, the same bytes for the same table.
    install_missing python3-matplotlib
    build release
    /usr/bin/python3 tools/plots/plots.py --bin build/release/bin --work build/plots --docs docs \
      --scaling build/bench/scaling.txt
    # The timeline is drawn from the traces ./dev.sh bench keeps, as the scaling plot is.
    timelines=(build/bench/timeline_640x480.json build/bench/timeline_3840x2160.json)
    if [ -f "${timelines[0]}" ] && [ -f "${timelines[1]}" ]; then
      /usr/bin/python3 tools/plots/timeline.py --trace "${timelines[0]}" --trace "${timelines[1]}" \
        --out docs/frame_timeline.png
    else
      echo "no traces in build/bench (./dev.sh bench writes them): docs/frame_timeline.png left as it is"
    fi
    ;;
  web)
    port=${PORT:-8000}
    install_missing
    # A port that can never be served is said before the build; one in use, when it is bound.
    python3 web/serve.py --check "$port"
    build_web
    exec python3 web/serve.py --site build/web/site --port "$port"
    ;;
  web-measure)
    install_missing
    build release
    build_web
    node tests/web/page_check.js measure --site build/web/site --capture build/release/bin/surface_capture
    ;;
  readme)
    install_missing ffmpeg
    build release
    for doc in README.md docs/reference.md; do
      /usr/bin/python3 tests/readme/readme_commands.py --readme "$doc" --bin build/release/bin --rewrite
    done
    ;;
  help | -h | --help)
    usage
    ;;
  *)
    echo "$0: unknown command '$1'" >&2
    usage >&2
    exit 2
    ;;
esac
