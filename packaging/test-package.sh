#!/usr/bin/env bash
# Builds the Debian package from a built tree and tries it unpacked in a temporary folder, never
# on the machine: file list and control fields, lintian's verdict, the same bytes from a second
# build, hardened programs, copyright and changelog, desktop entries, file types and AppStream
# data, manual pages, completion, --version of every program, an extraction, the Python package
# reading its files, the window's answer without a display, and the window started on a named file
# with its help opened.
# Usage: test-package.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
# No "grep -q" at the end of a pipe: it would stop reading early, and pipefail would report the
# writer's broken pipe as a failure.
build=$(cd "$1" && pwd)
source=$(cd "$2" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/kelpfeat-package.XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
step() { echo "-- $*"; }

step "cpack -G DEB"
if ! cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/cpack" >"$work/cpack.log" 2>&1; then
  cat "$work/cpack.log"; fail "cpack failed"
fi
debs=("$work"/cpack/*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "expected one package, found: ${debs[*]}"
deb=${debs[0]}
version=$(sed -n 's/^#define KELPFEAT_VERSION "\(.*\)"$/\1/p' "$build/kelpfeat_version.h")
[ -n "$version" ] || fail "no version in $build/kelpfeat_version.h"
echo "package $(basename "$deb"), $(stat -c %s "$deb") bytes"

step "the same bytes again"
# Every time stamp in the package is the last commit's (or the caller's SOURCE_DATE_EPOCH), so a
# second package of the same tree is the same file, even when the files it packs have other times.
if [ -n "${SOURCE_DATE_EPOCH:-}" ]; then
  epoch=$SOURCE_DATE_EPOCH
elif ! epoch=$(git -C "$source" log -1 --format=%ct 2>/dev/null); then
  epoch=$(dpkg-parsechangelog -l "$source/packaging/changelog" -S Timestamp)
fi
dpkg-deb --fsys-tarfile "$deb" | tar -tv --full-time --numeric-owner -f - >"$work/stamps"
expected_stamp=$(date -u -d "@$epoch" '+%Y-%m-%d %H:%M:%S')
awk -v s="$expected_stamp" '$4 " " $5 != s { print }' "$work/stamps" | grep . \
  && fail "time stamps other than $expected_stamp in the package"
touch -d '2001-02-03 04:05:06' "$build/packaging/changelog.gz"
if ! cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/cpack2" >"$work/cpack2.log" 2>&1; then
  cat "$work/cpack2.log"; fail "second cpack failed"
fi
second=("$work"/cpack2/*.deb)
[ "$(sha256sum <"$deb")" = "$(sha256sum <"${second[0]}")" ] || fail "a second package of the same tree differs"

step "lintian"
# Errors fail the test; warnings and the rest are listed for whoever looks at the package next.
if command -v lintian >/dev/null; then
  lintian --tag-display-limit 0 --allow-root --info --pedantic "$deb" >"$work/lintian.log" 2>&1 || true
  grep -v '^N: ' "$work/lintian.log" | grep -v '^N:$' || true
  grep '^E: ' "$work/lintian.log" && fail "lintian reports errors"
  grep -q '^[EW]: ' "$work/lintian.log" || echo "lintian: no errors, no warnings"
else
  fail "lintian is not installed (scripts/deps.sh installs it)"
fi

step "control fields"
dpkg-deb -I "$deb" >/dev/null || fail "dpkg-deb -I cannot read the package"
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = kelpfeat ] || fail "Package: $(field Package)"
[ "$(field Version)" = "$version" ] || fail "Version: $(field Version), expected $version"
[ "$(field Architecture)" = "$(dpkg --print-architecture)" ] || fail "Architecture: $(field Architecture)"
[ "$(field Section)" = science ] || fail "Section: $(field Section)"
[[ "$(field Maintainer)" =~ ^[^\<]+\ \<[^@\>]+@[^\>]+\>$ ]] || fail "Maintainer: $(field Maintainer)"
description=$(field Description)
[[ "$description" == "spectral features of acoustic-emission transients"* ]] || fail "Description: $description"
[ "$(printf '%s\n' "$description" | wc -l)" -gt 2 ] || fail "Description has no long text"
printf '%s\n' "$description" | awk 'length > 80' | grep . && fail "Description lines longer than 80 columns"
# Dependencies come from the linked shared libraries, with versions.
depends=$(field Depends)
for library in libc6 libstdc++6 libqt6core6 libqt6gui6 libqt6widgets6; do
  printf '%s\n' "$depends" | tr ',' '\n' | sed 's/^ *//' | grep -F "$library (>= " >/dev/null \
    || fail "Depends lacks a versioned $library: $depends"
done

step "file list"
dpkg-deb -c "$deb" >"$work/contents"
# Every entry belongs to root and lies below /usr.
awk '$2 != "root/root" { print "owner: " $0 }' "$work/contents" | grep . && fail "files not owned by root"
awk '{ print $6 }' "$work/contents" | grep -v '^\./$' | grep -v '^\./usr/' && fail "files outside /usr"
awk '$1 !~ /^d/ { print $6 }' "$work/contents" | sed 's|^\./|/|' | sort >"$work/files"
expected=(
  /usr/bin/kelpfeat /usr/bin/kelpfeat-cli /usr/bin/kelpfeat-tragen /usr/bin/orvane-acqsim
  /usr/share/applications/kelpfeat.desktop /usr/share/applications/kelpfeat-features.desktop
  /usr/share/metainfo/example.orvane.kelpfeat.metainfo.xml
  /usr/share/doc/kelpfeat/copyright /usr/share/doc/kelpfeat/changelog.gz
  /usr/share/man/man1/kelpfeat-tragen.1.gz /usr/share/man/man1/orvane-acqsim.1.gz
  /usr/share/bash-completion/completions/kelpfeat-cli
  /usr/share/icons/hicolor/scalable/apps/kelpfeat.svg
  /usr/share/man/man1/kelpfeat.1.gz /usr/share/man/man1/kelpfeat-cli.1.gz
  /usr/share/mime/packages/kelpfeat.xml
  /usr/share/orvane/help/Tessel/Utilities/Program_KELPFEAT.html
)
for size in 16 22 24 32 48 64 128 256; do
  expected+=("/usr/share/icons/hicolor/${size}x${size}/apps/kelpfeat.png")
done
# The Python package, where the build made it: Debian's place for packaged modules.
python_dir=/usr/lib/python3/dist-packages/kelpfeat
python_module=
if compgen -G "$build/python/kelpfeat/_kelpfeat*.so" >/dev/null; then
  python_module=$(basename "$build"/python/kelpfeat/_kelpfeat*.so)
  expected+=("$python_dir/$python_module" "$python_dir/__init__.py" "$python_dir/__main__.py" "$python_dir/_codes.py")
fi
for f in "${expected[@]}"; do grep -qxF "$f" "$work/files" || fail "missing $f"; done
# Nothing of the build: no libraries, headers, tests or demonstration programs (the Python
# extension module is a library by its name only).
grep -vxF "$python_dir/$python_module" "$work/files" | grep -E '\.(a|h|o|so)$|_test$|/diagramdemo$|/tragen$' \
  && fail "build leftovers in the package"

step "unpack"
root=$work/root
dpkg-deb -x "$deb" "$root"
bin=$root/usr/bin
for program in kelpfeat kelpfeat-cli kelpfeat-tragen orvane-acqsim; do
  file -b "$bin/$program" | grep 'ELF.*, stripped' >/dev/null || fail "$program is not a stripped program: $(file -b "$bin/$program")"
  # Hardened: relocations read-only and bound at start, the stack protector, fortified calls.
  readelf -lW "$bin/$program" | grep -w GNU_RELRO >/dev/null || fail "$program has no read-only relocations"
  readelf -dW "$bin/$program" | grep -E 'BIND_NOW|\(FLAGS_1\).*\bNOW\b' >/dev/null || fail "$program is not bound at start"
  readelf --dyn-syms -W "$bin/$program" >"$work/symbols"
  grep -w '__stack_chk_fail' "$work/symbols" >/dev/null || fail "$program has no stack protector"
  grep -E '__[a-z0-9_]+_chk(@|$)' "$work/symbols" | grep -v __stack_chk_fail >/dev/null \
    || fail "$program calls no fortified functions"
done
# Nothing of the build machine's paths inside (a very short path would match by chance).
if [ ${#source} -ge 6 ]; then
  grep -rlF -e "$source" -e "$build" "$root" && fail "build paths inside the files above"
fi

step "copyright and changelog"
doc=$root/usr/share/doc/kelpfeat
head -1 "$doc/copyright" | grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' \
  || fail "the copyright file is not in the machine-readable form"
grep -qx 'License: Expat' "$doc/copyright" || fail "the copyright file names no licence"
# The licence text is the repository's own, word for word.
words() { tr -s ' \n' '\n\n' | grep -v '^\.$' | grep -v '^$'; }
licence=$(sed -n '/^Permission is hereby granted/,$p' "$source/LICENSE" | words)
shipped=$(sed -n '/^ Permission is hereby granted/,$p' "$doc/copyright" | words)
[ "$licence" = "$shipped" ] || fail "the copyright file's licence text differs from LICENSE"
gzip -t "$doc/changelog.gz" || fail "changelog.gz is no gzip file"
[ "$(zcat "$doc/changelog.gz" | gzip -9n | sha256sum)" = "$(sha256sum <"$doc/changelog.gz")" ] \
  || fail "changelog.gz is not compressed with gzip -9n"
[ "$(zcat "$doc/changelog.gz" | dpkg-parsechangelog -l - -S Version)" = "$version" ] \
  || fail "the changelog's newest entry is not $version"

step "desktop entry, file types, manual pages, completion"
desktop=$root/usr/share/applications/kelpfeat.desktop
desktop-file-validate "$desktop" || fail "desktop-file-validate"
grep -qx 'Exec=kelpfeat %f' "$desktop" || fail "Exec does not open a file"
grep -qx 'Icon=kelpfeat' "$desktop" || fail "Icon"
grep -qx 'Categories=Science;Engineering;Qt;' "$desktop" || fail "Categories"
mimexml=$root/usr/share/mime/packages/kelpfeat.xml
# Debian ships no schema of the format; xmllint checks the form, update-mime-database the content.
schema=$(ls /usr/share/xml/shared-mime-info/*.{xsd,rng} 2>/dev/null | head -1 || true)
if [ -n "$schema" ]; then
  case $schema in
    *.rng) xmllint --noout --relaxng "$schema" "$mimexml" ;;
    *) xmllint --noout --schema "$schema" "$mimexml" ;;
  esac
else
  xmllint --noout "$mimexml"
fi
mkdir -p "$work/mime/packages"
cp "$mimexml" "$work/mime/packages/"
update-mime-database "$work/mime" >"$work/mime.log" 2>&1 || { cat "$work/mime.log"; fail "update-mime-database"; }
grep -q . "$work/mime.log" && grep -v "not in the search path\|XDG_DATA\|environment variables\|be able to find it\|directories currently searched\|^- \|^$" "$work/mime.log" && fail "update-mime-database complains"
for type in application/x-orvane-tra application/x-orvane-trf; do
  grep -qx "$type" "$work/mime/types" || fail "file type $type not registered"
done
grep -q '^MimeType=application/x-orvane-tra;$' "$desktop" || fail "the desktop entry does not open .tra files"
# Feature files open in the Features window through an entry of their own, kept out of the menus.
features=$root/usr/share/applications/kelpfeat-features.desktop
desktop-file-validate "$features" || fail "desktop-file-validate kelpfeat-features.desktop"
grep -qx 'Exec=kelpfeat --features %f' "$features" || fail "the features entry does not open a feature file"
grep -qx 'MimeType=application/x-orvane-trf;' "$features" || fail "the features entry is not for .trf files"
grep -qx 'NoDisplay=true' "$features" || fail "the features entry shows in the menus"
# What a file manager asks: which entry opens each type.
cp -r "$root/usr/share/applications" "$work/applications"
update-desktop-database "$work/applications"
grep -qx 'application/x-orvane-tra=kelpfeat.desktop;' "$work/applications/mimeinfo.cache" \
  && grep -qx 'application/x-orvane-trf=kelpfeat-features.desktop;' "$work/applications/mimeinfo.cache" \
  || { cat "$work/applications/mimeinfo.cache"; fail "the file types do not map onto the entries"; }
# AppStream: the component and its launchable desktop entry.
appstreamcli validate-tree --no-net "$root" >"$work/appstream.log" 2>&1 || { cat "$work/appstream.log"; fail "appstreamcli validate-tree"; }
for page in kelpfeat kelpfeat-cli kelpfeat-tragen orvane-acqsim; do
  warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l "$root/usr/share/man/man1/$page.1.gz" 2>&1 >/dev/null)
  [ -z "$warnings" ] || fail "man $page: $warnings"
  LC_ALL=C.UTF-8 MANWIDTH=80 man -l "$root/usr/share/man/man1/$page.1.gz" 2>/dev/null >"$work/man.txt"
  grep -A1 "^NAME" "$work/man.txt" | grep -E "^ *$page +- " >/dev/null || fail "man $page does not name $page"
done
if [ -f /usr/share/bash-completion/bash_completion ]; then
  completion=$(bash -c '
    source /usr/share/bash-completion/bash_completion
    source "$1"
    complete_words() { COMP_WORDS=("$@"); COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); COMP_LINE="$*"; COMP_POINT=${#COMP_LINE}
      COMPREPLY=(); _kelpfeat_cli; echo "${COMPREPLY[*]}"; }
    complete_words kelpfeat-cli ex
    complete_words kelpfeat-cli extract --c
    complete_words kelpfeat-cli features --t' _ "$root/usr/share/bash-completion/completions/kelpfeat-cli")
  [ "$completion" = $'extract\n--cutoff-uv --cutoff-percent\n--time-base' ] || fail "completion gave: $completion"
fi

step "the programs, unpacked"
export XDG_CONFIG_HOME=$work/config XDG_CACHE_HOME=$work/cache XDG_RUNTIME_DIR=$work/run
mkdir -p "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
for program in kelpfeat kelpfeat-cli kelpfeat-tragen orvane-acqsim; do
  # No display: --version must not need one.
  answer=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$bin/$program" --version) || fail "$program --version"
  [ "$answer" = "$program $version" ] || fail "$program --version said: $answer"
done
env -u DISPLAY -u QT_QPA_PLATFORM "$bin/kelpfeat" --help | grep '^Usage: kelpfeat ' >/dev/null || fail "kelpfeat --help"
"$bin/kelpfeat-tragen" --help | head -1 | grep '^Usage: kelpfeat-tragen ' >/dev/null || fail "kelpfeat-tragen --help"
# Without a display the window explains itself in one line instead of aborting.
status=0
env -u DISPLAY -u WAYLAND_DISPLAY -u WAYLAND_SOCKET -u QT_QPA_PLATFORM "$bin/kelpfeat" >"$work/nodisplay.log" 2>&1 || status=$?
[ "$status" = 1 ] && [ "$(wc -l <"$work/nodisplay.log")" = 1 ] && grep -F kelpfeat-cli "$work/nodisplay.log" >/dev/null \
  || fail "kelpfeat without a display: status $status, $(cat "$work/nodisplay.log")"
mkdir -p "$work/data"
sample=$work/data/sample.tra
"$bin/kelpfeat-tragen" --flavour toska --sets 300 --samples 1024 --quiet "$sample"
"$bin/kelpfeat-cli" extract "$sample" --offset 0 --window 512 --fft 512 >"$work/extract.log" 2>&1 \
  || { cat "$work/extract.log"; fail "extraction"; }
"$bin/kelpfeat-cli" features "$work/data/sample.trf" --csv >"$work/features.csv"
[ "$(($(wc -l <"$work/features.csv") - 1))" -eq 300 ] || fail "the feature file does not hold 300 records"

if [ -n "$python_module" ]; then
  step "the Python package, unpacked"
  file -b "$root$python_dir/$python_module" | grep 'ELF.*shared object.*, stripped' >/dev/null \
    || fail "the Python module is not a stripped shared object: $(file -b "$root$python_dir/$python_module")"
  # The system's interpreter, which the module is built for and Debian's numpy belongs to.
  PYTHONPATH=$root/usr/lib/python3/dist-packages /usr/bin/python3 -c '
import sys, kelpfeat
assert kelpfeat.__file__.startswith(sys.argv[1]), kelpfeat.__file__
frame = kelpfeat.read_features(sys.argv[2])
assert len(frame) == 300 and frame.attrs["closed"], frame
assert kelpfeat.TransientFile(sys.argv[3]).set_count == 300
' "$root" "$work/data/sample.trf" "$sample" || fail "the installed Python package does not read the run's files"
fi

step "the window on a named file, and its help"
notatra=$work/data/notes.tra
printf 'not transient data\n' >"$notatra"
xvfb-run -a -s "-screen 0 1280x1024x24" bash "$source/packaging/test-window.sh" "$bin/kelpfeat" "$sample" "$notatra" "$work"
grep -qF "\"LastFile\"=\"$sample\"" "$XDG_CONFIG_HOME/Orvane/registry.reg" \
  || { cat "$XDG_CONFIG_HOME/Orvane/registry.reg"; fail "the named file was not the chosen one"; }
echo "package test passed"
