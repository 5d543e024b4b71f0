# shellcheck shell=bash
# Shared by the scripts that take screenshots or drive a window on a private X server
# (scripts/*screenshots.sh): a work folder with its own settings, cache and runtime folders, a
# private Xvfb display, finding a window by its title, capturing it, and stopping what was
# started, newest first. Source it after "set -euo pipefail" and "cd" to the tree's root:
#   . scripts/xshot.sh
#   xshot_begin NAME [needed-files...]   checks tools, makes $work, exports XDG_* and the locale
#   xshot_display WxH                    starts Xvfb and exports DISPLAY
#   id=$(xshot_window TITLE-REGEX)       waits until such a window is visible
#   xshot_capture ID|root OUTPUT         writes the picture without metadata
#   xshot_run PROGRAM ARGS...            starts a program in the background, to be stopped later
#   xshot_stop [N]                       stops the N newest programs started (default 1)
# Needs xvfb, xdotool and imagemagick.

xshot_pids=()

xshot_cleanup() {
  # Newest first: the programs go before the X server they draw on.
  for ((i = ${#xshot_pids[@]} - 1; i >= 0; i--)); do kill "${xshot_pids[i]}" 2>/dev/null || true; done
  wait 2>/dev/null || true
  [ -n "${work:-}" ] && rm -rf "$work"
}

xshot_begin() { # name needed-files...
  xshot_name=$1; shift
  local tool program
  for tool in "$@"; do
    [ -x "$tool" ] || { echo "$xshot_name: $tool is missing; build it first" >&2; exit 1; }
  done
  for program in Xvfb xdotool import convert; do
    command -v "$program" >/dev/null || { echo "$xshot_name: $program is not installed" >&2; exit 1; }
  done
  work=$(mktemp -d "/tmp/$xshot_name.XXXXXX")
  trap xshot_cleanup EXIT
  export XDG_CONFIG_HOME=$work/config XDG_CACHE_HOME=$work/cache XDG_RUNTIME_DIR=$work/runtime
  mkdir -p "$XDG_CONFIG_HOME/Orvane" "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR"
  chmod 700 "$XDG_RUNTIME_DIR"
  export LC_ALL=C.UTF-8 LANG=en_US.UTF-8
}

xshot_display() { # WxH
  # -displayfd tells which display number the server took.
  : >"$work/display"
  Xvfb -displayfd 3 -screen 0 "$1x24" -nolisten tcp 3>"$work/display" 2>/dev/null &
  xshot_pids+=($!)
  for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
  [ -s "$work/display" ] || { echo "$xshot_name: Xvfb did not start" >&2; exit 1; }
  DISPLAY=:$(cat "$work/display")
  export DISPLAY
}

xshot_window() { # title-regex
  local id
  for _ in $(seq 100); do
    if id=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -1) && [ -n "$id" ]; then
      echo "$id"; return 0
    fi
    sleep 0.1
  done
  echo "$xshot_name: the window '$1' did not appear" >&2; return 1
}

xshot_capture() { # window-id|root output
  import -window "$1" "$work/shot.png"
  convert "$work/shot.png" -strip "$2"
  echo "wrote $2"
}

xshot_run() { # program args...
  "$@" &
  xshot_pids+=($!)
}

xshot_stop() { # [count]
  local n=${1:-1}
  for ((; n > 0 && ${#xshot_pids[@]} > 0; n--)); do
    kill "${xshot_pids[-1]}" 2>/dev/null || true
    wait "${xshot_pids[-1]}" 2>/dev/null || true
    unset 'xshot_pids[-1]'
  done
}
