#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the benchmarks need; quiet when all are there.
set -euo pipefail
packages=(
  build-essential cmake ninja-build pkg-config clang libclang-rt-14-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  qt6-base-dev qt6-base-dev-tools libgl-dev
  libpng-dev libjpeg62-turbo-dev zlib1g-dev libasound2-dev
  libfftw3-dev python3-numpy liburing-dev nlohmann-json3-dev
  python3-dev pybind11-dev python3-pandas python3-pytest python3-sklearn python3-matplotlib
  xvfb xauth x11-apps xdotool imagemagick
  locales
  dpkg-dev file desktop-file-utils libxml2-utils shared-mime-info man-db bash-completion x11-utils
  lintian appstream
  parallel slurm-wlm munge
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# Number formats are tested under real locales (a thousands separator, a decimal comma); the
# image ships only C and C.UTF-8.
locales_wanted=(en_US.UTF-8 de_DE.UTF-8)
have_locales=$(locale -a 2>/dev/null | tr '[:upper:]' '[:lower:]' | sed 's/utf-8/utf8/')
generate=0
for l in "${locales_wanted[@]}"; do
  key=$(echo "$l" | tr '[:upper:]' '[:lower:]' | sed 's/utf-8/utf8/')
  grep -qx "$key" <<<"$have_locales" && continue
  generate=1
  # Enables the line in /etc/locale.gen (commented out or missing) exactly once.
  if grep -q "^# *$l UTF-8\$" /etc/locale.gen 2>/dev/null; then
    sed -i "s/^# *$l UTF-8\$/$l UTF-8/" /etc/locale.gen
  elif ! grep -q "^$l UTF-8\$" /etc/locale.gen 2>/dev/null; then
    echo "$l UTF-8" >>/etc/locale.gen
  fi
done
if [ "$generate" = 1 ]; then
  echo "Generating locales: ${locales_wanted[*]}"
  locale-gen >/dev/null
fi
