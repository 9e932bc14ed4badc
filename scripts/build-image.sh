#!/usr/bin/env bash
# Builds the container image of vesp and vesp-check from this checkout with podman: both
# programs linked statically (cmake -DVESP_STATIC=ON, OpenSSL included) and stripped, this
# machine's CA certificates, the Containerfile of the repository (FROM scratch, user 65532).
# Tags it localhost/vesp:VERSION and saves it as an OCI archive. podman's own settings apply,
# and VESP_PODMAN_OPTIONS are global options put before each podman command (--root ...), so
# a caller can keep its storage apart.
#
# Usage: scripts/build-image.sh [OUT]     (OUT defaults to build-image)
#
# Afterwards OUT/vesp-VERSION.oci.tar holds the image (podman load -i, or skopeo copy
# oci-archive:... to a registry). Prints the image's name, its size and the build's seconds.
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/.." && pwd)
mkdir -p "${1:-build-image}"
out=$(cd "${1:-build-image}" && pwd)
version=$(sed -n 's/^project(vesp VERSION \([0-9.]*\).*/\1/p' "$source_dir/CMakeLists.txt")
[ -n "$version" ] || {
  echo "$0: no version in CMakeLists.txt" >&2
  exit 1
}
image=localhost/vesp:$version
read -r -a podman_options <<<"${VESP_PODMAN_OPTIONS:-}"
podman=(podman "${podman_options[@]}")
log=$out/build.log
fail() {
  cat "$log" >&2
  echo "$0: $*" >&2
  exit 1
}

started=$(date +%s.%N)
: >"$log"
cmake -S "$source_dir" -B "$out/build" -DCMAKE_BUILD_TYPE=Release -DVESP_TESTS=OFF \
  -DVESP_STATIC=ON >>"$log" 2>&1 || fail "configure failed"
cmake --build "$out/build" -j"$(nproc)" --target vesp vesp-check >>"$log" 2>&1 ||
  fail "build failed"
built=$(date +%s.%N)

context=$out/context
rm -rf "$context"
mkdir -p "$context"
for program in vesp vesp-check; do
  strip -o "$context/$program" "$out/build/$program"
done
cp /etc/ssl/certs/ca-certificates.crt "$context/" ||
  fail "no CA certificates (Debian package ca-certificates)"
"${podman[@]}" build --quiet --file "$source_dir/Containerfile" --tag "$image" \
  --label "org.opencontainers.image.version=$version" "$context" >>"$log" 2>&1 ||
  fail "podman build failed"
archive=$out/vesp-$version.oci.tar
rm -f "$archive"
"${podman[@]}" save --quiet --format oci-archive --output "$archive" "$image" >>"$log" 2>&1 ||
  fail "podman save failed"
ended=$(date +%s.%N)

size=$("${podman[@]}" image inspect --format '{{.Size}}' "$image")
echo "image $image: $size bytes, saved as $archive"
awk -v a="$started" -v b="$built" -v c="$ended" 'BEGIN {
  printf "seconds: %.1f to build the programs, %.1f for the image and its archive\n", b - a, c - b
}'
