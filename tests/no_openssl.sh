#!/usr/bin/env bash
# Fails when any binary or shared library of the build loads OpenSSL's libssl/libcrypto:
# BoringSSL exports the same symbol names, so the two must never share a process.
set -euo pipefail
build=${1:?usage: no_openssl.sh BUILD_DIR}
checked=0
bad=()
while IFS= read -r -d '' f; do
  file -b "$f" | grep -q '^ELF' || continue
  checked=$((checked + 1))
  if ldd "$f" 2>/dev/null | grep -qE 'lib(ssl|crypto)\.so\.(1|3)'; then
    bad+=("$f")
  fi
done < <(find "$build" -type f \( -perm -u+x -o -name '*.so*' \) -not -path '*/CMakeFiles/*' -print0)
if [ ${#bad[@]} -gt 0 ]; then
  echo "OpenSSL is linked into:"; printf '  %s\n' "${bad[@]}"
  for f in "${bad[@]}"; do ldd "$f" | grep -E 'lib(ssl|crypto)\.so'; done
  exit 1
fi
[ "$checked" -gt 0 ] || { echo "no binaries found under $build"; exit 1; }
echo "$checked binaries checked; none loads OpenSSL"
