#!/usr/bin/env bash
# Packs the signing test's launcher with tarvo-pack.exe (and checks that the Linux
# tarvo-pack writes the same bytes), signs it with osslsigncode and a
# throwaway self-signed certificate made with openssl, and checks that osslsigncode
# verify accepts it. Then checks packing with a signed generic launcher: refused, and
# with --drop-signature the same bytes as from the unsigned one. The Windows test
# SignedDescriptorLauncher runs both launchers under Wine afterwards.
# Arguments: output folder, build/dist, the Wine runner.
set -euo pipefail
out=$1 dist=$2 wine_run=$3
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
fail() { echo "FAILED: $*" >&2; exit 1; }

rm -rf "$out"
mkdir -p "$out/app/bin" "$out/app/lib/ext" "$out/keys"
printf 'runtime' > "$out/app/lib/tarvo-runtime.jar"
printf 'a' > "$out/app/lib/ext/a.jar"
head -c 7000 /dev/zero | tr '\0' x > "$out/app/bin/extra.jar"
cp "$here/app.toml" "$out/app/bin/app.toml"
cd "$out/app/bin"
pack() { "$wine_run" "$dist/tarvo-pack.exe" "$@"; }

pack build app.toml -o app.exe || fail "tarvo-pack.exe build"
# The Linux tool writes the same bytes as the Windows one.
"$dist/tarvo-pack" build app.toml -o linux.exe || fail "tarvo-pack build"
cmp app.exe linux.exe || fail "tarvo-pack and tarvo-pack.exe wrote different launchers"
rm linux.exe

keys=$out/keys
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$keys/key.pem" -out "$keys/cert.pem" -days 2 \
  -subj "/CN=Tarvo test signing" -addext extendedKeyUsage=codeSigning 2>/dev/null || fail "openssl req"
osslsigncode sign -certs "$keys/cert.pem" -key "$keys/key.pem" -n Quendro -in app.exe -out signed.exe \
  || fail "osslsigncode sign"
osslsigncode verify -CAfile "$keys/cert.pem" -in signed.exe > "$keys/verify.txt" 2>&1 \
  || { cat "$keys/verify.txt"; fail "osslsigncode verify"; }
grep -q "Signature verification: ok" "$keys/verify.txt" || fail "no verified signature"
[ "$(stat -c %s signed.exe)" -gt "$(stat -c %s app.exe)" ] || fail "signing added nothing"
echo "signed and verified: $out/app/bin/signed.exe"

osslsigncode sign -certs "$keys/cert.pem" -key "$keys/key.pem" -in "$dist/tarvo-launcher.exe" \
  -out "$keys/generic-signed.exe" > /dev/null || fail "signing the generic launcher"
if pack build app.toml -o refused.exe --launcher ../../keys/generic-signed.exe 2> "$keys/refused.txt"; then
  fail "a signed generic launcher was packed"
fi
grep -q "the launcher is signed" "$keys/refused.txt" || { cat "$keys/refused.txt"; fail "no signature refusal"; }
grep -q -- "--drop-signature" "$keys/refused.txt" || fail "the refusal does not name --drop-signature"
[ ! -e refused.exe ] || fail "a refused build left an output"
pack build app.toml -o dropped.exe --launcher ../../keys/generic-signed.exe --drop-signature \
  || fail "--drop-signature"
cmp app.exe dropped.exe || fail "--drop-signature does not give the unsigned launcher's bytes"
rm dropped.exe
echo "a signed generic launcher: refused, and packed as the unsigned one with --drop-signature"
