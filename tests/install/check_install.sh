#!/bin/sh
# `cmake --install` three ways, each checked for what an administrator gets:
# - staged into DESTDIR, as a package is made: the programs, the default
#   configuration, the man pages, the unit and launcher made for the prefix
#   of the run, and the base directory's directories and links, but no
#   config.xml there, no system user and nothing outside DESTDIR;
# - at another prefix without DESTDIR: the unit and the launcher name that
#   prefix, the installed console seeds a user's directory from the default
#   installed with it, and neither the user nor the base directory is made;
# - on this system at the configured prefix, as root, in a mount namespace
#   whose /etc, /usr/local, /var/lib and /var/log are scratch directories:
#   the system user, the base directory with its owners, modes and links,
#   config.xml once (an edited one survives the next install), and a logs
#   directory left by an earlier install kept as it is.
# systemd-analyze verify checks each unit against the tree it was installed
# into.
#
#   check_install.sh BUILD_DIR
set -eu
build=$1
. "$(dirname "$0")/scratch.sh"

# systemd-analyze verify of the unit at UNIT, a path inside the scratch
# tree ROOT (or "/" for a unit on this system's own tree), with the targets
# it names and the kill(1) of its ExecReload= (procps) copied from this
# system and its Documentation= pages looked for in ROOT's MANDIR. Clean
# means: not a word said.
verify_unit() {
  root=$1 unit=$2 mandir=$3
  command -v systemd-analyze >/dev/null || fail "systemd-analyze is missing (scripts/install-deps installs systemd)"
  if [ "$root" = / ]; then
    said=$(MANPATH=$mandir systemd-analyze verify "$unit" 2>&1) || fail "systemd-analyze verify $unit failed: $said"
  else
    case $root in "$scratch"/*) ;; *) fail "verify_unit: $root is no scratch tree" ;; esac
    mkdir -p "$root/lib/systemd/system" "$root/bin"
    cp /lib/systemd/system/*.target "$root/lib/systemd/system/"
    cp /bin/kill "$root/bin/"
    said=$(MANPATH=$root$mandir systemd-analyze verify --root="$root" "$unit" 2>&1) ||
      fail "systemd-analyze verify $unit failed: $said"
    rm -rf "${root:?}/lib" "${root:?}/bin"
  fi
  [ -z "$said" ] || fail "systemd-analyze verify $unit: $said"
}

host_state_before=$(ls -d /var/lib/bastivo 2>/dev/null || true)
host_user_before=$(getent passwd bastivo || true)
host_unchanged() {
  [ "$(ls -d /var/lib/bastivo 2>/dev/null || true)" = "$host_state_before" ] ||
    fail "$1 touched /var/lib/bastivo on this machine"
  [ "$(getent passwd bastivo || true)" = "$host_user_before" ] || fail "$1 changed the system user bastivo"
}

# 1. Staged, as a package is made.
stage=$scratch/stage
DESTDIR=$stage cmake --install "$build" --prefix /usr/local >/dev/null
for f in usr/local/sbin/bastivod usr/local/share/bastivo/config.xml \
         usr/local/lib/systemd/system/quillon.service \
         usr/local/share/man/man8/bastivod.8.gz usr/local/share/man/man5/bastivo-config.xml.5.gz; do
  test -f "$stage/$f" || fail "missing $f"
done
for d in var/lib/bastivo var/lib/bastivo/auth var/log/bastivo/access var/log/bastivo/attack etc/bastivo/ssl; do
  test -d "$stage/$d" || fail "missing directory $d"
done
[ "$(readlink "$stage/var/lib/bastivo/logfiles")" = ../../log/bastivo ] || fail "var/lib/bastivo/logfiles is no link to ../../log/bastivo"
[ "$(readlink "$stage/var/lib/bastivo/ssl")" = /etc/bastivo/ssl ] || fail "var/lib/bastivo/ssl is no link to /etc/bastivo/ssl"
# The package's postinst copies it where the package is installed; shipped,
# it would be overwritten by every upgrade.
test ! -e "$stage/var/lib/bastivo/config.xml" || fail "a staged install put config.xml into the base directory"
[ "$(readlink "$stage/usr/local/lib/systemd/system/bastivod.service")" = quillon.service ] ||
  fail "bastivod.service is no link to quillon.service"
unit=$stage/usr/local/lib/systemd/system/quillon.service
grep -qx 'Description=Quillon Service' "$unit" || fail "unit has the wrong Description"
grep -qx 'ExecStart=/usr/local/sbin/bastivod --base-dir /var/lib/bastivo' "$unit" || fail "unit ExecStart"
grep -qx 'AmbientCapabilities=CAP_NET_BIND_SERVICE' "$unit" || fail "unit lacks the bind capability"
grep -qx 'ReadWritePaths=/var/lib/bastivo -/var/log/bastivo' "$unit" || fail "unit cannot write the logs"
grep -qx 'Alias=bastivod.service' "$unit" || fail "unit has no alias bastivod.service"
verify_unit "$stage" /usr/local/lib/systemd/system/quillon.service /usr/local/share/man
if [ -f "$build/console/bastivo" ]; then
  for f in usr/local/bin/bastivo usr/local/share/applications/bastivo.desktop \
           usr/local/share/icons/hicolor/scalable/apps/bastivo.svg usr/local/share/man/man1/bastivo.1.gz; do
    test -f "$stage/$f" || fail "missing $f"
  done
  launcher=$stage/usr/local/share/applications/bastivo.desktop
  grep -qx 'Type=Application' "$launcher" || fail "launcher is no application entry"
  grep -qx 'Name=Bastivo' "$launcher" || fail "launcher Name"
  grep -qx 'Exec=/usr/local/bin/bastivo' "$launcher" || fail "launcher Exec"
  grep -qx 'Icon=bastivo' "$launcher" || fail "launcher Icon"
  grep -q '<svg' "$stage/usr/local/share/icons/hicolor/scalable/apps/bastivo.svg" || fail "icon is no SVG"
fi
"$stage/usr/local/sbin/bastivod" --version >/dev/null
host_unchanged "a staged install"

# 2. Another prefix, without DESTDIR: everything below it names it.
opt=$scratch/opt
cmake --install "$build" --prefix "$opt" >/dev/null || fail "install with --prefix $opt failed"
grep -qx "ExecStart=$opt/sbin/bastivod --base-dir /var/lib/bastivo" "$opt/lib/systemd/system/quillon.service" ||
  fail "the unit of --prefix $opt does not start $opt/sbin/bastivod"
test -f "$opt/share/bastivo/config.xml" || fail "missing share/bastivo/config.xml with --prefix $opt"
host_unchanged "an install with --prefix $opt"
verify_unit / "$opt/lib/systemd/system/quillon.service" "$opt/share/man"
if [ -f "$build/console/bastivo" ]; then
  grep -qx "Exec=$opt/bin/bastivo" "$opt/share/applications/bastivo.desktop" ||
    fail "the launcher of --prefix $opt does not start $opt/bin/bastivo"
  # With no service and no base directory of its own, the installed console
  # seeds the user's directory from the default installed beside it (marked
  # here, to tell it from any other). A desktop of its own: runtime, data
  # and autostart directories, no system bus (so no service), the offscreen
  # platform.
  sed -i 's/<site name="[^"]*"/<site name="installed beside the console"/' "$opt/share/bastivo/config.xml"
  desk=$scratch/desktop
  mkdir -p "$desk/runtime" "$desk/data" "$desk/config" "$desk/xdg"
  chmod 700 "$desk/runtime"
  XDG_RUNTIME_DIR=$desk/runtime XDG_DATA_HOME=$desk/data XDG_CONFIG_HOME=$desk/config XDG_CONFIG_DIRS=$desk/xdg \
    DBUS_SYSTEM_BUS_ADDRESS=unix:path=$desk/no-bus QT_QPA_PLATFORM=offscreen \
    "$opt/bin/bastivo" --no-splash >"$desk/console.log" 2>&1 &
  background_pid=$!
  seeded=$desk/data/bastivo/config.xml
  for _ in $(seq 1 200); do
    if [ -s "$seeded" ]; then break; fi
    kill -0 "$background_pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -TERM "$background_pid" 2>/dev/null || true
  wait "$background_pid" || true
  background_pid=
  # The console may have saved it since (its wizard counts the start).
  grep -q '<site name="installed beside the console"' "$seeded" ||
    fail "the console of --prefix $opt did not seed $seeded from $opt/share/bastivo/config.xml: $(cat "$desk/console.log")"
fi

# 3. On this system, as root, with the system's directories swapped for
# scratch ones in a mount namespace of its own.
if [ "$(id -u)" -ne 0 ]; then
  echo "install layout ok (not root: the install on this system is not tried)"
  exit 0
fi
system=$scratch/system
mkdir -p "$system/etc" "$system/usr-local" "$system/var-lib" "$system/var-log"
cp -a /etc/. "$system/etc/"
# An earlier user and base directory would hide what the install makes.
if grep -q '^bastivo:' "$system/etc/passwd"; then sed -i '/^bastivo:/d' "$system/etc/passwd" "$system/etc/shadow"; fi
if grep -q '^bastivo:' "$system/etc/group"; then sed -i '/^bastivo:/d' "$system/etc/group" "$system/etc/gshadow"; fi
rm -rf "$system/etc/bastivo"
in_system() {
  unshare --mount --propagation private sh -eu -c '
    mount --bind "$1/etc" /etc
    mount --bind "$1/usr-local" /usr/local
    mount --bind "$1/var-lib" /var/lib
    mount --bind "$1/var-log" /var/log
    shift
    "$@"' in_system "$system" "$@"
}
in_system cmake --install "$build" >"$scratch/system.log" 2>&1 || fail "sudo cmake --install failed: $(cat "$scratch/system.log")"
entry=$(grep '^bastivo:' "$system/etc/passwd") || fail "the install made no system user bastivo"
uid=$(echo "$entry" | cut -d: -f3)
gid=$(grep '^bastivo:' "$system/etc/group" | cut -d: -f3)
[ -n "$gid" ] || fail "the install made no group bastivo"
[ "$uid" -lt 1000 ] || fail "bastivo is no system user (uid $uid)"
echo "$entry" | grep -q ':/var/lib/bastivo:/usr/sbin/nologin$' || fail "bastivo's home or shell: $entry"
expect_mode() {
  [ "$(stat -c '%a %u %g' "$1")" = "$2" ] || fail "$1 is $(stat -c '%a %u %g' "$1"), not $2"
}
expect_mode "$system/var-lib/bastivo" "2770 0 $gid"
expect_mode "$system/var-lib/bastivo/auth" "2750 0 $gid"
expect_mode "$system/var-lib/bastivo/config.xml" "664 0 $gid"
expect_mode "$system/var-log/bastivo" "2770 0 $gid"
expect_mode "$system/var-log/bastivo/access" "2770 0 $gid"
expect_mode "$system/var-log/bastivo/attack" "2770 0 $gid"
expect_mode "$system/etc/bastivo/ssl" "2750 0 $gid"
[ "$(readlink "$system/var-lib/bastivo/logfiles")" = ../../log/bastivo ] || fail "logfiles is no link to the logs"
[ "$(readlink "$system/var-lib/bastivo/ssl")" = /etc/bastivo/ssl ] || fail "ssl is no link to /etc/bastivo/ssl"
cmp -s "$system/var-lib/bastivo/config.xml" "$system/usr-local/share/bastivo/config.xml" ||
  fail "the base directory's config.xml is not the default one"
grep -qx 'ExecStart=/usr/local/sbin/bastivod --base-dir /var/lib/bastivo' \
  "$system/usr-local/lib/systemd/system/quillon.service" || fail "the system unit's ExecStart"

# Installed again: the edited configuration and an earlier install's logs
# directory stay.
echo '<?xml version="1.0"?><site name="edited"/>' >"$system/var-lib/bastivo/config.xml"
rm "$system/var-lib/bastivo/logfiles"
mkdir "$system/var-lib/bastivo/logfiles"
touch "$system/var-lib/bastivo/logfiles/operation.log"
in_system cmake --install "$build" >"$scratch/system.log" 2>&1 || fail "the second install failed: $(cat "$scratch/system.log")"
grep -q 'name="edited"' "$system/var-lib/bastivo/config.xml" || fail "the install overwrote the edited config.xml"
grep -q 'Keeping: /var/lib/bastivo/config.xml' "$scratch/system.log" || fail "the install did not say it kept config.xml"
test -f "$system/var-lib/bastivo/logfiles/operation.log" || fail "the install replaced an earlier logs directory"
[ "$(grep -c '^bastivo:' "$system/etc/passwd")" = 1 ] || fail "the second install made another user"
echo "install layout ok"
