#!/bin/sh
# Makes the Debian packages with `cpack -G DEB` from the build tree and
# installs them into a scratch root with dpkg, whose maintainer scripts run
# against that root (DPKG_ROOT) rather than this machine. Checks what an
# administrator relies on: the fields and dependencies, the files, the
# system user and the base directory's owners, modes and links made by the
# postinst, the unit (systemd-analyze verify) and that it is not enabled by a
# first install, the installed service running as its user in that layout,
# an upgrade that keeps an edited config.xml, the enabled state and a
# dpkg-statoverride, and what remove and purge leave. Then lintian, which
# fails the test on any error.
#
#   check_package.sh BUILD_DIR CPACK
set -eu
build=$1
cpack=$2
if [ "$(id -u)" -ne 0 ]; then
  echo "not root: the maintainer scripts give files to the system user, which needs root"
  exit 77
fi
for tool in dpkg dpkg-deb dpkg-shlibdeps lintian systemd-analyze curl setpriv python3; do
  command -v "$tool" >/dev/null || { echo "$tool is missing (scripts/install-deps installs it)"; exit 1; }
done
. "$(dirname "$0")/scratch.sh"

"$cpack" -G DEB --config "$build/CPackConfig.cmake" -B "$scratch/packages" >"$scratch/cpack.log" 2>&1 ||
  fail "cpack -G DEB failed: $(cat "$scratch/cpack.log")"
version=$(sed -n '1s/^bastivo (\([^)]*\)).*/\1/p' "$(dirname "$0")/../../packaging/deb/changelog")
service_deb=$scratch/packages/bastivo_${version}_$(dpkg --print-architecture).deb
console_deb=$scratch/packages/bastivo-console_${version}_$(dpkg --print-architecture).deb
test -f "$service_deb" || fail "no $service_deb: $(ls "$scratch/packages")"
with_console=
if [ -f "$build/console/bastivo" ]; then
  with_console=1
  test -f "$console_deb" || fail "no $console_deb: $(ls "$scratch/packages")"
fi

# The control fields: names, version, and the libraries dpkg-shlibdeps found.
field() { dpkg-deb -f "$1" "$2"; }
[ "$(field "$service_deb" Package)" = bastivo ] || fail "the service package is not called bastivo"
[ "$(field "$service_deb" Version)" = "$version" ] || fail "the service package's version is not $version"
depends=$(field "$service_deb" Depends)
for library in libc6 libstdc++6 libxml2 libssl3 libpcre2-8-0 libcrypt1 passwd procps; do
  echo "$depends" | grep -q "\\b$library\\b" || fail "bastivo does not depend on $library: $depends"
done
if [ -n "$with_console" ]; then
  [ "$(field "$console_deb" Package)" = bastivo-console ] || fail "the console package is not called bastivo-console"
  depends=$(field "$console_deb" Depends)
  for library in "bastivo (= $version)" libqt6widgets6 libqt6dbus6 qt6-qpa-plugins; do
    echo "$depends" | grep -qF "$library" || fail "bastivo-console does not depend on $library: $depends"
  done
fi
# config.xml in the base directory is made by the postinst, never shipped:
# dpkg would overwrite a shipped one at every upgrade.
if dpkg-deb -c "$service_deb" | grep -q 'var/lib/bastivo/config.xml'; then
  fail "the package ships var/lib/bastivo/config.xml"
fi

# A root with an empty dpkg database and the account files of a fresh
# system; dpkg runs the maintainer scripts outside it with DPKG_ROOT set.
root=$scratch/root
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates" "$root/etc"
touch "$root/var/lib/dpkg/status" "$root/var/lib/dpkg/available"
printf 'root:x:0:0:root:/root:/bin/sh\n' >"$root/etc/passwd"
printf 'root:x:0:\n' >"$root/etc/group"
printf 'root:*:19000:0:99999:7:::\n' >"$root/etc/shadow"
printf 'root:*::\n' >"$root/etc/gshadow"
# Only the scripts are tested here, not the libraries, which are this
# machine's. A minimal image's dpkg.cfg.d may leave out manual pages and
# documentation; the package's own files are what is checked.
deb() { dpkg --root="$root" --force-script-chrootless --force-depends --path-include='*' "$@" >>"$scratch/dpkg.log" 2>&1 ||
  fail "dpkg $*: $(cat "$scratch/dpkg.log")"; }
deb -i "$service_deb"
if [ -n "$with_console" ]; then deb -i "$console_deb"; fi

