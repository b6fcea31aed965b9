# Sourced by the test scripts, after they cd to the checkout.

# shared/ beside the checkout (CI) or beside the folder of work trees, or
# $QV_SHARED_DIR; nothing when there is none.
qv_shared_dir() {
  if [ -n "${QV_SHARED_DIR:-}" ]; then
    echo "$QV_SHARED_DIR"
    return
  fi
  local d
  for d in ../shared ../../shared; do
    if [ -d "$d" ]; then
      (cd "$d" && pwd)
      return
    fi
  done
}

# Runs SCRIPT again with its ARGS inside a desktop session (a private D-Bus, an
# unlocked keyring, a virtual display) and exits with its status. Inside one,
# or without the session tool, it returns at once; inside, the TMPDIR the
# caller had outside is put back, so the tests make their folders where they
# would outside the session.
qv_in_desktop_session() {
  local script=$1
  shift
  if [ -z "${DESKTOP_SESSION_INNER:-}" ]; then
    local shared tools rc
    shared=$(qv_shared_dir)
    if [ -f "$shared/tools/desktop-session" ]; then
      # the shared copy may lack execute bits; the session's home and runtime
      # folder go under $tools, so one removal leaves nothing behind
      tools=$(mktemp -d)
      cp "$shared/tools/desktop-session" "$tools/"
      chmod +x "$tools/desktop-session"
      mkdir "$tools/home"
      set +e
      QV_OUTER_TMPDIR=${TMPDIR:-} DESKTOP_SESSION_HOME="$tools/home" TMPDIR="$tools" \
        "$tools/desktop-session" "$script" "$@"
      rc=$?
      rm -rf "$tools"
      exit $rc
    fi
  fi
  if [ -n "${QV_OUTER_TMPDIR+x}" ]; then
    if [ -n "$QV_OUTER_TMPDIR" ]; then export TMPDIR=$QV_OUTER_TMPDIR; else unset TMPDIR; fi
    unset QV_OUTER_TMPDIR
  fi
}
