#!/usr/bin/env bash
# Builds what a Linux user installs, in a build folder of its own:
#   brushwell-client-{version}-linux-{arch}.tar.gz   the relocatable install tree
#   brushwell-client_{version}_{debian arch}.deb     the same tree under /usr (CPack)
# checks the desktop entry (desktop-file-validate), the AppStream metainfo (appstreamcli)
# and the Debian package (lintian, which must report no errors),
# and, given a signing key, the tarball's minisign signature ({tarball}.minisig) and, given a
# base URL, latest.json offering the tarball from there.
#
# Settings (environment; `make package NAME=value ...` passes them on):
#   VERSION          version to build (default: the project's)
#   PUBKEY           updater public key the build trusts: base64 of a minisign public key file
#   PUBKEY_FILE      ... or the public key file itself (default: derived from SECRET_KEY_FILE)
#   SECRET_KEY_FILE  minisign secret key that signs the tarball
#   BASE_URL         where the tarball will be served; latest.json points there
#   NOTES            release notes for latest.json (default: "Brushwell {version}")
#   UPDATE_ENDPOINT  update endpoint the build asks (default: the build setting's default)
#   GATEWAY_URL      gateway base URL (default: the build setting's default)
#   MAINTAINER       the Debian package's maintainer, "Name <address>" (default: the build setting's)
#   PACKAGE_BUILD_DIR, PACKAGE_DIR, JOBS   build folder, output folder, parallel jobs
set -euo pipefail
cd "$(dirname "$0")/.."

build=${PACKAGE_BUILD_DIR:-build/package-build}
out=${PACKAGE_DIR:-build/packages}
jobs=${JOBS:-2}
package_name=brushwell-client

die() {
  echo "package: $*" >&2
  exit 1
}

secret_key=${SECRET_KEY_FILE:-}
[[ -z $secret_key || -f $secret_key ]] || die "SECRET_KEY_FILE $secret_key does not exist"
pubkey=${PUBKEY:-}
if [[ -z $pubkey && -n ${PUBKEY_FILE:-} ]]; then
  [[ -f $PUBKEY_FILE ]] || die "PUBKEY_FILE $PUBKEY_FILE does not exist"
  pubkey=$(base64 -w0 <"$PUBKEY_FILE")
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
if [[ -z $pubkey && -n $secret_key ]]; then
  # The build trusts the key that signs it, so that its own updates verify.
  minisign -R -s "$secret_key" -p "$work/derived.pub" >/dev/null
  pubkey=$(base64 -w0 <"$work/derived.pub")
fi
[[ -n $pubkey ]] || echo "package: warning: no PUBKEY, PUBKEY_FILE or SECRET_KEY_FILE: this build cannot install updates" >&2
[[ -n $secret_key || -z ${BASE_URL:-} ]] || die "BASE_URL needs SECRET_KEY_FILE: latest.json must carry the signature"

configure=(-S . -B "$build" -G Ninja --fresh -DCMAKE_BUILD_TYPE=Release -DBRUSHWELL_PACKAGING=ON
  -DBRUSHWELL_BUILD_TESTS=OFF -DBRUSHWELL_BUILD_SIM=OFF "-DBRUSHWELL_VERSION=${VERSION:-}"
  "-DBRUSHWELL_UPDATER_PUBKEY=$pubkey")
[[ -z ${UPDATE_ENDPOINT:-} ]] || configure+=("-DBRUSHWELL_UPDATE_ENDPOINT=$UPDATE_ENDPOINT")
[[ -z ${GATEWAY_URL:-} ]] || configure+=("-DBRUSHWELL_GATEWAY_URL=$GATEWAY_URL")
[[ -z ${MAINTAINER:-} ]] || configure+=("-DBRUSHWELL_PACKAGE_MAINTAINER=$MAINTAINER")
cmake "${configure[@]}" >/dev/null
cmake --build "$build" -j "$jobs"

version=$(<"$build/packaging/version")
arch=$(uname -m)
tarball="$package_name-$version-linux-$arch.tar.gz"
mkdir -p "$out"
out=$(cd "$out" && pwd)