for f in usr/sbin/bastivod usr/share/bastivo/config.xml usr/lib/systemd/system/quillon.service \
         usr/share/man/man8/bastivod.8.gz usr/share/man/man5/bastivo-config.xml.5.gz \
         usr/share/doc/bastivo/copyright usr/share/doc/bastivo/changelog.Debian.gz; do
  test -f "$root/$f" || fail "the package did not install $f"
done
entry=$(grep '^bastivo:' "$root/etc/passwd") || fail "the postinst made no system user bastivo"
uid=$(echo "$entry" | cut -d: -f3)
gid=$(grep '^bastivo:' "$root/etc/group" | cut -d: -f3) || fail "the postinst made no group bastivo"
[ "$uid" -lt 1000 ] || fail "bastivo is no system user: $entry"
echo "$entry" | grep -q ':/var/lib/bastivo:/usr/sbin/nologin$' || fail "bastivo's home or shell: $entry"
expect_mode() {
  [ "$(stat -c '%a %u %g' "$root/$1")" = "$2" ] || fail "$1 is $(stat -c '%a %u %g' "$root/$1"), not $2"
}
expect_mode var/lib/bastivo "2770 0 $gid"
expect_mode var/lib/bastivo/auth "2750 0 $gid"
expect_mode var/lib/bastivo/config.xml "664 0 $gid"
expect_mode var/log/bastivo "2770 0 $gid"
expect_mode var/log/bastivo/access "2770 0 $gid"
expect_mode var/log/bastivo/attack "2770 0 $gid"
expect_mode etc/bastivo/ssl "2750 0 $gid"
[ "$(readlink "$root/var/lib/bastivo/logfiles")" = ../../log/bastivo ] || fail "logfiles is no link to /var/log/bastivo"
[ "$(readlink "$root/var/lib/bastivo/ssl")" = /etc/bastivo/ssl ] || fail "ssl is no link to /etc/bastivo/ssl"
cmp -s "$root/var/lib/bastivo/config.xml" "$root/usr/share/bastivo/config.xml" ||
  fail "the base directory's config.xml is not the default one"

unit=$root/usr/lib/systemd/system/quillon.service
grep -qx 'ExecStart=/usr/sbin/bastivod --base-dir /var/lib/bastivo' "$unit" || fail "the unit's ExecStart: $(grep ExecStart "$unit")"
grep -qx 'User=bastivo' "$unit" || fail "the unit does not run as bastivo"
[ "$(readlink "$root/usr/lib/systemd/system/bastivod.service")" = quillon.service ] ||
  fail "bastivod.service is no alias of quillon.service"
test ! -e "$root/etc/systemd/system/multi-user.target.wants/quillon.service" ||
  fail "a first install enabled the unit"
