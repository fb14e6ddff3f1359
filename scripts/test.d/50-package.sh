#!/usr/bin/env bash
# The Debian package: builds it as it is shipped (Release with the hardening
# flags, self-update off) in its own build folder, runs lintian (pedantic),
# desktop-file-validate and appstreamcli (pedantic), failing on anything
# they report, then unpacks
# the .deb into a temporary root and checks what a user would get
# (tests/package/test_package.py). Last, scripts/run.sh is started as on a
# machine without a display, against $BUILD_DIR, and ended by quitting vantor
# and by signals (tests/package/test_run_script.py).
set -euo pipefail
root=${VANTOR_ROOT:-$(cd "$(dirname "$0")/../.." && pwd)}
build=${BUILD_DIR:-$root/build}
out=${TEST_OUTPUT:-$root/test-output}/package
deb_build=${VANTOR_PACKAGE_BUILD_DIR:-$build-deb}
jobs=${VANTOR_PACKAGE_JOBS:-$(nproc 2>/dev/null || echo 2)}
mkdir -p "$out"
start=$(date +%s)

if [ ! -f "$root/ui/dist/index.html" ]; then
  echo "50-package: $root/ui/dist/index.html is missing; build the page first (scripts/build.sh)" >&2
  exit 1
fi

step() { echo "50-package: $* ($(( $(date +%s) - start )) s)"; }

step "building the package build in $deb_build"
# Only what the package holds is built (cpack then skips the rest too).
cmake -S "$root" -B "$deb_build" -DCMAKE_BUILD_TYPE=Release -DVANTOR_BUILD_TESTS=OFF \
  -DVANTOR_SELF_UPDATE=OFF -DVANTOR_UI_DIST="$root/ui/dist" -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON \
  >"$out/configure.log" 2>&1 || { cat "$out/configure.log" >&2; exit 1; }
cmake --build "$deb_build" -j "$jobs" --target vantor vantor-mcp vantor_package_docs >"$out/build.log" 2>&1 \
  || { tail -50 "$out/build.log" >&2; exit 1; }

step "cpack -G DEB"
rm -f "$deb_build"/vantor_*.deb
(cd "$deb_build" && cpack -G DEB) >"$out/cpack.log" 2>&1 || { tail -30 "$out/cpack.log" >&2; exit 1; }
debs=("$deb_build"/vantor_*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || { echo "50-package: cpack made no single .deb" >&2; exit 1; }
deb=${debs[0]}
cp "$deb" "$out/"
dpkg-deb -I "$deb" >"$out/control.txt"

failed=0
step "lintian --pedantic $(basename "$deb")"
# Every tag lintian shows counts, information and pedantic ones included;
# tags the package overrides (usr/share/lintian/overrides/vantor) do not.
if lintian --pedantic --display-info --display-experimental --tag-display-limit 0 \
     --fail-on error,warning,info,pedantic "$deb" >"$out/lintian.txt" 2>&1; then
  echo "PASS lintian reports nothing"
else
  echo "FAIL lintian:"; cat "$out/lintian.txt"; failed=1
fi

unpacked=$(mktemp -d /tmp/vantor-package-root.XXXXXX)
trap 'rm -rf "$unpacked"' EXIT
dpkg-deb -x "$deb" "$unpacked"

dfv=$(desktop-file-validate "$unpacked/usr/share/applications/vantor.desktop" 2>&1) && [ -z "$dfv" ] \
  && echo "PASS desktop-file-validate reports nothing" \
  || { echo "FAIL desktop-file-validate: $dfv"; failed=1; }

# The software-centre metadata alone, then with the menu entry and icons it
# points at; pedantic hints count too. Nothing is fetched (--no-net).
appstream_check() { # validate|validate-tree path
  local report
  if report=$(appstreamcli "$1" --pedantic --strict --no-net --format yaml "$2" 2>&1) && [ -z "$report" ]; then
    echo "PASS appstreamcli $1 --pedantic reports nothing"
  else
    echo "FAIL appstreamcli $1 --pedantic:"; echo "$report"; failed=1
  fi
}
appstream_check validate "$unpacked/usr/share/metainfo/app.vantor.desktop.metainfo.xml"
appstream_check validate-tree "$unpacked"

# GIF search is off unless the page was built with its endpoint and key; the
# embedded page must not hold the request at all.
if grep -q '/v2/search' "$root"/ui/dist/assets/*.js; then
  echo "FAIL the embedded page holds the GIF search request"; failed=1
else
  echo "PASS the embedded page holds no GIF search request"
fi

# cpack refuses a self-updating build; this one is configured without.
if cmake -DCPACK_GENERATOR=DEB -DCPACK_VANTOR_SELF_UPDATE=ON -P "$root/packaging/refuse-self-update.cmake" \
     >/dev/null 2>&1; then
  echo "FAIL cpack would package a self-updating build"; failed=1
elif ! grep -q 'set(CPACK_VANTOR_SELF_UPDATE "OFF")' "$deb_build/CPackConfig.cmake" \
     || ! grep -q 'refuse-self-update.cmake' "$deb_build/CPackConfig.cmake"; then
  echo "FAIL the package build is not marked as built without self-update"; failed=1
else
  echo "PASS cpack refuses self-updating builds; the package build has self-update off"
fi

step "checking the unpacked package"
/usr/bin/python3 "$root/tests/package/test_package.py" --deb "$deb" --root "$unpacked" --out "$out" \
  --source "$root" || failed=1

step "scripts/run.sh without a display ($build)"
/usr/bin/python3 "$root/tests/package/test_run_script.py" --source "$root" --build "$build" --out "$out" || failed=1

step "done"
exit $failed