# The tarball: the install tree, marked as relocatable and with the computers it is built
# for (the updater refuses a package whose target is not its own; the tarball's signature
# covers the file), with the licence and the helper that adds it to the application menu
# at its top.
stage="$work/stage"
tree="$stage/$package_name"
cmake --install "$build" --prefix "$tree" --strip >/dev/null
printf 'tar\n' >"$tree/share/$package_name/bundle"
printf 'linux-%s\n' "$arch" >"$tree/share/$package_name/target"
cp "$build/packaging/copyright" "$tree/LICENSE"
cp "$build/packaging/install-desktop-entry.sh" "$tree/install-desktop-entry.sh"
mtime=${SOURCE_DATE_EPOCH:-$(date +%s)}
tar --sort=name --owner=0 --group=0 --numeric-owner --mtime="@$mtime" -C "$stage" -cf - "$package_name" |
  gzip -n -9 >"$out/$tarball"
echo "package: $out/$tarball"

# The Debian package.
cpack --config "$build/CPackConfig.cmake" -B "$work/cpack" >/dev/null
debs=()
for deb in "$work"/cpack/*.deb; do
  mv "$deb" "$out/"
  debs+=("$out/$(basename "$deb")")
  echo "package: $out/$(basename "$deb")"
done

# What the distribution's own checks say: a clean desktop entry, valid AppStream metadata
# and a Debian package without lintian errors (its warnings are shown).
for tool in desktop-file-validate appstreamcli lintian; do
  command -v "$tool" >/dev/null || die "$tool is missing (scripts/install-deps.sh installs it)"
done
for entry in "$tree"/share/applications/*.desktop; do
  complaints=$(desktop-file-validate "$entry" 2>&1) || die "desktop-file-validate: $complaints"
  [[ -z $complaints ]] || die "desktop-file-validate: $complaints"
done
for metainfo in "$tree"/share/metainfo/*.metainfo.xml; do
  appstreamcli validate --no-net "$metainfo" >"$work/appstream.log" 2>&1 ||
    die "appstreamcli validate: $(cat "$work/appstream.log")"
done
for deb in "${debs[@]}"; do
  lintian --fail-on error "$deb" || die "lintian reports errors for $deb"
done
echo "package: desktop entry, AppStream metadata and lintian checks passed"

[[ -n $secret_key ]] || exit 0

# The signature, checked against the key the build trusts before anything is published.
rm -f "$out/$tarball.minisig"
minisign -S -s "$secret_key" -m "$out/$tarball" -x "$out/$tarball.minisig" >/dev/null
if [[ -n $pubkey ]]; then
  if printf '%s' "$pubkey" | base64 -d 2>/dev/null | grep -q '^untrusted comment:'; then
    printf '%s' "$pubkey" | base64 -d >"$work/trusted.pub"
  else
    printf 'untrusted comment: updater public key\n%s\n' "$pubkey" >"$work/trusted.pub"
  fi
  minisign -V -q -p "$work/trusted.pub" -m "$out/$tarball" -x "$out/$tarball.minisig" ||
    die "the signature does not verify with the build's PUBKEY: SECRET_KEY_FILE is not its secret key"
fi
echo "package: $out/$tarball.minisig"

[[ -n ${BASE_URL:-} ]] || exit 0
URL="${BASE_URL%/}/$tarball" SIGNATURE=$(base64 -w0 <"$out/$tarball.minisig") VERSION_TEXT=$version \
  NOTES_TEXT=${NOTES:-Brushwell $version} KEY="linux-$arch-tar" PUB_DATE=$(date -u +%Y-%m-%dT%H:%M:%SZ) \
  node -e '
    const env = process.env;
    const document = {
      version: env.VERSION_TEXT,
      notes: env.NOTES_TEXT,
      pub_date: env.PUB_DATE,
      platforms: { [env.KEY]: { url: env.URL, signature: env.SIGNATURE } },
    };
    process.stdout.write(JSON.stringify(document, null, 2) + "\n");
  ' >"$out/latest.json"
echo "package: $out/latest.json"