grep -qx 'ExecReload=/bin/kill -HUP $MAINPID' "$unit" || fail "the unit's ExecReload: $(grep ExecReload "$unit")"
# The targets the unit names and the kill(1) of its ExecReload= (procps, a
# dependency) come from this system; its Documentation= pages must be the
# package's.
mkdir -p "$root/lib/systemd/system" "$root/bin"
cp /lib/systemd/system/*.target "$root/lib/systemd/system/"
cp /bin/kill "$root/bin/"
for name in quillon.service bastivod.service; do
  said=$(MANPATH=$root/usr/share/man systemd-analyze verify --root="$root" "$name" 2>&1) ||
    fail "systemd-analyze verify $name failed: $said"
  [ -z "$said" ] || fail "systemd-analyze verify $name: $said"
done
rm -rf "${root:?}/lib" "${root:?}/bin"

if [ -n "$with_console" ]; then
  for f in usr/bin/bastivo usr/share/applications/bastivo.desktop usr/share/icons/hicolor/scalable/apps/bastivo.svg \
           usr/share/man/man1/bastivo.1.gz usr/share/doc/bastivo-console/copyright; do
    test -f "$root/$f" || fail "the console package did not install $f"
  done
  grep -qx 'Exec=/usr/bin/bastivo' "$root/usr/share/applications/bastivo.desktop" || fail "the launcher's Exec"
fi

# The installed program, run as the service user on the installed layout
# (as the unit would run it): it reads the installed configuration, writes
# its operation and attack logs through the logfiles link, answers, and
# stops cleanly at SIGTERM.
free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}
port=$(free_port)
backend=$(free_port)
config=$root/var/lib/bastivo/config.xml
sed -i "s/ port=\"8080\" listen_port=\"8000\"/ port=\"$backend\" listen_port=\"$port\"/" "$config"
grep -q "listen_port=\"$port\"" "$config" || fail "could not point the installed configuration at port $port"
chmod 755 "$scratch" "$root"
setpriv --reuid="$uid" --regid="$gid" --clear-groups -- \
  "$root/usr/sbin/bastivod" --base-dir "$root/var/lib/bastivo" >"$scratch/service.out" 2>"$scratch/service.err" &
background_pid=$!
for _ in $(seq 1 100); do
  if grep -q 'Bastivo is running' "$scratch/service.out"; then break; fi
  kill -0 "$background_pid" 2>/dev/null || break
  sleep 0.1
done
grep -q 'Bastivo is running' "$scratch/service.out" ||
  fail "the installed bastivod did not start as bastivo: $(cat "$scratch/service.err")"
status=$(curl -s -o /dev/null -w '%{http_code}' --max-time 10 "http://127.0.0.1:$port/?file=../../../../etc/passwd")
[ "$status" = 403 ] || fail "a traversal got $status from the installed service, not 403"
kill -TERM "$background_pid"
wait "$background_pid" || fail "the installed bastivod did not stop cleanly: $(cat "$scratch/service.err")"
background_pid=
attack_log=$(find "$root/var/log/bastivo/attack" -name "at*.log" | head -n 1)
[ -n "$attack_log" ] || fail "the service wrote no attack log into /var/log/bastivo/attack"
grep -q 'etc/passwd' "$attack_log" || fail "the attack log lacks the refused request"
[ "$(stat -c %u "$attack_log")" = "$uid" ] || fail "the attack log is not the service user's"
grep -q 'Initial' "$root/var/log/bastivo/operation.log" || fail "the service wrote no operation log line"

# An upgrade (the same package again) keeps the edited configuration, the
# enabled unit and the administrator's own mode of the log directory.
echo '<?xml version="1.0"?><site name="edited"/>' >"$config"
systemctl --root="$root" enable quillon.service >/dev/null 2>&1 || fail "systemctl --root enable quillon.service failed"
dpkg-statoverride --root="$root" --add root root 0750 /var/log/bastivo || fail "dpkg-statoverride --add failed"
chown 0:0 "$root/var/log/bastivo"
chmod 0750 "$root/var/log/bastivo"
chmod g-s "$root/var/log/bastivo"
deb -i "$service_deb"
grep -q 'name="edited"' "$config" || fail "the upgrade overwrote the edited config.xml"
test -L "$root/etc/systemd/system/multi-user.target.wants/quillon.service" || fail "the upgrade disabled the unit"
test -L "$root/etc/systemd/system/bastivod.service" || fail "the enabled unit has no bastivod.service alias"
expect_mode var/log/bastivo "750 0 0"
dpkg-statoverride --root="$root" --remove /var/log/bastivo

# Remove keeps the configuration; purge takes the base directory and the
# logs, and leaves an administrator's key and the system user.
if [ -n "$with_console" ]; then deb -r bastivo-console; fi
echo key >"$root/etc/bastivo/ssl/server.key"
deb -r bastivo
test ! -e "$root/usr/sbin/bastivod" || fail "remove left the program"
grep -q 'name="edited"' "$config" || fail "remove took config.xml"
deb -P bastivo
test ! -e "$root/var/lib/bastivo" || fail "purge left /var/lib/bastivo: $(ls -A "$root/var/lib/bastivo")"
test ! -e "$root/var/log/bastivo" || fail "purge left /var/log/bastivo"
test -f "$root/etc/bastivo/ssl/server.key" || fail "purge took a key the administrator put in /etc/bastivo/ssl"
test ! -e "$root/etc/systemd/system/multi-user.target.wants/quillon.service" || fail "purge left the unit enabled"
grep -q '^bastivo:' "$root/etc/passwd" || fail "purge removed the system user"

# lintian: errors fail; warnings and notes are shown.
lintian_args="--fail-on error --display-info"
set -- "$service_deb"
if [ -n "$with_console" ]; then set -- "$@" "$console_deb"; fi
# shellcheck disable=SC2086
lintian $lintian_args "$@" >"$scratch/lintian.log" 2>&1 || fail "lintian: $(cat "$scratch/lintian.log")"
echo "lintian:"
grep -v '^running with root privileges' "$scratch/lintian.log" || true
echo "package ok: $(basename "$service_deb")${with_console:+ $(basename "$console_deb")}"
