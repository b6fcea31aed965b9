#!/usr/bin/env bash
# Chromium for the browser tests: Debian's ($BRIMWICK_CHROMIUM), without the address bar's
# drop-down. Each new window (one a test) would load that drop-down as a page in a renderer
# of its own, which costs the machine about as much as the page under test; no test shows it.
# Chromium takes only the last --disable-features, so Playwright's own come along in one.
set -euo pipefail
off=WebUIOmniboxPopup,WebUIOmniboxAimPopup,WebUIOmniboxFullPopup
args=()
for arg in "$@"; do
  case $arg in
    --disable-features=*) off+=,${arg#--disable-features=} ;;
    *) args+=("$arg") ;;
  esac
done
exec "${BRIMWICK_CHROMIUM:-/usr/bin/chromium}" "${args[@]}" "--disable-features=$off"
