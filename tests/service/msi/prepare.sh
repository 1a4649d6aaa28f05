#!/usr/bin/env bash
# Builds the installer packages that the Windows test MsiPackage installs, upgrades,
# refuses to downgrade and removes under Wine: an application folder with the stand-in
# Java runtime, as version 1.0.0 and 1.1.0 (they differ in version.txt). Checks on the
# way that a second build of 1.0.0 gives the same bytes.
# Arguments: output folder, build/dist.
set -euo pipefail
out=$1 dist=$2
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
fail() { echo "FAILED: $*" >&2; exit 1; }

rm -rf "$out"
app=$out/app
mkdir -p "$app/dist/jre/bin/server" "$app/dist/lib" "$app/dist/logs"
cp "$dist/testsupport/java.exe" "$dist/testsupport/javaw.exe" "$app/dist/jre/bin/"
cp "$dist/testsupport/jvm.dll" "$app/dist/jre/bin/server/"
# A service gets its environment from the Service Control Manager: the trace file is
# named in the runtime's standin.cfg.
printf 'version.line=java version "1.8.0_202"\r\ntrace=Z:%s\r\n' "$(echo "$out/trace.txt" | tr / '\\')" \
  > "$app/dist/jre/bin/standin.cfg"
printf 'application classes' > "$app/dist/lib/app.jar"
cp "$here/app.toml" "$app/app.toml"

build() {  # version, package
  printf '%s' "$1" > "$app/dist/version.txt"
  "$dist/tarvo-pack" msi "$app/app.toml" --version "$1" -o "$2" || fail "tarvo-pack msi $1"
}
build 1.0.0 "$out/v1.msi"
touch -d '2001-02-03 04:05:06' "$app/dist/lib/app.jar"
build 1.0.0 "$out/v1-again.msi"
cmp "$out/v1.msi" "$out/v1-again.msi" || fail "two builds of one version differ"
rm "$out/v1-again.msi"
build 1.1.0 "$out/v2.msi"
# The same application as a non-interactive service with an operator group, for the
# package's SERVICEACCOUNT and SERVICEPASSWORD.
sed 's/^dependencies = .*/account = "NetworkService"\ncontrollers = ["Users"]/' "$here/app.toml" > "$app/app.toml"
build 1.0.0 "$out/user.msi"
cp "$here/app.toml" "$app/app.toml"
echo "built $out/v1.msi, $out/v2.msi and $out/user.msi"
